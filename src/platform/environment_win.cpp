// The process environment and the registry on Windows.
#include <windows.h>

#include <cstdlib>

#include "platform/platform.h"

uint32_t plat_env_get(const char *name, char *buf, uint32_t size) {
  if (!name) return 0;
  return GetEnvironmentVariableA(name, buf, size);
}

const char *plat_env_crt(const char *name) { return name ? std::getenv(name) : nullptr; }

int plat_registry_read(const char *subkey, const char *name, char *buf, uint32_t size) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD length = size;
  LONG r = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE *>(buf), &length);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS || length > size || size == 0) return 0;
  // An empty value is still a value: it reads as the empty text.
  if (length == 0) {
    buf[0] = '\0';
    return 1;
  }
  // The stored value need not end in NUL; it must still fit with one.
  if (buf[length - 1] != '\0') {
    if (length == size) return 0;
    buf[length] = '\0';
  }
  return 1;
}
