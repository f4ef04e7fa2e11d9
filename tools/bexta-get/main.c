/* bexta-get: fetch a URL over HTTP with the bexta library, from the command
 * line. It uses the library's public interface only. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bexta.h"
#include "diagnose.h"
#include "options.h"
#include "progress.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

enum { kExitOk = 0, kExitUsage = 1, kExitFailed = 2, kExitAuth = 3, kExitOutput = 4 };

/* Not an exchange code of the library: the body could not be written. */
static const bexta_status kWriteFailed = 0xFFFF;

typedef struct bg_session {
  bexta_ctx *ctx;
  bexta_request *req;
  FILE *out;
  const bg_options *opt;
} bg_session;

/* An entry array of "Name: value" texts (or name=value when sep is '='). */
static bexen_entryarr *pairs_array(bexta_rtctx *rt, const char *const *items, int count, char sep) {
  if (count == 0) return NULL;
  bexen_entryarr *arr = bexence_create_entryarr(rt);
  if (!arr) return NULL;
  for (int i = 0; i < count; ++i) {
    const char *split = strchr(items[i], sep);
    const char *value = split ? split + 1 : "";
    int32_t name_len = split ? (int32_t)(split - items[i]) : (int32_t)strlen(items[i]);
    while (sep == ':' && (*value == ' ' || *value == '\t')) ++value;
    if (bexenae_add_entry(arr, items[i], name_len, value, -1, 0) != 0) {
      bexenfe_free_entryarr(arr);
      return NULL;
    }
  }
  return arr;
}

static int configure(bg_session *s) {
  const bg_options *opt = s->opt;
  bexta_rtctx *rt = s->ctx->rtctx;
  int method = opt->method >= 0 ? opt->method : (opt->field_count ? BEXTA_METHOD_POST : -1);
  if (method >= 0 && !bextasm_set_method(s->ctx, s->req, method)) return 0;
  if (opt->credentials) {
    char user[512];
    const char *colon = strchr(opt->credentials, ':');
    size_t len = (size_t)(colon - opt->credentials);
    if (len >= sizeof user) return 0;
    memcpy(user, opt->credentials, len);
    user[len] = '\0';
    if (!bextasai_set_auth_info(s->ctx, s->req, user, colon + 1)) return 0;
  }
  bexen_entryarr *headers = pairs_array(rt, opt->headers, opt->header_count, ':');
  bexen_entryarr *form = pairs_array(rt, opt->fields, opt->field_count, '=');
  int ok = (!opt->header_count || headers) && (!opt->field_count || form);
  if (ok && headers) ok = bextash_set_headers(s->ctx, s->req, headers);
  if (ok && form) ok = bextasp_set_postdata(s->ctx, s->req, form);
  if (headers) bexenfe_free_entryarr(headers);
  if (form) bexenfe_free_entryarr(form);
  if (ok && opt->proxy) ok = bextasp_set_proxy(s->ctx, opt->proxy);
  if (ok && opt->no_proxy) ok = bextasnp_set_no_proxy(s->ctx, opt->no_proxy);
  return ok;
}

static void print_head(bg_session *s) {
  const char *version = bextagi_get_info(s->ctx, s->req, BEXTA_INFO_VERSION);
  const char *status = bextagi_get_info(s->ctx, s->req, BEXTA_INFO_STATUS);
  const char *reason = bextagi_get_info(s->ctx, s->req, BEXTA_INFO_REASON);
  fprintf(s->out, "HTTP/%s %s %s\r\n", version ? version : "", status ? status : "",
          reason ? reason : "");
  bexen_entryarr *headers = NULL;
  bextagph_get_parsed_header(s->ctx, s->req, &headers);
  bexen_cursor cursor;
  for (bexen_entry *e = bexenfr_first(headers, &cursor); e; e = bexennx_next(headers, &cursor))
    fprintf(s->out, "%s: %s\r\n", e->name, e->value);
  fputs("\r\n", s->out);
}

