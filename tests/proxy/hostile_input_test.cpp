// Hostile texts through every entry of the module: empty and separator-only
// texts, 100 KB texts, bytes above 0x7F, numbers past every range. Run under
// AddressSanitizer, an overread of a list, a host or a buffer shows here.
#include <algorithm>

#include "proxy_test_support.h"

namespace {

constexpr size_t kBig = 100 * 1024;
constexpr size_t kEnvironmentValueLimit = 8 * 1024;

struct hostile_case {
  const char *label;
  std::string text;
  bool lists_example_com;  // as a no-proxy list: sends example.com:80 direct
};

std::string high_bytes() {
  std::string s;
  for (int b = 0x80; b <= 0xFF; ++b) s += static_cast<char>(b);
  return s;
}

std::string repeated(const std::string &piece, size_t total) {
  std::string s;
  while (s.size() < total) s += piece;
  return s;
}

std::vector<hostile_case> hostile_cases() {
  return {
      {"empty", "", false},
      {"separators only", ", ,,", false},
      {"100 KB of letters", std::string(kBig, 'a'), false},
      {"100 KB of commas", std::string(kBig, ','), false},
      {"100 KB of spaces", std::string(kBig, ' '), false},
      {"100 KB of colons", std::string(kBig, ':'), false},
      {"100 KB of a:", repeated("a:", kBig), false},
      {"100 KB of backslashes", std::string(kBig, '\\'), false},
      {"bytes 0x80-0xFF", high_bytes(), false},
      {"bytes 0x80-0xFF with port", high_bytes() + ":81", false},
      {"scheme separator only", "://", true},  // an empty host part and no port
      {"scheme only", "http://", false},
      {"colon and sign", ":-", true},
      {"port past every range", "a:99999999999999999999999", false},
      {"100 KB port", ":" + std::string(kBig, '9'), false},
      {"100 KB negative port", "x:-" + std::string(kBig, '9'), false},
      {"other white space", "\t\n\v\f\r", false},
      {"item after 100 KB of separators", repeated(", ", kBig) + "example.com", true},
      {"item before 100 KB of separators", "example.com" + std::string(kBig, ','), true},
  };
}

class HostileInput : public ProxyTest {};

TEST_F(HostileInput, SetProxy) {
  for (const hostile_case &c : hostile_cases()) {
    SCOPED_TRACE(c.label);
    clear_settings();
    bexta_status stored = bextasp_set_proxy(ctx, c.text.c_str());
    EXPECT_EQ(stored, c.text.empty() ? 0 : 1);
    if (!stored) continue;
    ASSERT_NE(ctx->proxy_host, nullptr);
    EXPECT_LE(std::strlen(ctx->proxy_host), c.text.size());
  }
}

TEST_F(HostileInput, SetNoProxy) {
  for (const hostile_case &c : hostile_cases()) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(bextasnp_set_no_proxy(ctx, c.text.c_str()), 1);
    EXPECT_STREQ(ctx->no_proxy, skip_blanks(c.text.c_str()));
  }
}

TEST_F(HostileInput, NoProxyMatchAsList) {
  for (const hostile_case &c : hostile_cases()) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(bextasnp_set_no_proxy(ctx, c.text.c_str()), 1);
    test_request r(rt, "example.com", 80);
    EXPECT_EQ(no_proxy_match(ctx, &r.req), c.lists_example_com);
    test_request empty_host(rt, "", 80);
    no_proxy_match(ctx, &empty_host.req);
  }
}

TEST_F(HostileInput, NoProxyMatchAsHost) {
  ASSERT_EQ(bextasnp_set_no_proxy(ctx, "example.com, .org:81, ab"), 1);
  for (const hostile_case &c : hostile_cases()) {
    SCOPED_TRACE(c.label);
    test_request r(rt, c.text.c_str(), 80);
    bool ends_listed = c.text.size() >= 2 && c.text.compare(c.text.size() - 2, 2, "ab") == 0;
    EXPECT_EQ(no_proxy_match(ctx, &r.req),
              ends_listed || (c.text.size() >= 11 &&
                              c.text.compare(c.text.size() - 11, 11, "example.com") == 0));
  }
}

TEST_F(HostileInput, SettingCopy) {
  for (const hostile_case &c : hostile_cases()) {
    SCOPED_TRACE(c.label);
    const char *t = c.text.c_str();
    char *copied = copy_setting_value(rt, t);
    ASSERT_NE(copied, nullptr);
    std::string s = copied;
    heap_free(rt, copied);
    EXPECT_LE(s.size(), c.text.size());
    EXPECT_EQ(s.find("\\\\"), std::string::npos);
  }
}

// The same texts as environment settings: whatever comes in, a request is
// routed, a value too long for the lookup's buffer is never stored, and
// nothing is leaked.
TEST_F(HostileInput, SettingsFromTheEnvironment) {
  for (const hostile_case &c : hostile_cases()) {
    SCOPED_TRACE(c.label);
    clear_settings();
    // Windows keeps no variable longer than 32767 characters.
    std::string value = c.text.substr(0, kEnvironmentValueLimit);
    test_env_set("http_proxy", value.c_str());
    test_env_set("no_proxy", value.c_str());
    test_request r(rt, "example.com", 80);
    int route_taken = route(r);
    EXPECT_TRUE(route_taken == 0 || route_taken == 1);
    if (value.size() >= kSettingBufferSize) {
      EXPECT_EQ(ctx->proxy_host, nullptr);
      EXPECT_EQ(ctx->no_proxy, nullptr);
    }
  }
}

}  // namespace
