/* The system calls behind platform.h, for POSIX and for Windows. */
#include "platform.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

/* Wraps terminal queries, a monotonic clock, stream setup, file size and a periodic thread in two
   builds chosen by _WIN32. The ticker carries the shared state: start allocates it and launches
   the thread, which calls tick with the lock held. Other threads take the same lock around data
   that tick reads. Stop signals the thread, waits for it and frees the ticker, so the pointer must
   not be used afterwards. */
enum { kDefaultWidth = 80 };

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

static int is_console(DWORD which) {
  /* GetConsoleMode fails for a file or a pipe, which is how redirection is noticed. */
  DWORD mode;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

int bg_stderr_is_terminal(void) { return is_console(STD_ERROR_HANDLE); }
int bg_stdout_is_terminal(void) { return is_console(STD_OUTPUT_HANDLE); }

/* Read on every call: a console window can be resized at any time. */
int bg_terminal_width(void) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return kDefaultWidth;
  /* The window's edges are inclusive, hence the + 1: Left 0 and Right 119 give 120 columns. The
     buffer itself can be wider than what is visible. */
  int width = info.srWindow.Right - info.srWindow.Left + 1;
  return width > 0 ? width : kDefaultWidth;
}

double bg_now_seconds(void) {
  static LARGE_INTEGER frequency;
  LARGE_INTEGER now;
  /* The frequency is fixed while the system runs, so one query serves all later calls. */
  if (!frequency.QuadPart) QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  return (double)now.QuadPart / (double)frequency.QuadPart;
}

/* In text mode the C runtime would turn each \n byte of a body into \r\n. */
void bg_prepare_output(void) { _setmode(_fileno(stdout), _O_BINARY); }

int bg_broken_pipe(int error) {
  /* The C runtime reports a pipe without reader as EPIPE, or as EINVAL for
   * the system errors it does not map (ERROR_NO_DATA, ERROR_PIPE_NOT_CONNECTED);
   * the system's error code it keeps tells them apart. */
  unsigned long system_error = (unsigned long)_doserrno;
  return error == EPIPE || system_error == ERROR_BROKEN_PIPE || system_error == ERROR_NO_DATA ||
         system_error == ERROR_PIPE_NOT_CONNECTED;
}

void bg_sleep_ms(int32_t ms) { Sleep(ms > 0 ? (DWORD)ms : 0); }

void bg_binary_input(void) { _setmode(_fileno(stdin), _O_BINARY); }

int64_t bg_file_length(FILE *file) {
  struct _stati64 info;
  if (_fstati64(_fileno(file), &info) != 0 || !(info.st_mode & _S_IFREG)) return -1;
  return (int64_t)info.st_size;
}

int bg_file_rewind(FILE *file) { return _fseeki64(file, 0, SEEK_SET) == 0; }

int bg_use_ca_file(const char *path) {
  fprintf(stderr,
          "bexta-get: --cacert %s: on Windows certificates are verified against the Windows "
          "certificate store; add the certificate there instead\n",
          path);
  return 0;
}

struct bg_ticker {
  void (*tick)(void *);
  void *arg;
  DWORD interval_ms;
  HANDLE stop; /* an event: set when the ticker is to end */
  HANDLE thread;
  CRITICAL_SECTION lock;
};

static DWORD WINAPI ticker_main(LPVOID param) {
  bg_ticker *t = param;
  /* The wait doubles as the timer: a timeout means one interval went by without a stop. A set
     event ends the loop, and so does a failed wait, which would otherwise make it spin. */
  while (WaitForSingleObject(t->stop, t->interval_ms) == WAIT_TIMEOUT) {
    EnterCriticalSection(&t->lock);
    t->tick(t->arg);
    LeaveCriticalSection(&t->lock);
  }
  return 0;
}

bg_ticker *bg_ticker_start(void (*tick)(void *), void *arg, int32_t interval_ms) {
  bg_ticker *t = calloc(1, sizeof *t);
  if (!t) return NULL;
  t->tick = tick;
  t->arg = arg;
  t->interval_ms = (DWORD)interval_ms;
  InitializeCriticalSection(&t->lock);
  /* Manual reset and initially unset, so a stop that arrives while tick runs is still seen at the
     next wait. */
  t->stop = CreateEventA(NULL, TRUE, FALSE, NULL);
  t->thread = t->stop ? CreateThread(NULL, 0, ticker_main, t, 0, NULL) : NULL;
  if (t->thread) return t;
  if (t->stop) CloseHandle(t->stop);
  DeleteCriticalSection(&t->lock);
  free(t);
  return NULL;
}

void bg_ticker_lock(bg_ticker *ticker) { EnterCriticalSection(&ticker->lock); }
void bg_ticker_unlock(bg_ticker *ticker) { LeaveCriticalSection(&ticker->lock); }

/* The caller must not hold the ticker's lock: the thread may need it for one more tick, and the
   wait for its end has no time limit. */