static int write_body(bg_session *s, const char *body, int32_t length) {
  if (length > 0 && fwrite(body, 1, (size_t)length, s->out) != (size_t)length) {
    fprintf(stderr, "bexta-get: could not write the body\n");
    return 0;
  }
  return 1;
}

/* Runs the exchange and streams the body; the library's exchange code. */
static bexta_status exchange(bg_session *s) {
  char *body = NULL;
  int32_t length = 0;
  bexta_status code = bextamr_make_request(s->ctx, s->req, &body, &length, s->opt->piece, 0);
  if (code != BEXTA_COMPLETE && code != BEXTA_MORE_DATA) return code;
  if (s->opt->include_head) print_head(s);
  bg_progress progress;
  const char *total = bextaghv_get_header_val(s->ctx, s->req, "Content-Length");
  bg_progress_start(&progress, s->opt->piece > 0 ? total : NULL);
  while (1) {
    if (!write_body(s, body, length)) return kWriteFailed;
    bg_progress_add(&progress, length);
    if (code != BEXTA_MORE_DATA) break;
    code = bextafmd_fetch_more_data(s->ctx, s->req, &body, &length, s->opt->piece);
    if (code != BEXTA_COMPLETE && code != BEXTA_MORE_DATA) break;
  }
  bg_progress_end(&progress);
  return code;
}

static int report(bg_session *s, bexta_status code) {
  if (code == BEXTA_COMPLETE) return kExitOk;
  if (code == kWriteFailed) return kExitOutput;
  if (code == BEXTA_AUTH_REQUIRED) {
    const char *realm = bextagi_get_info(s->ctx, s->req, BEXTA_INFO_REALM);
    fprintf(stderr, "bexta-get: authentication required%s%s%s\n", realm ? " (realm \"" : "",
            realm ? realm : "", realm ? "\")" : "");
    return kExitAuth;
  }
  /* The library knows best why TLS or a proxy tunnel failed. */
  const char *text = NULL;
  int32_t reason = bextale_last_error(s->ctx, &text);
  if (reason >= BEXTA_E_TLS_HANDSHAKE && reason <= BEXTA_E_TLS_UNAVAILABLE) {
    fprintf(stderr, "bexta-get: %s\n", text);
    return kExitFailed;
  }
  char host[256], why[512];
  int port = 80;
  const char *proxy = s->opt->proxy;
  bg_split_host(proxy ? proxy : s->opt->url, host, sizeof host, &port);
  bg_diagnose(host, port, proxy != NULL, why, sizeof why);
  fprintf(stderr, "bexta-get: %s\n", why);
  return kExitFailed;
}

static int run(const bg_options *opt) {
  bg_session s = {NULL, NULL, stdout, opt};
  s.ctx = bextari_initialize();
  if (!s.ctx) {
    fprintf(stderr, "bexta-get: the library could not start\n");
    return kExitFailed;
  }
  int result = kExitOk;
  s.req = bextacr_create_request(s.ctx, opt->url);
  if (!s.req) {
    fprintf(stderr, "bexta-get: %s is not an http:// or https:// URL\n", opt->url);
    result = kExitUsage;
  } else if (!configure(&s)) {
    fprintf(stderr, "bexta-get: the request could not be set up\n");
    result = kExitUsage;
  } else if (opt->output && !(s.out = fopen(opt->output, "wb"))) {
    fprintf(stderr, "bexta-get: cannot open %s for writing\n", opt->output);
    result = kExitOutput;
  } else {
    result = report(&s, exchange(&s));
    if (s.out != stdout && fclose(s.out) != 0) result = kExitOutput;
  }
  bextadr_destroy_request(s.ctx, s.req);
  bexta_rtctx *rt = s.ctx->rtctx;
  bextaclf_cleanf(rt, s.ctx);
  bextarc_cleanup(&rt);
  return result;
}

int main(int argc, char **argv) {
  bg_options opt;
  if (bg_parse_options(argc, argv, &opt)) return kExitUsage;
  if (opt.help) {
    bg_usage(stdout);
    return kExitOk;
  }
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  return run(&opt);
}
