// Digest credentials against values computed independently with Python's
// hashlib and the examples of RFC 2617 and RFC 7616: without qop the RFC
// 2069 form, response = MD5(MD5(user:realm:password):nonce:MD5(method:uri));
// with qop=auth the RFC 7616 form, in MD5, SHA-256 and their -sess variants.
#include <string>
#include <vector>

#include "auth_fixture.h"

namespace {

enum method_index : uint8_t { kOptions, kGet, kHead, kPost, kPut, kDelete, kTrace };

struct digest_case {
  const char *user;
  const char *password;
  const char *realm;  // null: the challenge had none
  const char *nonce;
  const char *opaque;
  uint8_t method;
  const char *path;
  const char *expected;
};

class DigestCredentials : public AuthTest {
 protected:
  void fill(const digest_case &c) {
    set(&req.settings.user, c.user);
    set(&req.settings.password, c.password);
    set(&req.auth.realm, c.realm);
    set(&req.auth.nonce, c.nonce);
    set(&req.auth.opaque, c.opaque);
    set(&req.settings.path, c.path);
    req.settings.method = c.method;
  }

  // The answer without qop for the handle's fields, its path as the uri.
  digest_request plain() const {
    return {req.settings.user,
            req.settings.password,
            req.auth.realm,
            req.auth.nonce,
            req.auth.opaque,
            digest_algorithm::kMd5,
            false,
            false,
            kMethodNames[req.settings.method],
            req.settings.path,
            nullptr,
            0};
  }

