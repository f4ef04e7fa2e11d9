/* The system calls behind platform.h, for POSIX and for Windows. */
#include "platform.h"

#include <errno.h>

enum { kDefaultWidth = 80 };

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int bg_stderr_is_terminal(void) {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int bg_terminal_width(void) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return kDefaultWidth;
  int width = info.srWindow.Right - info.srWindow.Left + 1;
  return width > 0 ? width : kDefaultWidth;
}

double bg_now_seconds(void) {
  static LARGE_INTEGER frequency;
  LARGE_INTEGER now;
  if (!frequency.QuadPart) QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  return (double)now.QuadPart / (double)frequency.QuadPart;
}

void bg_prepare_output(void) { _setmode(_fileno(stdout), _O_BINARY); }

int bg_broken_pipe(int error) {
  /* The C runtime reports a pipe without reader as EPIPE, or as EINVAL for
   * the system errors it does not map (ERROR_NO_DATA, ERROR_PIPE_NOT_CONNECTED);
   * the system's error code it keeps tells them apart. */
  unsigned long system_error = (unsigned long)_doserrno;
  return error == EPIPE || system_error == ERROR_BROKEN_PIPE || system_error == ERROR_NO_DATA ||
         system_error == ERROR_PIPE_NOT_CONNECTED;
}

#else
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

int bg_stderr_is_terminal(void) { return isatty(STDERR_FILENO); }

int bg_terminal_width(void) {
  struct winsize size;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kDefaultWidth;
  return size.ws_col;
}

double bg_now_seconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

void bg_prepare_output(void) { signal(SIGPIPE, SIG_IGN); }

int bg_broken_pipe(int error) { return error == EPIPE; }
#endif