void bg_ticker_stop(bg_ticker *ticker) {
  if (!ticker) return;
  SetEvent(ticker->stop);
  WaitForSingleObject(ticker->thread, INFINITE);
  CloseHandle(ticker->thread);
  CloseHandle(ticker->stop);
  DeleteCriticalSection(&ticker->lock);
  free(ticker);
}

#else
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

int bg_stderr_is_terminal(void) { return isatty(STDERR_FILENO); }
int bg_stdout_is_terminal(void) { return isatty(STDOUT_FILENO); }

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

/* By default SIGPIPE would end the process before the write could return, and bg_broken_pipe would
   never get to see EPIPE. */
void bg_prepare_output(void) { signal(SIGPIPE, SIG_IGN); }

int bg_broken_pipe(int error) { return error == EPIPE; }

void bg_sleep_ms(int32_t ms) {
  /* 1500 ms becomes 1 s and 500000000 ns. After a signal, nanosleep leaves the remaining time in
     wait, so the loop sleeps just the rest. A negative time fails with EINVAL and returns at once. */
  struct timespec wait = {ms / 1000, (long)(ms % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) continue;
}

void bg_binary_input(void) {}

int64_t bg_file_length(FILE *file) {
  struct stat info;
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return (int64_t)info.st_size;
}

int bg_file_rewind(FILE *file) { return fseeko(file, 0, SEEK_SET) == 0; }

/* The library's OpenSSL takes its trust file from SSL_CERT_FILE. */
int bg_use_ca_file(const char *path) {
  if (setenv("SSL_CERT_FILE", path, 1) == 0) return 1;
  fprintf(stderr, "bexta-get: --cacert %s could not be set\n", path);
  return 0;
}

struct bg_ticker {
  void (*tick)(void *);
  void *arg;
  int32_t interval_ms;
  int stopping;
  pthread_mutex_t lock;
  pthread_cond_t wake; /* signalled when the ticker is to end */
  pthread_t thread;
};

/* now + ms on CLOCK_MONOTONIC, the clock the condition waits on. */
static struct timespec deadline_after(int32_t ms) {
  struct timespec at;
  clock_gettime(CLOCK_MONOTONIC, &at);
  at.tv_nsec += (long)(ms % 1000) * 1000000L;
  /* The carry has to be added before the remainder is taken: 900000000 ns plus 200 ms makes
     1100000000, which is one more second and 100000000 ns. timedwait rejects a tv_nsec of a full
     second or more. */
  at.tv_sec += ms / 1000 + at.tv_nsec / 1000000000L;
  at.tv_nsec %= 1000000000L;
  return at;
}

static void *ticker_main(void *param) {
  bg_ticker *t = param;
  pthread_mutex_lock(&t->lock);
  while (!t->stopping) {
    /* Computed once per interval, so that a spurious wakeup waits on for the same moment instead
       of starting the interval again. */
    struct timespec at = deadline_after(t->interval_ms);
    int waited = 0;
    while (!t->stopping && waited != ETIMEDOUT)
      waited = pthread_cond_timedwait(&t->wake, &t->lock, &at);
    /* The wait has retaken the lock by now. tick must not call bg_ticker_lock itself, as this
       mutex is not recursive. */
    if (!t->stopping) t->tick(t->arg);
  }
  pthread_mutex_unlock(&t->lock);
  return NULL;
}

bg_ticker *bg_ticker_start(void (*tick)(void *), void *arg, int32_t interval_ms) {
  bg_ticker *t = calloc(1, sizeof *t);
  if (!t) return NULL;
  t->tick = tick;
  t->arg = arg;
  t->interval_ms = interval_ms;
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  /* Must be the clock deadline_after reads; by default the condition would compare the deadline
     with the realtime clock. */
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_mutex_init(&t->lock, NULL);
  pthread_cond_init(&t->wake, &attr);
  pthread_condattr_destroy(&attr);
  if (pthread_create(&t->thread, NULL, ticker_main, t) == 0) return t;
  pthread_cond_destroy(&t->wake);
  pthread_mutex_destroy(&t->lock);
  free(t);
  return NULL;
}

void bg_ticker_lock(bg_ticker *ticker) { pthread_mutex_lock(&ticker->lock); }
void bg_ticker_unlock(bg_ticker *ticker) { pthread_mutex_unlock(&ticker->lock); }

void bg_ticker_stop(bg_ticker *ticker) {
  if (!ticker) return;
  pthread_mutex_lock(&ticker->lock);
  /* Set under the lock, so it cannot slip in between the thread's test of stopping and its wait,
     where the signal would be lost. */
  ticker->stopping = 1;
  pthread_cond_signal(&ticker->wake);
  pthread_mutex_unlock(&ticker->lock);
  pthread_join(ticker->thread, NULL);
  pthread_cond_destroy(&ticker->wake);
  pthread_mutex_destroy(&ticker->lock);
  free(ticker);
}
#endif
