/* One URL of the command line; see transfer.h. */
#include "transfer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "exchange.h"
#include "exit_code.h"
#include "failure.h"
#include "output.h"
#include "platform.h"
#include "progress.h"
#include "setup.h"
#include "upload.h"
#include "url.h"

enum {
  kFirstRetryDelayMs = 1000, /* doubling after each retry, as curl waits */
  kLongestRetryDelayMs = 600000,
  kStatusErrors = 400, /* -f fails from here on */
  kStatusRequestTimeout = 408,
  kStatusTooManyRequests = 429,
  kStatusServerErrors = 500,
  kStatusPartial = 206,
  kStatusRangeNotSatisfiable = 416
};

/* What one URL needs across its attempts. */
typedef struct bg_target {
  bexta_ctx *ctx;
  const bg_options *opt;
  bg_url url;
  bg_peer peer;      /* of the last attempt */
  const char *path;  /* the output file; null: standard output */
  int terminal_body; /* the body goes to a terminal */
  uint64_t resume_from;
  bg_upload *upload; /* -T's file, or null */
  int retry;         /* the attempt that just ended may be tried again */
  int told;          /* its failure is already on standard error */
  bg_report *report;
} bg_target;

/* "* proxy http://ann:***@host:3128": a password in the proxy text or in
 * -U is never shown. */
static void say_proxy(const bg_options *opt) {
  const char *scheme_end = strstr(opt->proxy, "://");
  const char *host = scheme_end ? scheme_end + 3 : opt->proxy;
  const char *at = NULL;
  for (const char *p = host; *p && *p != '/'; ++p)
    if (*p == '@') at = p;
  const char *user = opt->proxy_user ? opt->proxy_user : at ? host : NULL;
  size_t user_length = user ? strcspn(user, ":@") : 0;
  if (at) host = at + 1;
  if (user)
    fprintf(stderr, "* proxy http://%.*s:***@%s\n", (int)user_length, user, host);
  else
    fprintf(stderr, "* proxy http://%s\n", host);
}

static void say_plan(const bg_target *g) {
  const bg_options *opt = g->opt;
  fprintf(stderr, "* URL %s\n* method %s\n", g->url.plain,
          opt->method_name ? opt->method_name : bg_method_name(opt->method));
  if (g->url.user) fprintf(stderr, "* credentials of user %s from the URL\n", g->url.user);
  if (opt->proxy) say_proxy(opt);
  if (opt->whole)
    fprintf(stderr, "* body read whole\n");
  else
    fprintf(stderr, "* body in pieces of %ld bytes\n", (long)opt->piece);
  if (g->resume_from)
    fprintf(stderr, "* resuming %s from byte %llu\n", g->path, (unsigned long long)g->resume_from);
}

/* The outcome of the attempt; told once it is known whether it is retried. */
static void fail_with(bg_target *g, int exit_code, const char *message) {
  g->report->exit_code = exit_code;
  snprintf(g->report->errormsg, sizeof g->report->errormsg, "%s", message);
}

/* A status that failed the attempt (-f) or is retried, in curl's words. */
static void fail_with_status(bg_target *g, int exit_code, int status) {
  char message[64];
  snprintf(message, sizeof message, "The requested URL returned error: %d", status);
  fail_with(g, exit_code, message);
}

/* The output failed; its own message is already on standard error. */
static void fail_output(bg_target *g, const char *message) {
  g->told = 1;
  fail_with(g, kExitWrite, message);
}

static const char kOutputFailed[] = "the output could not be written";

/* A status that may go away when asked again: 408, 429, 5xx. */
static int worth_a_retry(int status) {
  return status == kStatusRequestTimeout || status == kStatusTooManyRequests ||
         status >= kStatusServerErrors;
}

/* The status decides: 1 when the body is to be written, 0 when the
 * attempt ends here (its outcome in the report). */
static int accept_status(bg_target *g, bg_transfer *t, int status, int retries_left) {
  char message[kErrorMessageMax];
  if (g->resume_from && status == kStatusRangeNotSatisfiable) {
    if (g->opt->verbose) fprintf(stderr, "* %s is already complete\n", g->path);
    return 0;
  }
  if (worth_a_retry(status) && retries_left) {
    g->retry = 1;
    fail_with_status(g, g->opt->fail ? kExitHttpError : kExitOk, status);
    return 0;
  }
  if (g->opt->fail && status >= kStatusErrors) {
    fail_with_status(g, kExitHttpError, status);
    return 0;
  }
  if (!g->resume_from) return 1;
  if (status != kStatusPartial) return 1; /* the whole body: the file is written afresh */
  const char *range = bextaghv_get_header_val(t->ctx, t->req, "Content-Range");
  unsigned long long start = 0;
  if (!range || sscanf(range, " bytes %llu-", &start) != 1 || start != g->resume_from) {
    snprintf(message, sizeof message,
             "the server resumed at another byte than %llu (Content-Range: %s)",
             (unsigned long long)g->resume_from, range ? range : "none");
    fail_with(g, kExitRange, message);
    return 0;
  }
  t->out->append = 1;
  return 1;
}

