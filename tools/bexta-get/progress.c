/* The progress bar; see progress.h. */
#include "progress.h"

#include <stdio.h>
#include <string.h>

/* Five redraws a second: the bar moves within half a second of the first
 * bytes, and a terminal is not flooded. */
enum { kRedrawMs = 200 };
static const double kRateWindow = 3.0; /* seconds the rate is measured over */
enum { kLineMax = 512, kMinBar = 10, kPartMax = 80, kPartCount = 4 };
static const char kActivity[] = "|/-\\";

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

/* The parts of a line, each in a padded and a plain form: the padded one
 * keeps the line's shape from one redraw to the next, the plain one is for a
 * narrow terminal. */
typedef struct bg_line_parts {
  char padded[kPartCount][kPartMax];
  char plain[kPartCount][kPartMax];
  int count;
} bg_line_parts;

static void set_part(bg_line_parts *parts, int width, const char *text) {
  int i = parts->count++;
  snprintf(parts->padded[i], kPartMax, "%*s", width, text);
  snprintf(parts->plain[i], kPartMax, "%s", text);
}

/* Joins the first count parts with two blanks. */
static size_t join_parts(char *out, size_t size, char parts[][kPartMax], int count) {
  size_t length = 0;
  out[0] = '\0';
  for (int i = 0; i < count && length < size - 1; ++i) {
    int n = snprintf(out + length, size - length, "%s%s", length ? "  " : "", parts[i]);
    if (n > 0) length += (size_t)n;
    if (length >= size) length = size - 1;
  }
  return length;
}

/* The share done of a known total, at most 1. */
static double fraction_done(uint64_t done, uint64_t total) {
  return done >= total ? 1.0 : (double)done / (double)total;
}

/* The time so far and the activity mark, which show a body of no known
 * length still moving. */
static void add_elapsed(bg_line_parts *parts, const bg_progress *p, double elapsed) {
  char time_text[32], text[kPartMax];
  format_duration(time_text, sizeof time_text, elapsed);
  snprintf(text, sizeof text, "%s elapsed %c", time_text, kActivity[p->frame % 4]);
  set_part(parts, 0, text);
}

/* With a length: percentage, size of total, rate, time left. Without one:
 * size, rate, time so far and an activity mark. */
static void collect_parts(const bg_progress *p, double rate, double elapsed, bg_line_parts *parts) {
  char done_text[32], total_text[32], rate_size[32], rate_text[40], time_text[32], text[kPartMax];
  memset(parts, 0, sizeof *parts);
  human_size(done_text, sizeof done_text, (double)p->done);
  if (rate >= 0) {
    human_size(rate_size, sizeof rate_size, rate);
    snprintf(rate_text, sizeof rate_text, "%s/s", rate_size);
  } else {
    snprintf(rate_text, sizeof rate_text, "--/s");
  }
  if (p->encoded) {
    human_size(total_text, sizeof total_text, (double)p->total);
    snprintf(text, sizeof text, "%.24s decoded (%.24s encoded)", done_text, total_text);
    set_part(parts, 24, text);
    set_part(parts, 12, rate_text);
    add_elapsed(parts, p, elapsed);
  } else if (p->total) {
    snprintf(text, sizeof text, "%d%%", (int)(fraction_done(p->done, p->total) * 100));
    set_part(parts, 4, text);
    human_size(total_text, sizeof total_text, (double)p->total);
    snprintf(text, sizeof text, "%s of %s", done_text, total_text);
    set_part(parts, 21, text);
    set_part(parts, 12, rate_text);
    snprintf(time_text, sizeof time_text, "--:--");
    if (rate > 0) format_duration(time_text, sizeof time_text, (double)(p->total - p->done) / rate);
    snprintf(text, sizeof text, "ETA %s", time_text);
    set_part(parts, 9, text);
  } else {
    set_part(parts, 10, done_text);
    set_part(parts, 12, rate_text);
    add_elapsed(parts, p, elapsed);
  }
}

/* Inserts "[####....]" of the given width after the first part. */
static void insert_bar(char *line, size_t size, const bg_progress *p, size_t bar) {
  char rest[kLineMax];
  size_t head = strcspn(line + strspn(line, " "), " ") + strspn(line, " ");
  snprintf(rest, sizeof rest, "%s", line + head);
  size_t filled = (size_t)(fraction_done(p->done, p->total) * (double)bar);
  size_t at = head;
  line[at++] = ' ';
  line[at++] = '[';
  for (size_t i = 0; i < bar && at < size - 2; ++i) line[at++] = i < filled ? '#' : '.';
  line[at++] = ']';
  snprintf(line + at, size - at, "%s", rest);
}

/* The line in at most limit columns. What goes first when the width is
 * short: the bar, then the padding, then the time, then the rate. */
