// The process environment and the (absent) registry on POSIX systems.
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

extern char **environ;

uint32_t plat_env_get(const char *name, char *buf, uint32_t size) {
  if (!name) return 0;
  size_t name_len = std::strlen(name);
  for (char **e = environ; e && *e; ++e) {
    // The first byte turns most names away without a call.
    if ((*e)[0] != name[0] || std::strncmp(*e, name, name_len) != 0 || (*e)[name_len] != '=')
      continue;
    const char *value = *e + name_len + 1;
    size_t len = std::strlen(value);
    if (len + 1 > size) return static_cast<uint32_t>(len + 1);
    std::memcpy(buf, value, len + 1);
    return static_cast<uint32_t>(len);
  }
  return 0;
}

// The C library's copy is the same environment here, which plat_env_get has
// already searched: looking again would find nothing new.
const char *plat_env_crt(const char *) { return nullptr; }

int plat_registry_read(const char *, const char *, char *, uint32_t) { return 0; }
