// Digest challenge parsing: which parameters are captured and how, and
// hostile texts that must neither crash, overrun nor leak.
#include <cstdint>
#include <string>
#include <vector>

#include "auth_fixture.h"

namespace {

const char kOld[] = "(old)";  // what each field holds before the call

class Challenge : public AuthTest {
 protected:
  void SetUp() override {
    AuthTest::SetUp();
    fill_old();
  }
  void fill_old() {
    set(&req.auth.realm, kOld);
    set(&req.auth.nonce, kOld);
    set(&req.auth.opaque, kOld);
    set(&req.auth.stale, kOld);
  }
  void parse(const char *text) {
    parse_challenge(ctx, text, &req.auth.realm, &req.auth.nonce, &req.auth.opaque, &req.auth.stale);
  }
};

struct challenge_case {
  const char *text;
  const char *realm, *nonce, *opaque, *stale;  // kOld: left as it was
};

const challenge_case kCases[] = {
    {"Digest", kOld, kOld, kOld, kOld},
    {"  Digest  ", kOld, kOld, kOld, kOld},
    {"", kOld, kOld, kOld, kOld},
    {" \t ", kOld, kOld, kOld, kOld},
    {"Digest realm=\"testrealm@host.com\", nonce=\"dcd98b\", opaque=\"5ccc\", stale=FALSE",
     "testrealm@host.com", "dcd98b", "5ccc", "FALSE"},
    // No scheme word: the first word is already a parameter.
    {"realm=\"r\", nonce=\"n\"", "r", "n", kOld, kOld},
    {"realm=r", "r", kOld, kOld, kOld},
    {"Digest realm=\"a,b;c=d\", nonce=x", "a,b;c=d", "x", kOld, kOld},
    {"Digest realm=  spaced  value \t, nonce=n", "spaced  value", "n", kOld, kOld},
    {"Digest REALM=\"R\", Nonce=\"N\", OPAQUE=o, sTaLe=true", "R", "N", "o", "true"},
    {"Digest realm = \"r\" , nonce\t=\tn ;opaque =o", "r", "n", "o", kOld},
    {"Digest realm=\"first\", realm=\"second\"", "second", kOld, kOld, kOld},
    {"Digest realm=\"\", nonce=", "", "", kOld, kOld},
    {"Digest algorithm=MD5, domain=\"/x\", qop=\"auth\", realm=r", "r", kOld, kOld, kOld},
    {"Digest realm=\"unterminated, nonce=n", "unterminated, nonce=n", kOld, kOld, kOld},
    {"Digest realm, nonce=n", kOld, "n", kOld, kOld},
    {"Digest realm", kOld, kOld, kOld, kOld},
    {"Digest;realm=x", "x", kOld, kOld, kOld},
    {"Digest,realm=x", "x", kOld, kOld, kOld},
    {"Digest\trealm=x", "x", kOld, kOld, kOld},
    // After a closing quote the rest up to a separator reads as another name.
    {"Digest realm=\"a\"junk, nonce=n", "a", "n", kOld, kOld},
    {"Digest realm=\"a\" ; nonce=\"b\"", "a", "b", kOld, kOld},
    {"Digest realm=a;nonce=b,opaque=c,stale=d", "a", "b", "c", "d"},
    // Only whole names count.
    {"Digest opaquex=1, xrealm=2, realm2=3, my realm=4", kOld, kOld, kOld, kOld},
    {"Digest nonce=\"n1\", nonce=\"n2\"", kOld, "n2", kOld, kOld},
};

TEST_F(Challenge, CapturesTheFourParameters) {
  for (const auto &c : kCases) {
    fill_old();
    std::string before = c.text;
    parse(c.text);
    EXPECT_EQ(before, c.text) << "the caller's text changed";
    EXPECT_STREQ(req.auth.realm, c.realm) << c.text;
    EXPECT_STREQ(req.auth.nonce, c.nonce) << c.text;
    EXPECT_STREQ(req.auth.opaque, c.opaque) << c.text;
    EXPECT_STREQ(req.auth.stale, c.stale) << c.text;
  }
}

TEST_F(Challenge, NoTextCapturesNothing) {
  parse(nullptr);
  EXPECT_STREQ(req.auth.realm, kOld);
  EXPECT_STREQ(req.auth.stale, kOld);
}

TEST_F(Challenge, FillsEmptyFields) {
  release(&req.auth.realm);
  release(&req.auth.nonce);
  parse("Digest realm=r");
  EXPECT_STREQ(req.auth.realm, "r");
  EXPECT_EQ(req.auth.nonce, nullptr);
}

// Whatever the bytes, the parser stays inside the text and keeps the fields
// valid texts (ASan and the fixture's leak check watch the rest).
TEST_F(Challenge, HostileTextsAreSafe) {
  const std::string big(100000, 'v');
  std::string all_bytes;
  for (int b = 1; b <= 0xff; ++b) all_bytes += static_cast<char>(b);
  std::string high = "Digest realm=";
  for (int b = 0x80; b <= 0xff; ++b) high += static_cast<char>(b);
  std::string hostile[] = {
      "",
      ",;=",
      "=",
      "\"",
      "Digest \"",
      "Digest realm=\"",
      "Digest realm=",
      "Digest ===",
      "Digest ;;;;,,,,",
      "Digest realm=\"a\"\"b\"\"",
      std::string(100000, ','),
      std::string(100000, '='),
      std::string(100000, '"'),
      "Digest " + std::string(100000, ' '),
      "Digest realm=\"" + big + "\"",
      "Digest realm=" + big,
      "Digest nonce=\"" + big,
      "Digest " + big + "=x",
      all_bytes,
      "Digest " + all_bytes,
      high,
  };
  // NUL-free pseudo-random binary from a fixed seed, so that a failure repeats.
  uint32_t seed = 12345;
  for (int round = 0; round < 20; ++round) {
    std::string noise;
    for (int i = 0; i < 2000; ++i) {
      seed = seed * 1103515245u + 12345u;
      noise += static_cast<char>(1 + (seed >> 16) % 255);
    }
    hostile[round % 2 == 0 ? 0 : 1] = noise;  // reuse two slots
    for (const auto &text : hostile) {
      parse(text.c_str());
      for (char *field : {req.auth.realm, req.auth.nonce, req.auth.opaque, req.auth.stale}) {
        ASSERT_NE(field, nullptr) << "a field was cleared";
      }
    }
  }
}

TEST_F(Challenge, HugeValuesAreCopiedWhole) {
  const std::string big(100000, 'v');
  parse(("Digest realm=\"" + big + "\", nonce=" + big).c_str());
  EXPECT_EQ(req.auth.realm, big);
  EXPECT_EQ(req.auth.nonce, big);
  std::string high = "Digest opaque=";
  for (int b = 0x80; b <= 0xff; ++b) high += static_cast<char>(b);
  parse(high.c_str());
  EXPECT_EQ(std::string(req.auth.opaque), high.substr(14));
}

// The fields are filled in the order of the text; the copy that fails ends
// the parse, so the fields before it hold their new texts and the others
// their old ones, and nothing leaks.
TEST_F(Challenge, AllocationFailureEndsTheParseAtTheFailedCopy) {
  const char *text = "Digest realm=\"R\", nonce=\"N\", opaque=\"O\", stale=\"S\"";
  const char *const fresh[] = {"R", "N", "O", "S"};
  auto release_all = [&] {
    release(&req.auth.realm);
    release(&req.auth.nonce);
    release(&req.auth.opaque);
    release(&req.auth.stale);
  };
  release_all();  // each round's setup makes the old texts afresh
  int failing_copy = 0;
  sweep_alloc_failures(
      {[&] { fill_old(); },
       [&] {
         run_in_frame(rt, 0, [&] {
           parse(text);
           return 1;
         });
       },
       [&](bool failed) {
         const char *fields[] = {req.auth.realm, req.auth.nonce, req.auth.opaque, req.auth.stale};
         for (int i = 0; i < 4; ++i) {
           bool copied = !failed || i < failing_copy;
           EXPECT_STREQ(fields[i], copied ? fresh[i] : kOld) << i;
         }
         ++failing_copy;
       },
       release_all});
}

struct basic_realm_case {
  const char *params;  // the text behind the scheme word
  const char *realm;   // null: no quoted realm
};

// The realm word, then the first quoted text after the first '=' behind it.
TEST_F(Challenge, BasicRealmIsTheFirstQuotedTextAfterTheRealmWord) {
  const basic_realm_case cases[] = {
      {" realm=\"area\"", "area"},
      {"   REALM = \"Our, Realm\"", "Our, Realm"},
      {"Realm=\"\"", ""},
      {"realmx=junk \"a\" \"b\"", "a"},  // a prefix will do; the first quotes count
      {"realm=unquoted", nullptr},
      {"realm=\"unterminated", nullptr},
      {"foo=\"bar\", realm=\"r\"", nullptr},  // the realm must come first
      {"realm \"no equals\"", nullptr},
      {"\trealm=\"tab\"", nullptr},  // only spaces are skipped
      {"", nullptr},
      {"Rea", nullptr},
  };
  for (const basic_realm_case &c : cases) {
    SCOPED_TRACE(c.params);
    set(&req.auth.realm, kOld);
    basic_realm_result result = parse_basic_realm(rt, c.params, &req.auth.realm);
    EXPECT_EQ(result, c.realm ? kRealmStored : kRealmMissing);
    EXPECT_STREQ(req.auth.realm, c.realm ? c.realm : kOld);
  }
}

TEST_F(Challenge, BasicRealmCopyFailureKeepsTheOldRealm) {
  release(&req.auth.realm);  // each round's setup makes the old text afresh
  sweep_alloc_failures({[&] { set(&req.auth.realm, kOld); },
                        [&] {
                          run_in_frame(rt, 0, [&] {
                            return int(parse_basic_realm(rt, " realm=\"r\"", &req.auth.realm));
                          });
                        },
                        [&](bool failed) { EXPECT_STREQ(req.auth.realm, failed ? kOld : "r"); },
                        [&] { release(&req.auth.realm); }});
}

}  // namespace