static void progress_line(char *out, size_t size, size_t limit, const bg_line_parts *parts,
                          const bg_progress *p) {
  char padded[kPartCount][kPartMax], plain[kPartCount][kPartMax];
  memcpy(padded, parts->padded, sizeof padded);
  memcpy(plain, parts->plain, sizeof plain);
  if (limit >= size) limit = size - 1;
  size_t length = join_parts(out, size, padded, parts->count);
  if (length <= limit) {
    size_t room = limit - length;
    if (p->total && !p->encoded && room >= kMinBar + 3) insert_bar(out, size, p, room - 3);
    return;
  }
  for (int count = parts->count; count > 0; --count) {
    length = join_parts(out, size, plain, count);
    if (length <= limit) return;
  }
  out[limit] = '\0';
}

/* The rate since the oldest draw of the last few seconds (the newest draw
 * when all are older); < 0 before the first. Records this draw. */
static double measured_rate(bg_progress *p, double now) {
  int first = p->samples > kRateSamples - 1 ? p->samples - (kRateSamples - 1) : 0;
  int from = p->samples - 1;
  for (int i = first; i < p->samples; ++i) {
    if (now - p->sample_time[i % kRateSamples] <= kRateWindow) {
      from = i;
      break;
    }
  }
  double rate = -1;
  if (from >= 0) {
    double seconds = now - p->sample_time[from % kRateSamples];
    if (seconds > 0) rate = (double)(p->done - p->sample_done[from % kRateSamples]) / seconds;
  }
  int slot = p->samples++ % kRateSamples;
  p->sample_time[slot] = now;
  p->sample_done[slot] = p->done;
  return rate;
}

/* The columns a line may fill: one short of the width, so that it never wraps. */
static size_t line_limit(int width) { return width > 1 ? (size_t)width - 1 : 0; }

/* Writes the text over the current line, blanking the rest of it. */
static void overwrite(const char *text, int width) {
  int limit = (int)line_limit(width);
  fprintf(stderr, "\r%-*.*s", limit, limit, text);
  fflush(stderr);
}

static void draw(void *arg) {
  bg_progress *p = arg;
  double now = bg_now_seconds();
  if (p->samples == 0) measured_rate(p, p->started);
  double rate = measured_rate(p, now);
  ++p->frame;
  bg_line_parts parts;
  collect_parts(p, rate, now - p->started, &parts);
  int width = bg_terminal_width();
  char line[kLineMax];
  progress_line(line, sizeof line, line_limit(width), &parts, p);
  overwrite(line, width);
}

void bg_progress_start(bg_progress *p, int enabled) {
  memset(p, 0, sizeof *p);
  p->started = bg_now_seconds();
  if (enabled && bg_stderr_is_terminal()) p->ticker = bg_ticker_start(draw, p, kRedrawMs);
}

void bg_progress_total(bg_progress *p, uint64_t total, int encoded) {
  if (p->ticker) bg_ticker_lock(p->ticker);
  p->total = total;
  p->encoded = encoded && total;
  if (p->ticker) bg_ticker_unlock(p->ticker);
}

void bg_progress_add(bg_progress *p, uint64_t bytes) {
  if (p->ticker) bg_ticker_lock(p->ticker);
  p->done += bytes;
  if (p->ticker) bg_ticker_unlock(p->ticker);
}

/* "12.3 MiB in 2.1 s, 5.8 MiB/s", or "failed after 500 B of 1000 B in 0.3 s". */
static void closing_line(char *out, size_t size, const bg_progress *p, double seconds,
                         int succeeded) {
  char done_text[32], rate_text[32], total_text[48] = "";
  human_size(done_text, sizeof done_text, (double)p->done);
  if (!succeeded) {
    if (p->total && !p->encoded) {
      human_size(rate_text, sizeof rate_text, (double)p->total);
      snprintf(total_text, sizeof total_text, " of %s", rate_text);
    }
    snprintf(out, size, "failed after %s%s in %.1f s", done_text, total_text, seconds);
  } else if (seconds > 0) {
    human_size(rate_text, sizeof rate_text, (double)p->done / seconds);
    snprintf(out, size, "%s in %.1f s, %s/s", done_text, seconds, rate_text);
  } else {
    snprintf(out, size, "%s in %.1f s", done_text, seconds);
  }
}

void bg_progress_end(bg_progress *p, int succeeded) {
  if (!p->ticker) return;
  bg_ticker_stop(p->ticker);
  p->ticker = NULL;
  char line[kLineMax];
  closing_line(line, sizeof line, p, bg_now_seconds() - p->started, succeeded);
  overwrite(line, bg_terminal_width());
  fputc('\n', stderr);
  fflush(stderr);
}
