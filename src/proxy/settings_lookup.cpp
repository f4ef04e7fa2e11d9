// Finding a setting: the process environment as the system keeps it, then
// the standard library's copy of it, then the registry; and the heap copy of
// what the system or the registry handed back.
#include <cstring>

#include "bexut.h"
#include "platform/platform.h"
#include "proxy/proxy.h"

namespace {

const char kSettingsKey[] = "SOFTWARE\\VESKAR";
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
    *value = copy_setting_value(rt, reported < sizeof buffer ? buffer : "");
  } else if (const char *crt_value = plat_env_crt(name)) {
    *value = copy_span(rt, crt_value, std::strlen(crt_value));
  } else if (plat_registry_read(kSettingsKey, name, buffer, sizeof buffer)) {
    *value = copy_setting_value(rt, buffer);
  } else {
    return true;
  }
  return *value != nullptr;
}

char *copy_setting_value(bexta_rtctx *rt, const char *text) {
  char *copy = is_blank(text) ? copy_span(rt, "", 0) : copy_span(rt, text, std::strlen(text));
  if (copy) collapse_backslashes(copy);
  return copy;
}