  std::string digest(const digest_request &d) {
    char *value = nullptr;
    int32_t length = digest_credentials(ctx, d, &value);
    return take_value(length, value);
  }
  std::string digest() { return digest(plain()); }
};

const digest_case kCases[] = {
    // The example exchange of RFC 2069.
    {"Mufasa", "CircleOfLife", "testrealm@host.com", "dcd98b7102dd2f0e8b11d0f600bfb0c093",
     "5ccc069c403ebaf9f0171e9517f40e41", kGet, "/dir/index.html",
     "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
     "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
     "response=\"1949323746fe6a43ef61f9606e7febea\", uri=\"/dir/index.html\", "
     "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""},
    // No opaque: uri is the last parameter.
    {"Mufasa", "CircleOfLife", "testrealm@host.com", "dcd98b7102dd2f0e8b11d0f600bfb0c093", nullptr,
     kPost, "/dir/index.html",
     "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
     "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
     "response=\"f3cbc981bdeb32107884deb25845d083\", uri=\"/dir/index.html\""},
    // Missing realm, nonce and opaque count as empty texts, and so do empty ones.
    {"alice", "", nullptr, nullptr, nullptr, kHead, "/",
     "Digest username=\"alice\", realm=\"\", nonce=\"\", "
     "response=\"cdd37d01b344d149467fc3d272787597\", uri=\"/\""},
    {"alice", "", "", "", "", kHead, "/",
     "Digest username=\"alice\", realm=\"\", nonce=\"\", "
     "response=\"cdd37d01b344d149467fc3d272787597\", uri=\"/\""},
    {"bob", "s3cret", "Realm With Spaces", "abc123", "op", kTrace, "/search?q=1&r=2",
     "Digest username=\"bob\", realm=\"Realm With Spaces\", nonce=\"abc123\", "
     "response=\"708d9f106dbd45d7e8a80ca4b33ba3ed\", uri=\"/search?q=1&r=2\", opaque=\"op\""},
    {"u", "p", "r", "n", nullptr, kOptions, "/",
     "Digest username=\"u\", realm=\"r\", nonce=\"n\", "
     "response=\"21017b4630be97042ceeae84ed9c9d76\", uri=\"/\""},
    {"u", "p", "r", "n", nullptr, kPut, "/",
     "Digest username=\"u\", realm=\"r\", nonce=\"n\", "
     "response=\"168be30d2a51be549ab84bbad574ff27\", uri=\"/\""},
    {"u", "p", "r", "n", nullptr, kDelete, "/",
     "Digest username=\"u\", realm=\"r\", nonce=\"n\", "
     "response=\"ad8eb0ad84760b4a421448bcfb1136ab\", uri=\"/\""},
    // Quotation marks and backslashes are escaped in every quoted string; the
    // digest is over the texts themselves.
    {"al\"ice\\", "pw", "the \"realm\"", "n\\1", "o\"p", kGet, "/a\"b",
     "Digest username=\"al\\\"ice\\\\\", realm=\"the \\\"realm\\\"\", nonce=\"n\\\\1\", "
     "response=\"311e13ffffbeffc22380e65be20da671\", uri=\"/a\\\"b\", opaque=\"o\\\"p\""},
};

TEST_F(DigestCredentials, MatchesIndependentValues) {
  for (const auto &c : kCases) {
    fill(c);
    EXPECT_EQ(digest(), c.expected) << c.user << " " << static_cast<int>(c.method);
  }
}

// The method is read at each call, so a change between calls is honoured.
TEST_F(DigestCredentials, UsesTheMethodHeldAtTheCall) {
  fill(kCases[5]);
  EXPECT_EQ(digest(), kCases[5].expected);
  req.settings.method = kPut;
  EXPECT_EQ(digest(), kCases[6].expected);
}

// The working text user:realm:password is longer than the final value here;
// a block sized without the password would truncate it and digest the wrong text.
TEST_F(DigestCredentials, TenKilobytePassword) {
  std::string password;
  for (int i = 0; i < 10240; ++i) password += static_cast<char>('a' + i % 26);
  fill({"user", password.c_str(), "realm", "nonce", nullptr, kGet, "/long", nullptr});
  EXPECT_EQ(digest(),
            "Digest username=\"user\", realm=\"realm\", nonce=\"nonce\", "
            "response=\"868ecaf5a76358bf5f9998b634b0c2fd\", uri=\"/long\"");
}

TEST_F(DigestCredentials, LongFieldsEverywhere) {
  std::string user(3000, 'U'), realm(3000, 'R'), nonce(3000, 'N'), opaque(3000, 'O'),
      path = "/" + std::string(3000, 'P'), password(3000, 'W');
  fill({user.c_str(), password.c_str(), realm.c_str(), nonce.c_str(), opaque.c_str(), kGet,
        path.c_str(), nullptr});
  EXPECT_EQ(digest(), "Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" +
                          nonce + "\", response=\"d503b11654fc1164b1f2cc879af5a708\", uri=\"" +
                          path + "\", opaque=\"" + opaque + "\"");
}

// The examples of RFC 7616 section 3.9.1 (MD5 and SHA-256) and of RFC 2617
// section 3.5; the -sess variants of the first, the algorithm's echo, and a
// count past 9 from Python's hashlib.
TEST_F(DigestCredentials, WithQopAuth) {
  struct qop_case {
    digest_algorithm algorithm;
    bool named;
    const char *user, *password, *realm, *nonce, *opaque, *uri, *cnonce;
    uint32_t nc;
    std::string expected;
  };
  const char *const kUser = "Mufasa";
  const char *const kPassword = "Circle of Life";
  const char *const kRealm = "http-auth@example.org";
  const char *const kNonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
  const char *const kOpaque = "FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS";
  const char *const kCnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
  const std::string head =
      "Digest username=\"Mufasa\", realm=\"http-auth@example.org\", "
      "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", response=\"";
  const std::string tail =
      "\", uri=\"/dir/index.html\", "
      "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\", algorithm=";
  const std::string counted =
      ", qop=auth, nc=00000001, cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\"";
  const std::vector<qop_case> cases = {
      {digest_algorithm::kMd5, true, kUser, kPassword, kRealm, kNonce, kOpaque, "/dir/index.html",
       kCnonce, 1, head + "8ca523f5e9506fed4657c9700eebdbec" + tail + "MD5" + counted},
      {digest_algorithm::kSha256, true, kUser, kPassword, kRealm, kNonce, kOpaque,
       "/dir/index.html", kCnonce, 1,
       head + "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1" + tail +
           "SHA-256" + counted},
      {digest_algorithm::kMd5Sess, true, kUser, kPassword, kRealm, kNonce, kOpaque,
       "/dir/index.html", kCnonce, 1,
       head + "e783283f46242139c486a698fec7211d" + tail + "MD5-sess" + counted},
      {digest_algorithm::kSha256Sess, true, kUser, kPassword, kRealm, kNonce, kOpaque,
       "/dir/index.html", kCnonce, 1,
       head + "2fd51b3a77ad75bad6afad6003e818d767133c46d9e2749e7f5232ae1ea3efd7" + tail +
           "SHA-256-sess" + counted},
      // RFC 2617: a challenge that names no algorithm gets none back.
      {digest_algorithm::kMd5, false, "Mufasa", "Circle Of Life", "testrealm@host.com",
       "dcd98b7102dd2f0e8b11d0f600bfb0c093", "5ccc069c403ebaf9f0171e9517f40e41", "/dir/index.html",
       "0a4f113b", 1,
       "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
       "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
       "response=\"6629fae49393a05397450978507c4ef1\", uri=\"/dir/index.html\", "
       "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", qop=auth, nc=00000001, "
       "cnonce=\"0a4f113b\""},
      // The count in 8 lower-case hex digits.
      {digest_algorithm::kMd5, false, "u", "p", "r", "n", nullptr, "/", "c0ffee", 255,
       "Digest username=\"u\", realm=\"r\", nonce=\"n\", "
       "response=\"45594c77e5a4adc01586df172c98952e\", uri=\"/\", qop=auth, nc=000000ff, "
       "cnonce=\"c0ffee\""},
  };
  for (const qop_case &c : cases) {
    digest_request d = {c.user,  c.password, c.realm, c.nonce, c.opaque, c.algorithm,
                        c.named, true,       "GET",   c.uri,   c.cnonce, c.nc};
    EXPECT_EQ(digest(d), c.expected);
  }
}

// Without qop: an MD5 answer keeps its RFC 2069 form whether or not the
// challenge named the algorithm; a SHA-256 one says which it is.
TEST_F(DigestCredentials, WithoutQopTheAlgorithmIsNamedOnlyWhenNotMd5) {
  const std::string md5 =
      "Digest username=\"u\", realm=\"r\", nonce=\"n\", "
      "response=\"21017b4630be97042ceeae84ed9c9d76\", uri=\"/\"";
  for (bool named : {false, true}) {
    digest_request d = {"u",   "p",   "r",       "n", nullptr, digest_algorithm::kMd5,
                        named, false, "OPTIONS", "/", nullptr, 0};
    EXPECT_EQ(digest(d), md5);
  }
  digest_request d = {"u",  "p",   "r",   "n",      nullptr, digest_algorithm::kSha256,
                      true, false, "GET", "/x?a=1", nullptr, 0};
  EXPECT_EQ(digest(d),
            "Digest username=\"u\", realm=\"r\", nonce=\"n\", "
            "response=\"e413e0127df4fc131ddcc7655ebcfe57187a83c1eccd9df44362664cca49dd43\", "
            "uri=\"/x?a=1\", algorithm=SHA-256");
}

TEST_F(DigestCredentials, AllocationFailureLeavesNoValue) {
  fill(kCases[0]);
  for (rt_mm_op op : {kMmAlloc, kMmRealloc}) {
    sweep_value([&](char **value) { return digest_credentials(ctx, plain(), value); },
                kCases[0].expected, op);
  }
}

}  // namespace
