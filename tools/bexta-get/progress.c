/* The progress bar of piece mode. */
#include "progress.h"

#include <stdio.h>
#include <stdlib.h>

#ifdef _WIN32
#include <io.h>
#define bg_isatty _isatty
#define bg_fileno _fileno
#else
#include <unistd.h>
#define bg_isatty isatty
#define bg_fileno fileno
#endif

enum { kBarWidth = 40 };

static void draw(bg_progress *p) {
  int permille = p->total > 0 ? (int)(p->done * 1000.0 / p->total) : 0;
  if (permille > 1000) permille = 1000;
  if (permille == p->last_permille) return;
  p->last_permille = permille;
  int filled = permille * kBarWidth / 1000;
  fputc('\r', stderr);
  fputc('[', stderr);
  for (int i = 0; i < kBarWidth; ++i) fputc(i < filled ? '#' : ' ', stderr);
  fprintf(stderr, "] %3d%% %.0f/%.0f bytes", permille / 10, p->done, p->total);
  fflush(stderr);
}

void bg_progress_start(bg_progress *p, const char *content_length) {
  p->shown = 0;
  p->done = 0;
  p->last_permille = -1;
  p->total = content_length ? strtod(content_length, NULL) : 0;
  if (p->total > 0 && bg_isatty(bg_fileno(stderr))) p->shown = 1;
}

void bg_progress_add(bg_progress *p, int32_t bytes) {
  p->done += bytes;
  if (p->shown) draw(p);
}

void bg_progress_end(bg_progress *p) {
  if (p->shown) fputc('\n', stderr);
}
