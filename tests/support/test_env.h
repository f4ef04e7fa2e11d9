// Setting and removing environment variables, and the time zone, on either
// system, for tests that change what the library reads from the environment.
// Header-only, so that every test program can use it.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

// Sets the variable in the system's environment and in the C library's copy.
inline void test_env_set(const char *name, const char *value) {
#ifdef _WIN32
  SetEnvironmentVariableA(name, value);
  _putenv((std::string(name) + "=" + value).c_str());
#else
  setenv(name, value, 1);
#endif
}

inline void test_env_unset(const char *name) {
#ifdef _WIN32
  _putenv((std::string(name) + "=").c_str());
  SetEnvironmentVariableA(name, nullptr);
#else
  unsetenv(name);
#endif
}

#ifdef _WIN32
// Leaves the variable only in the C library's copy of the environment.
inline void test_env_set_crt_only(const char *name, const char *value) {
  test_env_set(name, value);
  SetEnvironmentVariableA(name, nullptr);
}
#endif

// Puts the zone (a TZ text; null: none) in force for the C library's local
// time.
inline void test_set_zone(const char *zone) {
#ifdef _WIN32
  std::string setting = std::string("TZ=") + (zone ? zone : "");
  _putenv(setting.c_str());
  _tzset();
#else
  if (zone) {
    setenv("TZ", zone, 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
#endif
}