static void report_failure(bg_target *g, const bg_transfer *t) {
  char why[kErrorMessageMax];
  int told_kept = bg_describe_failure(t, &g->peer, why, sizeof why);
  int32_t reason = bg_failure_reason(t, NULL);
  g->report->exit_code = bg_exit_code(reason);
  g->retry = bg_transient_failure(reason);
  if (reason == BEXTA_E_BODY_SOURCE && g->upload)
    snprintf(why, sizeof why, "%s %s",
             g->upload->failed ? "cannot read the upload"
                               : "the upload could not be sent again from its start:",
             g->upload->path);
  if (t->out->path && t->body_bytes && !told_kept)
    snprintf(g->report->errormsg, sizeof g->report->errormsg,
             "%.300s; the %llu bytes received are kept in %.200s", why,
             (unsigned long long)t->body_bytes, t->out->path);
  else
    snprintf(g->report->errormsg, sizeof g->report->errormsg, "%s", why);
}

/* The end of an exchange that got a body going: the output's outcome. */
static void finish_delivery(bg_target *g, bg_transfer *t, bexta_status code) {
  if (t->refused_binary || t->out->failed) {
    bg_output_abandon(t->out);
    fail_output(g, t->refused_binary ? "binary output refused on a terminal" : kOutputFailed);
    return;
  }
  if (code == BEXTA_COMPLETE) {
    if (!bg_output_finish(t->out)) fail_output(g, kOutputFailed);
    return;
  }
  bg_output_abandon(t->out);
  report_failure(g, t);
}

static void copy_response(bg_target *g, const bg_transfer *t) {
  bg_report *r = g->report;
  r->status = bg_response_status(t);
  bg_report_set(&r->content_type, bextaghv_get_header_val(t->ctx, t->req, "Content-Type"));
  const char *url = bextagi_get_info(t->ctx, t->req, BEXTA_INFO_URL);
  if (url) bg_report_set(&r->url_effective, url);
  r->redirects = bg_redirects_followed(t);
  bg_report_set(&r->peer_address, bextagi_get_info(t->ctx, t->req, BEXTA_INFO_PEER_ADDRESS));
  r->size_download += t->body_bytes;
}

/* -v: where the library went, once it has said. */
static void say_peer(const bg_target *g) {
  if (g->peer.text[0])
    fprintf(stderr, "* %s %s\n", g->peer.via_proxy ? "via proxy" : "direct to", g->peer.text);
}

/* A 401 the library could not answer: a failure with -f, otherwise the end
 * of the transfer, with the head for -i and no body. */
static void unanswered_challenge(bg_target *g, bg_transfer *t) {
  if (g->opt->fail) {
    fail_with_status(g, kExitHttpError, bg_response_status(t));
    return;
  }
  if (g->opt->verbose) fprintf(stderr, "* authentication required, not answered\n");
  if ((g->opt->include_head && !bg_write_head(t)) || !bg_output_finish(t->out))
    fail_output(g, kOutputFailed);
}

/* One attempt: a request, its exchange and the output. */
static void attempt(bg_target *g, bexta_request *req, int retries_left) {
  const bg_options *opt = g->opt;
  bg_output out;
  bg_output_init(&out, g->path);
  bg_progress progress;
  bg_transfer t;
  memset(&t, 0, sizeof t);
  t.ctx = g->ctx;
  t.req = req;
  t.opt = opt;
  t.out = &out;
  t.progress = &progress;
  t.terminal_body = g->terminal_body;
  int show = opt->progress && !opt->verbose && opt->piece > 0 && opt->method != BEXTA_METHOD_HEAD &&
             !(g->path == NULL && bg_stdout_is_terminal());
  bg_progress_start(&progress, show);
  bexta_status code = bg_begin_exchange(&t);
  bg_read_peer(g->ctx, req, &g->url, &g->peer);
  if (opt->verbose) say_peer(g);
  int delivered = 0;
  if (code == BEXTA_AUTH_REQUIRED) {
    unanswered_challenge(g, &t);
  } else if (bg_exchange_going(code)) {
    if (accept_status(g, &t, bg_response_status(&t), retries_left)) {
      delivered = 1;
      finish_delivery(g, &t, bg_deliver_body(&t));
    }
  } else {
    report_failure(g, &t);
  }
  bg_progress_end(&progress, g->report->exit_code == kExitOk && !g->retry);
  if (!delivered) bg_output_abandon(&out);
  copy_response(g, &t);
  /* Bytes already written cannot be taken back, unless the next attempt
   * continues after them; a stream already read cannot be sent again. */
  if (t.body_bytes && !opt->resume) g->retry = 0;
  if (g->upload && g->upload->length < 0) g->retry = 0;
}

static int32_t next_delay(const bg_options *opt, int32_t delay) {
  if (opt->retry_delay_ms >= 0) return opt->retry_delay_ms;
  return delay * 2 < kLongestRetryDelayMs ? delay * 2 : kLongestRetryDelayMs;
}

