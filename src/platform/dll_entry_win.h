// Entry points of system DLLs loaded at run time, so that the DLL's import
// table names none of them.
#pragma once

#include <windows.h>

// The entry point name of module as a pointer of type T, or null.
template <typename T>
T dll_entry(HMODULE module, const char *name) {
  return reinterpret_cast<T>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}
