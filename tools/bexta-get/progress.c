/* The progress bar on standard error while a body arrives in pieces. */
#include "progress.h"

#include <stdio.h>
#include <string.h>

#include "platform.h"

static const double kRedrawInterval = 0.1; /* at most ten redraws a second */
static const double kRateWeight = 0.3;     /* weight of the newest rate sample */
enum { kLineMax = 512, kMinBar = 10, kPartCount = 4 };

/* A byte count in B, KiB, MiB, GiB or TiB. */
static void human_size(char *out, size_t size, double bytes) {
  static const char *const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) {
    snprintf(out, size, "%.0f B", bytes);
    return;
  }
  int unit = 0;
  for (bytes /= 1024; bytes >= 1024 && unit < 3; bytes /= 1024) ++unit;
  snprintf(out, size, "%.1f %s", bytes, kUnits[unit]);
}

static void format_duration(char *out, size_t size, double seconds) {
  if (seconds > 99 * 3600.0) {
    snprintf(out, size, ">99h");
    return;
  }
  unsigned long s = (unsigned long)(seconds + 0.5);
  if (s >= 3600)
    snprintf(out, size, "%lu:%02lu:%02lu", s / 3600, s / 60 % 60, s % 60);
  else
    snprintf(out, size, "%lu:%02lu", s / 60, s % 60);
}

/* Joins the first count parts with two blanks. */
static size_t join_parts(char *out, size_t size, char parts[][80], int count) {
  size_t length = 0;
  out[0] = '\0';
  for (int i = 0; i < count; ++i) {
    if (!parts[i][0]) continue;
    int n = snprintf(out + length, size - length, "%s%s", length ? "  " : "", parts[i]);
    if (n > 0) length += (size_t)n;
    if (length >= size) length = size - 1;
  }
  return length;
}

/* The columns a line may fill: one short of the width, so that it never wraps. */
static size_t line_limit(int width) { return width > 1 ? (size_t)width - 1 : 0; }

/* The share done of a known total, at most 1. */
static double fraction_done(uint64_t done, uint64_t total) {
  return done >= total ? 1.0 : (double)done / (double)total;
}

/* The bar's text in at most width - 1 columns: percentage, bar, size, rate
 * and time left, dropping the least useful parts first when the width is
 * short. */
static void progress_line(char *out, size_t size, int width, uint64_t done, uint64_t total,
                          double rate) {
  /* Parts of fixed widths, so that the line keeps its shape from one redraw
   * to the next: percentage, size, rate, time left. */
  char parts[kPartCount][80] = {{0}};
  char done_text[32], total_text[32], rate_text[32] = "--", eta_text[32] = "--:--";
  human_size(done_text, sizeof done_text, (double)done);
  human_size(total_text, sizeof total_text, (double)total);
  if (rate >= 0) human_size(rate_text, sizeof rate_text, rate);
  snprintf(parts[2], sizeof parts[2], "%10s/s", rate_text);
  if (total) {
    snprintf(parts[0], sizeof parts[0], "%3d%%", (int)(fraction_done(done, total) * 100));
    snprintf(parts[1], sizeof parts[1], "%10s of %s", done_text, total_text);
    if (rate > 0)
      format_duration(eta_text, sizeof eta_text,
                      (double)(total - (done < total ? done : total)) / rate);
    snprintf(parts[3], sizeof parts[3], "ETA %s", eta_text);
  } else {
    snprintf(parts[1], sizeof parts[1], "%10s", done_text);
  }
  size_t limit = line_limit(width);
  if (limit >= size) limit = size - 1;
  char text[kLineMax];
  int count = kPartCount;
  size_t length = join_parts(text, sizeof text, parts, count);
  while (length > limit && count > 1) length = join_parts(text, sizeof text, parts, --count);
  size_t bar = total && limit > length + 3 ? limit - length - 3 : 0;
  if (bar < kMinBar) {
    snprintf(out, size, "%.*s", (int)limit, text);
    return;
  }
  /* "42% [####    ]  rest": the bar follows the percentage. */
  size_t head = strlen(parts[0]);
  size_t filled = (size_t)(fraction_done(done, total) * (double)bar);
  memcpy(out, text, head);
  size_t at = head;
  out[at++] = ' ';
  out[at++] = '[';
  for (size_t i = 0; i < bar; ++i) out[at++] = i < filled ? '#' : '.';
  out[at++] = ']';
  memcpy(out + at, text + head, length - head + 1);
}

/* The closing line: "12.3 MiB in 2.1 s, 5.8 MiB/s". */
static void progress_summary(char *out, size_t size, uint64_t done, double seconds) {
  char done_text[32], rate_text[32];
  human_size(done_text, sizeof done_text, (double)done);
  if (seconds > 0) {
    human_size(rate_text, sizeof rate_text, (double)done / seconds);
    snprintf(out, size, "%s in %.1f s, %s/s", done_text, seconds, rate_text);
  } else {
    snprintf(out, size, "%s in %.1f s", done_text, seconds);
  }
}

/* Writes the text over the current line, blanking the rest of it. */
static void overwrite(const char *text, int width) {
  int limit = (int)line_limit(width);
  fprintf(stderr, "\r%-*.*s", limit, limit, text);
}

static void draw(bg_progress *p, double now) {
  if (now > p->sample_time && p->last_draw >= 0) {
    double sample = (double)(p->done - p->sample_done) / (now - p->sample_time);
    p->rate = p->rate < 0 ? sample : p->rate + kRateWeight * (sample - p->rate);
    p->sample_time = now;
    p->sample_done = p->done;
  }
  p->last_draw = now;
  int width = bg_terminal_width();
  char line[kLineMax];
  progress_line(line, sizeof line, width, p->done, p->total, p->rate);
  overwrite(line, width);
  fflush(stderr);
}

void bg_progress_start(bg_progress *p, int enabled, uint64_t total) {
  memset(p, 0, sizeof *p);
  p->shown = enabled && bg_stderr_is_terminal();
  p->total = total;
  p->started = p->sample_time = bg_now_seconds();
  p->last_draw = -1;
  p->rate = -1;
}

void bg_progress_add(bg_progress *p, uint64_t bytes) {
  p->done += bytes;
  if (!p->shown) return;
  double now = bg_now_seconds();
  if (p->last_draw < 0 || now - p->last_draw >= kRedrawInterval) draw(p, now);
}

void bg_progress_end(bg_progress *p) {
  if (!p->shown) return;
  char line[kLineMax];
  progress_summary(line, sizeof line, p->done, bg_now_seconds() - p->started);
  overwrite(line, bg_terminal_width());
  fputc('\n', stderr);
  fflush(stderr);
  p->shown = 0;
}