// The choice among challenges, one header line each: the chosen Digest
// challenge replaces all four texts (one it lacks leaves none, so that no
// opaque of an earlier challenge is echoed), a Basic one only the realm.
TEST_F(Challenge, PickChallengeKeepsTheChosenOnesTexts) {
  struct pick_case {
    std::vector<const char *> lines;
    challenge_pick pick;
    const char *realm, *nonce, *opaque;  // kOld: left as it was
    digest_algorithm algorithm;
    uint8_t qop_auth;
  };
  const pick_case cases[] = {
      {{"Digest realm=\"a, b\", nonce=\"n\", qop=\"auth-int,auth\""},
       challenge_pick::kDigest,
       "a, b",
       "n",
       nullptr,
       digest_algorithm::kMd5,
       1},
      {{"Basic realm=\"b\", Digest realm=\"d\", nonce=\"n\", algorithm=SHA-256"},
       challenge_pick::kDigest,
       "d",
       "n",
       nullptr,
       digest_algorithm::kSha256,
       0},
      {{"Digest realm=\"weak\", opaque=\"o\", algorithm=MD5-sess",
        "digest REALM=\"strong\", algorithm=sha-256-SESS, qop=auth"},
       challenge_pick::kDigest,
       "strong",
       nullptr,
       nullptr,
       digest_algorithm::kSha256Sess,
       1},
      {{"Digest realm=\"x\", algorithm=SHA-512", "Basic realm=\"b\""},
       challenge_pick::kBasic,
       "b",
       kOld,
       kOld,
       digest_algorithm::kMd5,
       0},
      {{"Digest realm=\"x\", qop=\"auth-int\""},
       challenge_pick::kDigestUnanswerable,
       "x",
       kOld,
       kOld,
       digest_algorithm::kMd5,
       0},
      {{"Negotiate abc==", "Basic"},
       challenge_pick::kNone,
       kOld,
       kOld,
       kOld,
       digest_algorithm::kMd5,
       0},
  };
  for (const pick_case &c : cases) {
    SCOPED_TRACE(c.lines[0]);
    fill_old();
    bexen_entryarr *headers = bexence_create_entryarr(rt);
    for (const char *line : c.lines)
      ASSERT_EQ(bexenae_add_entry(headers, "WWW-Authenticate", -1, line, -1, 0), 0);
    digest_terms terms{};
    challenge_target target = {&req.auth.realm, &req.auth.nonce, &req.auth.opaque, &req.auth.stale,
                               &terms};
    EXPECT_EQ(pick_challenge(rt, headers, "www-authenticate", target), c.pick);
    bexenfe_free_entryarr(headers);
    EXPECT_STREQ(req.auth.realm, c.realm);
    EXPECT_STREQ(req.auth.nonce, c.nonce);
    EXPECT_STREQ(req.auth.opaque, c.opaque);
    EXPECT_EQ(static_cast<digest_algorithm>(terms.algorithm), c.algorithm);
    EXPECT_EQ(terms.qop_auth, c.qop_auth);
  }
}
