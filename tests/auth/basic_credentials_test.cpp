// Basic credentials: Base64 padding, the value's length, and texts of any
// length fitting their block.
#include <string>

#include "auth_fixture.h"

namespace {

class BasicCredentials : public AuthTest {
 protected:
  // The value for credentials, released here; its reported length is checked.
  std::string basic(const std::string &credentials) {
    char *value = nullptr;
    int32_t length = basic_credentials(ctx, credentials.c_str(), &value);
    return take_value(length, value);
  }
};

TEST_F(BasicCredentials, EncodesWithPadding) {
  struct basic_case {
    std::string credentials;
    const char *value;
  };
  const basic_case cases[] = {
      {"", "Basic "},
      {"ab:", "Basic YWI6"},        // 3k: no '='
      {"abc:", "Basic YWJjOg=="},   // 3k + 1: "=="
      {"a:", "Basic YTo="},         // 3k + 2: "="
      {"user:", "Basic dXNlcjo="},  // empty password
      {"user:pass", "Basic dXNlcjpwYXNz"},
      {"Aladdin:open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {"\xff\xfe\x80:\xc3\xa9", "Basic //6AOsOp"},  // bytes above 0x7f
  };
  for (const auto &c : cases) EXPECT_EQ(basic(c.credentials), c.value) << c.credentials;
}

// Every length up to well past the 54 bytes a fixed 80-byte block would hold
// (run under ASan this also shows that nothing is written past the block).
TEST_F(BasicCredentials, LengthIsSixPlusFourPerStartedGroup) {
  for (size_t n = 0; n <= 300; ++n) {
    std::string value = basic(std::string(n, 'x'));
    size_t groups = (n + 2) / 3;
    ASSERT_EQ(value.size(), 6 + 4 * groups) << n;
    size_t pads = n % 3 == 0 ? 0 : 3 - n % 3;
    EXPECT_EQ(value.find('='), pads ? value.size() - pads : std::string::npos) << n;
  }
}

TEST_F(BasicCredentials, LongCredentialsFit) {
  std::string credentials, expected = "Basic ";
  for (int i = 0; i < 333; ++i) credentials += "abc", expected += "YWJj";
  credentials += "a";  // 1000 bytes
  expected += "YQ==";
  EXPECT_EQ(basic(credentials), expected);
}

TEST_F(BasicCredentials, AllocationFailureLeavesNoValue) {
  sweep_value([&](char **value) { return basic_credentials(ctx, "user:pass", value); },
              "Basic dXNlcjpwYXNz");
}

}  // namespace
