// Finding a setting in the environment (and on Windows in the C library's
// copy and the registry), and the copy handed back.
#include "proxy_test_support.h"

namespace {

class SettingsLookup : public ProxyTest {
 protected:
  // The lookup's text (released here), or "(none)".
  std::string looked_up(const char *name) {
    char *value = nullptr;
    EXPECT_TRUE(lookup_setting(rt, name, &value));
    if (!value) return "(none)";
    std::string text = value;
    heap_free(rt, value);
    return text;
  }
};

struct setting_copy_case {
  const char *value;
  const char *copied;
};

const setting_copy_case kSettingCopyCases[] = {
    {"name", "name"},
    {"\\\\name", "\\name"},
    {"c:\\\\a\\\\\\b", "c:\\a\\b"},
    {"dir\\\\", "dir\\"},
    {"", ""},
    {" \t\n", ""},  // a blank value is empty
    {" a b ", " a b "},
    {"\\", "\\"},
};

TEST_F(SettingsLookup, SettingCopyCollapsesBackslashRunsAndEmptiesBlanks) {
  for (const setting_copy_case &c : kSettingCopyCases) {
    SCOPED_TRACE(c.value);
    char *copied = copy_setting_value(rt, c.value);
    ASSERT_NE(copied, nullptr);
    EXPECT_STREQ(copied, c.copied);
    heap_free(rt, copied);
  }
}

TEST_F(SettingsLookup, SettingCopyAllocationFailureRaises) {
  sweep_text_result(
      rt, [&] { return copy_setting_value(rt, "d\\\\n"); }, "d\\n");
}

TEST_F(SettingsLookup, EnvironmentValueArrivesWithSingleBackslashes) {
  test_env_set("http_proxy", "a\\\\b\\\\\\c:81");
  EXPECT_EQ(looked_up("http_proxy"), "a\\b\\c:81");
}

TEST_F(SettingsLookup, MissingSettingGivesNone) {
  EXPECT_EQ(looked_up("http_proxy"), "(none)");
  EXPECT_EQ(looked_up("no_proxy"), "(none)");
  char *value = nullptr;
  EXPECT_TRUE(lookup_setting(rt, nullptr, &value));
  EXPECT_EQ(value, nullptr);
}

TEST_F(SettingsLookup, BlankValueGivesEmptyText) {
  test_env_set("no_proxy", " \t ");
  EXPECT_EQ(looked_up("no_proxy"), "");
}

// 259 characters fit the 260-byte buffer with their NUL; anything longer
// reads as the empty text.
TEST_F(SettingsLookup, ValueLongerThanTheBufferGivesEmptyText) {
  struct {
    size_t length;
    bool fits;
  } const cases[] = {{259, true}, {260, false}, {261, false}, {4000, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.length);
    std::string value(c.length, 'v');
    test_env_set("http_proxy", value.c_str());
    EXPECT_EQ(looked_up("http_proxy"), c.fits ? value : std::string());
  }
}

TEST_F(SettingsLookup, AllocationFailuresLeakNothing) {
  test_env_set("http_proxy", "p.example");
  sweep_text_result(
      rt,
      [&] {
        char *value = nullptr;
        return lookup_setting(rt, "http_proxy", &value) ? value : nullptr;
      },
      "p.example");
}

#ifdef _WIN32

// The C library's copy is read only when the system's environment lacks the
// name, and its text is taken as it stands.
TEST_F(SettingsLookup, CrtOnlyValueArrivesUnchanged) {
  test_env_set_crt_only("http_proxy", "a\\\\b:81");
  ASSERT_EQ(GetEnvironmentVariableA("http_proxy", nullptr, 0), 0u);
  EXPECT_EQ(looked_up("http_proxy"), "a\\\\b:81");
}

class RegistrySetting : public SettingsLookup {
 protected:
  void SetUp() override {
    SettingsLookup::SetUp();
    remove_key();
  }
  void TearDown() override {
    remove_key();
    SettingsLookup::TearDown();
  }
  static void remove_key() { std::system("reg delete \"HKLM\\SOFTWARE\\VESKAR\" /f >NUL 2>&1"); }
  static void add_proxy_value() {
    ASSERT_EQ(std::system("reg add \"HKLM\\SOFTWARE\\VESKAR\" /v http_proxy /t REG_SZ /d "
                          "proxy.example:3128 /f >NUL 2>&1"),
              0);
  }
};

TEST_F(RegistrySetting, ValueUnderTheKeyServesWhenTheEnvironmentHasNone) {
  add_proxy_value();
  EXPECT_EQ(looked_up("http_proxy"), "proxy.example:3128");
  EXPECT_EQ(looked_up("no_proxy"), "(none)");
  test_request r(rt, "a.com", 80);
  EXPECT_EQ(route(r), 1);
  EXPECT_STREQ(ctx->proxy_host, "proxy.example");
  EXPECT_EQ(ctx->proxy_port, 3128);
}

TEST_F(RegistrySetting, EnvironmentComesFirst) {
  add_proxy_value();
  test_env_set("http_proxy", "env.example:81");
  EXPECT_EQ(looked_up("http_proxy"), "env.example:81");
  // Too long for the buffer: empty, and the registry is not asked.
  std::string long_value(300, 'p');
  test_env_set("http_proxy", long_value.c_str());
  EXPECT_EQ(looked_up("http_proxy"), "");
}

#endif

}  // namespace
