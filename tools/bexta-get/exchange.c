/* The exchange itself; see exchange.h. */
#include "exchange.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "progress.h"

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

static int write_head(bg_transfer *t) {
  return each_head_line(t->ctx, t->req, to_output, t->out) && bg_output_write(t->out, "\r\n", 2);
}

static uint64_t announced_length(bg_transfer *t) {
  const char *text = bextaghv_get_header_val(t->ctx, t->req, "Content-Length");
  return text ? strtoull(text, NULL, 10) : 0;
}

static int is_exchange_going(bexta_status code) {
  return code == BEXTA_COMPLETE || code == BEXTA_MORE_DATA;
}

/* Writes the pieces from the first one on; the last exchange code. */
static bexta_status stream_body(bg_transfer *t, bexta_status code, char *body, int32_t length,
                                int32_t piece) {
  const bg_options *opt = t->opt;
  bg_progress progress;
  bg_progress_start(&progress, opt->progress && piece > 0 && opt->method != BEXTA_METHOD_HEAD,
                    t->length);
  while (1) {
    size_t count = length > 0 ? (size_t)length : 0;
    if (!bg_output_write(t->out, body, count)) break;
    t->body_bytes += count;
    bg_progress_add(&progress, count);
    if (code != BEXTA_MORE_DATA) break;
    code = bextafmd_fetch_more_data(t->ctx, t->req, &body, &length, piece);
    if (!is_exchange_going(code)) break;
  }
  bg_progress_end(&progress);
  return code;
}

bexta_status bg_run_transfer(bg_transfer *t) {
  const bg_options *opt = t->opt;
  int32_t piece = opt->piece;
  char *body = NULL;
  int32_t length = 0;
  bexta_status code =
      bextamr_make_request(t->ctx, t->req, &body, &length, piece, opt->whole ? 1 : 0);
  if (opt->verbose) each_head_line(t->ctx, t->req, to_verbose, NULL);
  t->length = announced_length(t); /* also for the message of a body cut short */
  if (!is_exchange_going(code)) return code;
  if (opt->include_head && !write_head(t)) return code;
  return stream_body(t, code, body, length, piece);
}
