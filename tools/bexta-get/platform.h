/* What bexta-get needs of the system beyond standard C: the terminal on
 * standard error, a monotonic clock, and output that reports a closed pipe. */
#ifndef BEXTA_GET_PLATFORM_H
#define BEXTA_GET_PLATFORM_H

#include <stdint.h>
#include <stdio.h>

/* Whether standard error, or standard output, is a terminal (a console on
 * Windows). */
int bg_stderr_is_terminal(void);
int bg_stdout_is_terminal(void);
/* Columns of the terminal on standard error; 80 when it cannot be told. */
int bg_terminal_width(void);
/* Seconds of a clock that never goes back. */
double bg_now_seconds(void);
/* Writes into a closed pipe fail (EPIPE) instead of ending the process, and
 * standard output takes bytes as they are. */
void bg_prepare_output(void);
/* Whether the last failed write met a pipe whose reader is gone. */
int bg_broken_pipe(int error);
void bg_sleep_ms(int32_t ms);
/* Standard input takes bytes as they are (for -T -). */
void bg_binary_input(void);
/* The size of a regular file, or -1 for anything else (a pipe, a terminal). */
int64_t bg_file_length(FILE *file);
/* Back to the first byte; 1, or 0 when the file cannot seek. */
int bg_file_rewind(FILE *file);
/* Makes the file the one source of trusted certificates for the library's
 * TLS; 1, or 0 with a message where the system's store cannot be replaced. */
int bg_use_ca_file(const char *path);

/* A clock on a thread of its own: tick(arg) is called every interval, with
 * the ticker's lock held, until the ticker stops. */
typedef struct bg_ticker bg_ticker;
/* Null when no thread could be started. */
bg_ticker *bg_ticker_start(void (*tick)(void *), void *arg, int32_t interval_ms);
void bg_ticker_lock(bg_ticker *ticker);
void bg_ticker_unlock(bg_ticker *ticker);
/* Stops the thread, waits for it and releases the ticker (null allowed). */
void bg_ticker_stop(bg_ticker *ticker);

#endif
