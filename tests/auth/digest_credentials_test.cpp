// Digest credentials (RFC 2069) against values computed independently with
// Python's hashlib: response = MD5(MD5(user:realm:password):nonce:MD5(method:path)).
#include <string>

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

  std::string digest() {
    char *value = nullptr;
    int32_t length = digest_credentials(ctx, &req, &value);
    return take_value(length, value);
  }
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

// The uri is the handle's path, whatever the request line will carry.
TEST_F(DigestCredentials, UriIsThePathEvenThroughAProxy) {
  fill(kCases[0]);
  set(&req.settings.url, "http://origin.example:8080/dir/index.html");
  req.conn.via_proxy = 1;
  EXPECT_EQ(digest(), kCases[0].expected);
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

TEST_F(DigestCredentials, AllocationFailureLeavesNoValue) {
  fill(kCases[0]);
  for (rt_mm_op op : {kMmAlloc, kMmRealloc}) {
    sweep_value([&](char **value) { return digest_credentials(ctx, &req, value); },
                kCases[0].expected, op);
  }
}

}  // namespace
