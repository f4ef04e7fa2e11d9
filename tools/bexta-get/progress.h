/* A progress bar on standard error, shown only on a terminal and only when
 * the length of the body is known. */
#ifndef BEXTA_GET_PROGRESS_H
#define BEXTA_GET_PROGRESS_H

#include <stdint.h>

typedef struct bg_progress {
  int shown;
  double total;
  double done;
  int last_permille;
} bg_progress;

void bg_progress_start(bg_progress *p, const char *content_length);
void bg_progress_add(bg_progress *p, int32_t bytes);
void bg_progress_end(bg_progress *p);

#endif
