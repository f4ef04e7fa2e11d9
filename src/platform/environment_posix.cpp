// The process environment and the (absent) registry on POSIX systems.
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

extern char **environ;

uint32_t plat_env_get(const char *name, char *buf, uint32_t size) {
  if (!name) return 0;
  size_t name_len = std::strlen(name);
  for (char **e = environ; e && *e; ++e) {
    if (std::strncmp(*e, name, name_len) != 0 || (*e)[name_len] != '=') continue;
    const char *value = *e + name_len + 1;
    size_t len = std::strlen(value);
    if (len + 1 > size) return static_cast<uint32_t>(len + 1);
    std::memcpy(buf, value, len + 1);
    return static_cast<uint32_t>(len);
  }
  return 0;
}

const char *plat_env_crt(const char *name) { return name ? std::getenv(name) : nullptr; }

int plat_registry_read(const char *, const char *, char *, uint32_t) { return 0; }
