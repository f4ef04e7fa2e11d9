/* One exchange; see exchange.h. */
#include "exchange.h"

#include "platform.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A NUL among the first bytes marks a body that is not text (curl looks at
 * the same sign). */
enum { kBinaryProbe = 2000 };

typedef int (*bg_line_sink)(void *arg, const char *name, const char *value);

/* Hands the status line (name null) and then each header to the sink, in the
 * order the library keeps them; stops at the first sink failure. */
static int each_head_line(bexta_ctx *ctx, bexta_request *req, bg_line_sink sink, void *arg) {
  const char *version = bextagi_get_info(ctx, req, BEXTA_INFO_VERSION);
  const char *status = bextagi_get_info(ctx, req, BEXTA_INFO_STATUS);
  const char *reason = bextagi_get_info(ctx, req, BEXTA_INFO_REASON);
  if (!status || !*status) return 1; /* no response head */
  if (!version) version = "";
  if (!reason) reason = "";
  size_t size = strlen(version) + strlen(status) + strlen(reason) + 8;
  char *line = malloc(size);
  if (!line) return 0;
  snprintf(line, size, "HTTP/%s %s %s", version, status, reason);
  int ok = sink(arg, NULL, line);
  free(line);
  bexen_entryarr *headers = NULL;
  bextagph_get_parsed_header(ctx, req, &headers);
  bexen_cursor cursor;
  for (bexen_entry *e = headers ? bexenfr_first(headers, &cursor) : NULL; ok && e;
       e = bexennx_next(headers, &cursor))
    ok = sink(arg, e->name, e->value);
  return ok;
}

static int to_verbose(void *arg, const char *name, const char *value) {
  (void)arg;
  if (name)
    fprintf(stderr, "< %s: %s\n", name, value);
  else
    fprintf(stderr, "< %s\n", value);
  return 1;
}

static int to_output(void *arg, const char *name, const char *value) {
  bg_output *out = arg;
  if (name && (!bg_output_write(out, name, strlen(name)) || !bg_output_write(out, ": ", 2)))
    return 0;
  return bg_output_write(out, value, strlen(value)) && bg_output_write(out, "\r\n", 2);
}

int bg_write_head(bg_transfer *t) {
  return each_head_line(t->ctx, t->req, to_output, t->out) && bg_output_write(t->out, "\r\n", 2);
}

static uint64_t announced_length(bg_transfer *t) {
  const char *text = bextaghv_get_header_val(t->ctx, t->req, "Content-Length");
  return text ? strtoull(text, NULL, 10) : 0;
}

/* Whether the library decodes this body: --compressed and a coding it knows. */
static int decoded_body(bg_transfer *t) {
  static const char *const kCodings[] = {"gzip", "x-gzip", "deflate"};
  const char *coding = bextaghv_get_header_val(t->ctx, t->req, "Content-Encoding");
  if (!t->opt->compressed || !coding) return 0;
  for (size_t i = 0; i < sizeof kCodings / sizeof kCodings[0]; ++i)
    if (strlen(coding) == strlen(kCodings[i]) &&
        bg_text_equal_nocase(coding, kCodings[i], strlen(coding)))
      return 1;
  return 0;
}

int bg_exchange_going(bexta_status code) {
  return code == BEXTA_COMPLETE || code == BEXTA_MORE_DATA;
}

/* An information type the library gives as decimal text; 0 when it gives none. */
static int info_number(const bg_transfer *t, int32_t info) {
  const char *text = bextagi_get_info(t->ctx, t->req, info);
  return text ? atoi(text) : 0;
}

int bg_response_status(const bg_transfer *t) { return info_number(t, BEXTA_INFO_STATUS); }

int bg_redirects_followed(const bg_transfer *t) { return info_number(t, BEXTA_INFO_REDIRECTS); }

/* -m limits the whole transfer, the library one call: each call gets what
 * is left. 0 when nothing is left. */
static int limit_call(bg_transfer *t) {
  if (!t->deadline) return 1;
  double left_ms = (t->deadline - bg_now_seconds()) * 1000.0;
  if (left_ms < 1) return 0;
  return bextaso_set_option(t->ctx, BEXTA_OPT_TOTAL_TIMEOUT_MS,
                            left_ms > 2147483647.0 ? 2147483647 : (int32_t)left_ms);
}

bexta_status bg_begin_exchange(bg_transfer *t) {
  const bg_options *opt = t->opt;
  if (opt->max_time_ms) t->deadline = bg_now_seconds() + opt->max_time_ms / 1000.0;
  limit_call(t);
  t->piece = NULL;
  t->piece_length = 0;
  t->code = bextamr_make_request(t->ctx, t->req, &t->piece, &t->piece_length, opt->piece,
                                 opt->whole ? 1 : 0);
  if (opt->verbose) each_head_line(t->ctx, t->req, to_verbose, NULL);
  t->length = announced_length(t); /* also for the message of a body cut short */
  if (bg_exchange_going(t->code) && opt->method != BEXTA_METHOD_HEAD)
    bg_progress_total(t->progress, t->length, decoded_body(t));
  return t->code;
}

static int looks_binary(const char *bytes, int32_t length) {
  size_t probe = length > kBinaryProbe ? kBinaryProbe : (size_t)(length > 0 ? length : 0);
  return probe && memchr(bytes, '\0', probe) != NULL;
}

bexta_status bg_deliver_body(bg_transfer *t) {
  if (t->opt->include_head && !bg_write_head(t)) return t->code;
  if (t->terminal_body && looks_binary(t->piece, t->piece_length)) {
    fprintf(stderr,
            "bexta-get: Binary output can mess up your terminal. Use \"--output -\" to tell "
            "bexta-get to output it to your terminal anyway, or consider \"--output <FILE>\" to "
            "save to a file.\n");
    t->refused_binary = 1;
    return t->code;
  }
  while (1) {
    size_t count = t->piece_length > 0 ? (size_t)t->piece_length : 0;
    if (!bg_output_write(t->out, t->piece, count)) break;
    t->body_bytes += count;
    bg_progress_add(t->progress, count);
    if (t->code != BEXTA_MORE_DATA) break;
    if (!limit_call(t)) {
      t->out_of_time = 1;
      t->code = BEXTA_FAILED;
      break;
    }
    t->code = bextafmd_fetch_more_data(t->ctx, t->req, &t->piece, &t->piece_length, t->opt->piece);
    if (!bg_exchange_going(t->code)) break;
  }
  return t->code;
}
