/* The progress bar on standard error while a transfer runs: redrawn by a
 * clock of its own, so that a slow server shows its first bytes and a stall
 * shows the rate falling and the time going on. */
#ifndef BEXTA_GET_PROGRESS_H
#define BEXTA_GET_PROGRESS_H

#include <stdint.h>

#include "platform.h"

enum { kRateSamples = 16 };

typedef struct bg_progress {
  bg_ticker *ticker; /* null: not shown */
  uint64_t done;
  uint64_t total; /* 0: the length is not known */
  int encoded;    /* done counts decoded bytes, total the encoded length */
  double started;
  double sample_time[kRateSamples]; /* a ring of (time, bytes) at the draws */
  uint64_t sample_done[kRateSamples];
  int samples;
  int frame; /* the activity mark's turn */
} bg_progress;

/* Starts the clock of the transfer; the bar is shown when enabled and
 * standard error is a terminal. */
void bg_progress_start(bg_progress *p, int enabled);
/* The length, once the response head has told it; encoded when the body is
 * decoded on its way, so that the length cannot give a percentage. */
void bg_progress_total(bg_progress *p, uint64_t total, int encoded);
void bg_progress_add(bg_progress *p, uint64_t bytes);
/* Replaces the bar by a closing line: the total, the time and the mean rate,
 * or for a failed transfer a line that says it failed. */
void bg_progress_end(bg_progress *p, int succeeded);

#endif
