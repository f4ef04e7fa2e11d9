// Finding a setting: the process environment as the system keeps it, then
// the standard library's copy of it, then the registry; and join_path, which
// makes the heap copy of what was found.
#include <cstring>

#include "bexut.h"
#include "platform/platform.h"
#include "proxy/proxy.h"

namespace {

const char kSettingsKey[] = "SOFTWARE\\VESKAR";
// The joined text's length must fit the heap and the formatter's int32_t room.
constexpr size_t kJoinedLimit = INT32_MAX - 1;

// Absent and blank parts are left out.
bool is_given(const char *part) { return part && !is_blank(part); }

void collapse_backslashes(char *text) {
  char *out = text;
  for (const char *in = text; *in; ++in) {
    if (*in == '\\' && out > text && out[-1] == '\\') continue;
    *out++ = *in;
  }
  *out = '\0';
}

}  // namespace

bool lookup_setting(bexta_rtctx *rt, const char *name, char **value) {
  *value = nullptr;
  if (!name) return true;
  char buffer[kSettingBufferSize];
  std::memset(buffer, 0, sizeof buffer);
  uint32_t reported = plat_env_get(name, buffer, sizeof buffer);
  if (reported != 0) {
    // A value too long for the buffer is not read at all: it counts as empty,
    // and the other sources are not asked.
    buffer[sizeof buffer - 1] = '\0';
    *value = join_path(rt, nullptr, reported < sizeof buffer ? buffer : "", nullptr);
  } else if (const char *crt_value = plat_env_crt(name)) {
    *value = copy_span(rt, crt_value, std::strlen(crt_value));
  } else if (plat_registry_read(kSettingsKey, name, buffer, sizeof buffer)) {
    *value = join_path(rt, nullptr, buffer, nullptr);
  } else {
    return true;
  }
  return *value != nullptr;
}

char *join_path(bexta_rtctx *rt, const char *directory, const char *name, const char *extension) {
  const char *dir = is_given(directory) ? directory : "";
  const char *base = is_given(name) ? name : "";
  const char *ext = "";
  const char *dot = "";
  if (is_given(extension)) {
    ext = extension[0] == '.' ? extension + 1 : extension;
    dot = ".";
  }
  const char *separator = (*dir && *base) ? "\\" : "";
  scoped_text_builder joined(rt, kJoinedLimit);
  for (const char *part : {dir, separator, base, dot, ext}) {
    if (!text_append(&joined.builder, part, std::strlen(part))) return nullptr;
  }
  char *text = text_take(&joined.builder);
  if (text) collapse_backslashes(text);
  return text;
}
