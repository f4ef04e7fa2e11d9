/* The progress bar on standard error while a body arrives in pieces. */
#ifndef BEXTA_GET_PROGRESS_H
#define BEXTA_GET_PROGRESS_H

#include <stddef.h>
#include <stdint.h>

typedef struct bg_progress {
  int shown;
  uint64_t done;
  uint64_t total; /* 0: the length is not known */
  double started;
  double last_draw;   /* < 0: not drawn yet */
  double sample_time; /* the rate is measured between draws */
  uint64_t sample_done;
  double rate; /* smoothed bytes per second; < 0: not measured yet */
} bg_progress;

/* Shows the bar when enabled and standard error is a terminal. */
void bg_progress_start(bg_progress *p, int enabled, uint64_t total);
void bg_progress_add(bg_progress *p, uint64_t bytes);
/* Replaces the bar by a line with the total, the time and the mean rate. */
void bg_progress_end(bg_progress *p);

/* The bar's text in at most width - 1 columns, so that it never wraps:
 * percentage, bar, size, rate and time left, dropping the least useful
 * parts first when the width is short. */
void bg_progress_line(char *out, size_t size, int width, uint64_t done, uint64_t total,
                      double rate);
/* The closing line: "12.3 MiB in 2.1 s, 5.8 MiB/s". */
void bg_progress_summary(char *out, size_t size, uint64_t done, double seconds);
/* A byte count in B, KiB, MiB, GiB or TiB. */
void bg_human_size(char *out, size_t size, double bytes);

#endif
