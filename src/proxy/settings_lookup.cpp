// Finding a setting: the process environment as the system keeps it, then
// the standard library's copy of it, then the registry; and join_path, which
// makes the heap copy of what was found.
#include <cstring>

#include "bexut.h"
#include "platform/platform.h"
#include "proxy/proxy.h"

namespace {

const char kSettingsKey[] = "SOFTWARE\\VESKAR";
const char kJoinFormat[] = "%s%s%s%s%s";
// Room for the separator, the dot and the NUL, with some to spare.
constexpr size_t kJoinSlack = 9;

bool counts(const char *part) { return part && !is_blank(part); }

void collapse_backslashes(char *text) {
  char *out = text;
  for (const char *in = text; *in; ++in) {
    if (*in == '\\' && out > text && out[-1] == '\\') continue;
    *out++ = *in;
  }
  *out = '\0';
}

}  // namespace

char *lookup_setting(bexta_rtctx *rt, const char *name) {
  if (!name) return nullptr;
  char buffer[kSettingBufferSize];
  std::memset(buffer, 0, sizeof buffer);
  uint32_t reported = plat_env_get(name, buffer, sizeof buffer);
  if (reported != 0) {
    // A value too long for the buffer is not read at all: it counts as empty,
    // and the other sources are not asked.
    buffer[sizeof buffer - 1] = '\0';
    return join_path(rt, nullptr, reported < sizeof buffer ? buffer : "", nullptr);
  }
  if (const char *value = plat_env_crt(name)) {
    char *copy = nullptr;
    copy_text(rt, &copy, value);
    return copy;
  }
  if (plat_registry_read(kSettingsKey, name, buffer, sizeof buffer)) {
    return join_path(rt, nullptr, buffer, nullptr);
  }
  return nullptr;
}

char *join_path(bexta_rtctx *rt, const char *directory, const char *name, const char *extension) {
  const char *dir = counts(directory) ? directory : "";
  const char *base = counts(name) ? name : "";
  const char *ext = "";
  const char *dot = "";
  if (counts(extension)) {
    ext = extension[0] == '.' ? extension + 1 : extension;
    dot = ".";
  }
  const char *separator = (*dir && *base) ? "\\" : "";
  size_t size = std::strlen(dir) + std::strlen(base) + std::strlen(ext) + kJoinSlack;
  if (size > static_cast<size_t>(INT32_MAX)) return nullptr;
  auto *text = static_cast<char *>(heap_alloc(rt, size));
  if (!text) return nullptr;
  rt_fmt_print(rt->formatter, text, static_cast<int32_t>(size), kJoinFormat,
               rt_args(dir, separator, base, dot, ext).data());
  collapse_backslashes(text);
  return text;
}