/* The size of the output file to continue, or 0. */
static uint64_t file_size(const char *path) {
  FILE *file = path ? fopen(path, "rb") : NULL;
  if (!file) return 0;
  long long size = fseek(file, 0, SEEK_END) == 0 ? (long long)ftell(file) : 0;
  fclose(file);
  return size > 0 ? (uint64_t)size : 0;
}

static void run_attempts(bg_target *g) {
  const bg_options *opt = g->opt;
  int32_t delay = opt->retry_delay_ms >= 0 ? opt->retry_delay_ms : kFirstRetryDelayMs;
  for (int retries_left = opt->retries;; --retries_left) {
    g->retry = 0;
    g->told = 0;
    g->report->exit_code = kExitOk;
    g->report->errormsg[0] = '\0';
    g->resume_from = opt->resume ? file_size(g->path) : 0;
    if (opt->verbose) say_plan(g);
    bexta_request *req = bextacr_create_request(g->ctx, g->url.plain);
    if (!req) {
      const char *why = NULL;
      char message[kErrorMessageMax];
      bextale_last_error(g->ctx, &why);
      snprintf(message, sizeof message, "the library refused the URL %s (%s)", g->url.plain,
               why ? why : "no reason given");
      fail_with(g, kExitBadUrl, message);
      fprintf(stderr, "bexta-get: %s\n", message);
      return;
    }
    if (g->upload && g->upload->length >= 0 && !bg_file_rewind(g->upload->file)) {
      fail_with(g, kExitUploadRead, "the upload cannot be read again from its start");
    } else if (bg_setup_request(g->ctx, req, opt, &g->url, g->resume_from, g->upload))
      attempt(g, req, retries_left);
    else {
      g->told = 1; /* the setter's message */
      fail_with(g, kExitUsage, "the request could not be set up");
    }
    bextadr_destroy_request(g->ctx, req);
    if (!g->retry || retries_left <= 0) {
      if (g->report->exit_code != kExitOk && !g->told)
        fprintf(stderr, "bexta-get: %s\n", g->report->errormsg);
      return;
    }
    fprintf(stderr, "bexta-get: %s; retrying in %g s (%d %s left)\n", g->report->errormsg,
            delay / 1000.0, retries_left, retries_left == 1 ? "retry" : "retries");
    bg_sleep_ms(delay);
    delay = next_delay(opt, delay);
  }
}

static char *copy_of(const char *text) {
  char *copy = malloc(strlen(text) + 1);
  return copy ? strcpy(copy, text) : NULL;
}

/* The URL as the library gets it: -G's data in its query; for -T, a URL
 * ending in '/' names the file's own name there, as curl does. */
static char *effective_url(const bg_options *opt, const char *url) {
  if (opt->upload && strcmp(opt->upload, "-") != 0 && url[strlen(url) - 1] == '/')
    return bg_url_with_name(url, opt->upload);
  if (!opt->data_in_query || !opt->data.parts) return copy_of(url);
  return bg_url_with_query(url, opt->data.body.bytes ? opt->data.body.bytes : "",
                           opt->data.body.length);
}

static void run_with_output(bg_target *g, const char *output) {
  char *remote = NULL;
  if (output == bg_remote_name) {
    remote = bg_remote_name_of(g->url.plain);
    if (!remote) {
      fail_with(g, kExitWrite, "no file name in the URL for -O");
      return;
    }
  }
  int explicit_stdout = output && strcmp(output, "-") == 0;
  g->path = remote ? remote : explicit_stdout ? NULL : output;
  g->terminal_body = !g->path && !explicit_stdout && bg_stdout_is_terminal();
  run_attempts(g);
  free(remote);
}

static void run_checked(bg_target *g, const char *output) {
  bg_upload upload;
  if (!g->opt->upload) {
    run_with_output(g, output);
    return;
  }
  if (bg_upload_open(&upload, g->opt->upload)) {
    fail_with(g, kExitUploadRead, "the upload cannot be read");
    return;
  }
  g->upload = &upload;
  run_with_output(g, output);
  bg_upload_close(&upload);
  g->upload = NULL;
}

void bg_run_url(bexta_ctx *ctx, const bg_options *opt, const char *url, const char *output,
                bg_report *report) {
  double started = bg_now_seconds();
  memset(report, 0, sizeof *report);
  bg_target g;
  memset(&g, 0, sizeof g);
  g.ctx = ctx;
  g.opt = opt;
  g.report = report;
  char *text = effective_url(opt, url);
  bg_report_set(&report->url_effective, text ? text : url);
  if (!text) {
    fail_with(&g, kExitNoMemory, "out of memory");
    fprintf(stderr, "bexta-get: out of memory\n");
  } else if ((report->exit_code = bg_check_url(text, &g.url)) != kExitOk) {
    snprintf(report->errormsg, sizeof report->errormsg, "the URL %s cannot be used", text);
  } else {
    bg_report_set(&report->url_effective, g.url.plain);
    run_checked(&g, output);
  }
  bg_free_url(&g.url);
  free(text);
  report->seconds = bg_now_seconds() - started;
}
