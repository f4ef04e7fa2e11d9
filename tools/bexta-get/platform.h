/* What bexta-get needs of the system beyond standard C: the terminal on
 * standard error, a monotonic clock, and output that reports a closed pipe. */
#ifndef BEXTA_GET_PLATFORM_H
#define BEXTA_GET_PLATFORM_H

/* Whether standard error is a terminal (a console on Windows). */
int bg_stderr_is_terminal(void);
/* Columns of the terminal on standard error; 80 when it cannot be told. */
int bg_terminal_width(void);
/* Seconds of a clock that never goes back. */
double bg_now_seconds(void);
/* Writes into a closed pipe fail (EPIPE) instead of ending the process, and
 * standard output takes bytes as they are. */
void bg_prepare_output(void);
/* Whether the last failed write met a pipe whose reader is gone. */
int bg_broken_pipe(int error);

#endif
