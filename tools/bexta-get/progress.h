/* The progress bar on standard error while a body arrives in pieces. */
#ifndef BEXTA_GET_PROGRESS_H
#define BEXTA_GET_PROGRESS_H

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

#endif
