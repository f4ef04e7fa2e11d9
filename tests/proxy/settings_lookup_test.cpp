// Finding a setting in the environment (and on Windows in the C library's
// copy and the registry), and join_path, which makes the copy handed back.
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

struct join_case {
  const char *directory;
  const char *name;
  const char *extension;
  const char *joined;
};

const join_case kJoinCases[] = {
    {nullptr, "name", nullptr, "name"},        {"dir", "name", "ext", "dir\\name.ext"},
    {"dir", "name", ".ext", "dir\\name.ext"},  {"dir\\", "name", nullptr, "dir\\name"},
    {"dir", "\\\\name", nullptr, "dir\\name"}, {"c:\\\\a\\\\\\b", nullptr, nullptr, "c:\\a\\b"},
    {"  ", "name", " \t\n", "name"},  // blank parts do not count
    {"dir", nullptr, "ext", "dir.ext"},        {"dir", "", nullptr, "dir"},
    {nullptr, nullptr, nullptr, ""},           {nullptr, " \t\n", nullptr, ""},
    {nullptr, " a b ", nullptr, " a b "},      {nullptr, "\\", nullptr, "\\"},
};

TEST_F(SettingsLookup, JoinPathJoinsTheCountingPartsAndCollapsesBackslashes) {
  for (const join_case &c : kJoinCases) {
    SCOPED_TRACE(c.joined);
    char *joined = join_path(rt, c.directory, c.name, c.extension);
    ASSERT_NE(joined, nullptr);
    EXPECT_STREQ(joined, c.joined);
    heap_free(rt, joined);
  }
}

TEST_F(SettingsLookup, JoinPathAllocationFailureRaises) {
  sweep_text_result(
      rt, [&] { return join_path(rt, "d", "n", "e"); }, "d\\n.e");
}

// A joined text long enough to grow its block: each growth failing in turn
// gives no text and leaks nothing.
TEST_F(SettingsLookup, JoinPathGrowthFailureLeavesNoText) {
  const std::string directory(300, 'd');
  const std::string expected = directory + "\\n.e";
  sweep_text_result(
      rt, [&] { return join_path(rt, directory.c_str(), "n", "e"); }, expected.c_str(), kMmRealloc);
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
