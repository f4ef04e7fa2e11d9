// Random bytes for the library's nonces, from the system generator behind
// ADVAPI32's SystemFunction036 (RtlGenRandom): ADVAPI32 is imported already,
// so the import table stays as it is.
#include <windows.h>

#include "platform/platform.h"

extern "C" __declspec(dllimport) BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

bool plat_random_bytes(unsigned char *out, size_t size) {
  if (size > static_cast<size_t>(MAXDWORD)) return false;
  return SystemFunction036(out, static_cast<ULONG>(size)) != FALSE;
}
