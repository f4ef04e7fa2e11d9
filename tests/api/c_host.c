/* A host program written in plain C99 against the public header alone: it
 * walks the life of a client context, entry arrays, a request handle and the
 * proxy settings the way a C host does, reading the records the header gives
 * it directly. Built into test_api (driven by c_host_test.cpp) and, with
 * BEXTA_C_HOST_MAIN, as a program of its own linked by the C compiler. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "bexta.h"

/* The host reads and writes these records directly, so on 32-bit Windows the
 * position of every field is part of the interface, not only the size. */
#if defined(_WIN32) && !defined(_WIN64)
#define HOST_LAYOUT(name, cond) typedef char host_layout_##name[(cond) ? 1 : -1]
HOST_LAYOUT(ctx_rtctx, offsetof(bexta_ctx, rtctx) == 0);
HOST_LAYOUT(ctx_reserved1, offsetof(bexta_ctx, reserved1) == 4);
HOST_LAYOUT(ctx_proxy_host, offsetof(bexta_ctx, proxy_host) == 8);
HOST_LAYOUT(ctx_no_proxy, offsetof(bexta_ctx, no_proxy) == 12);
HOST_LAYOUT(ctx_proxy_port, offsetof(bexta_ctx, proxy_port) == 16);
HOST_LAYOUT(ctx_owned_extra, offsetof(bexta_ctx, owned_extra) == 20);
HOST_LAYOUT(ctx_dispatch, offsetof(bexta_ctx, dispatch) == 24);
HOST_LAYOUT(ctx_fetch_more, offsetof(bexta_ctx, fetch_more) == 28);
HOST_LAYOUT(ctx_cookie_domains, offsetof(bexta_ctx, cookie_domains) == 32);
HOST_LAYOUT(ctx_reserved2, offsetof(bexta_ctx, reserved2) == 36);
HOST_LAYOUT(ctx_size, sizeof(bexta_ctx) == 40);
HOST_LAYOUT(entry_name, offsetof(bexen_entry, name) == 0);
HOST_LAYOUT(entry_name_len, offsetof(bexen_entry, name_len) == 4);
HOST_LAYOUT(entry_value, offsetof(bexen_entry, value) == 8);
HOST_LAYOUT(entry_value_len, offsetof(bexen_entry, value_len) == 12);
HOST_LAYOUT(entry_flags, offsetof(bexen_entry, flags) == 16);
HOST_LAYOUT(cursor_bucket, offsetof(bexen_cursor, bucket) == 0);
HOST_LAYOUT(cursor_node, offsetof(bexen_cursor, node) == 4);
#endif

int c_host_run(char *report, size_t report_size);

/* Failed checks are counted and described in the caller's report buffer; the
 * run goes on where it safely can, so one report shows every broken check. */
typedef struct host_log {
  char *text;
  size_t size;
  size_t used;
  int failures;
} host_log;

static void host_fail(host_log *log, int line, const char *what) {
  int n;
  log->failures++;
  if (log->used + 1 >= log->size) return;
  n = snprintf(log->text + log->used, log->size - log->used, "c_host.c:%d: failed: %s\n", line,
               what);
  if (n > 0) log->used += (size_t)n < log->size - log->used ? (size_t)n : log->size - log->used - 1;
}

#define CHECK(cond)                               \
  do {                                            \
    if (!(cond)) host_fail(log, __LINE__, #cond); \
  } while (0)
/* For a result the rest of a step depends on: stop the step when it fails. */
#define REQUIRE(cond)                  \
  do {                                 \
    if (!(cond)) {                     \
      host_fail(log, __LINE__, #cond); \
      goto done;                       \
    }                                  \
  } while (0)

static int text_is(const char *got, const char *want) {
  return got != NULL && strcmp(got, want) == 0;
}

static int entry_is(const bexen_entry *e, const char *name, const char *value, uint16_t flags) {
  return e != NULL && text_is(e->name, name) && e->name_len == (int32_t)strlen(name) &&
         text_is(e->value, value) && e->value_len == (int32_t)strlen(value) && e->flags == flags;
}

static void host_fresh_context(host_log *log, bexta_ctx *ctx) {
  CHECK(ctx->rtctx != NULL);
  CHECK(ctx->reserved1 == 0);
  CHECK(ctx->proxy_host == NULL);
  CHECK(ctx->no_proxy == NULL);
  CHECK(ctx->proxy_port == 0);
  CHECK(ctx->owned_extra == NULL);
  CHECK(ctx->dispatch == NULL);
  CHECK(ctx->fetch_more == NULL);
  CHECK(ctx->cookie_domains == NULL);
  CHECK(ctx->reserved2 == 0);
}

/* Build an array, walk it with a cursor of our own, free it. */
static void host_entry_arrays(host_log *log, bexta_ctx *ctx) {
  bexen_cursor cursor;
  bexen_entryarr *arr;

  memset(&cursor, 0, sizeof cursor);
  arr = bexence_create_entryarr(ctx->rtctx);
  REQUIRE(arr != NULL);
  CHECK(bexenfr_first(arr, &cursor) == NULL);

  CHECK(bexenae_add_entry(arr, "Host", -1, "example.com", -1, 7) == 0);
  CHECK(bexenae_add_entry(arr, "Content-Length", -1, "0", -1, 0) == 0);
  CHECK(bexenae_add_entry(arr, "Location", -1, "", 0, 0) == 0);
  /* Explicit lengths take only that much of each text. */
  CHECK(bexenae_add_entry(arr, "Accept-Language", 6, "text/html", 4, 0xFFFF) == 0);

  /* The walk follows the table's buckets, not the order of adding. */
  CHECK(entry_is(bexenfr_first(arr, &cursor), "Content-Length", "0", 0));
  CHECK(entry_is(bexennx_next(arr, &cursor), "Host", "example.com", 7));
  CHECK(entry_is(bexennx_next(arr, &cursor), "Location", "", 0));
  CHECK(entry_is(bexennx_next(arr, &cursor), "Accept", "text", 0xFFFF));
  CHECK(bexennx_next(arr, &cursor) == NULL);

  CHECK(bexenfe_free_entryarr(arr) == 0);

done:
  /* Missing arrays are refused without touching anything. */
  CHECK(bexenae_add_entry(NULL, "a", -1, "b", -1, 0) == -1);
  CHECK(bexenfe_free_entryarr(NULL) == -1);
  CHECK(bexenfr_first(NULL, &cursor) == NULL);
  CHECK(bexennx_next(NULL, &cursor) == NULL);
}

static void host_request(host_log *log, bexta_ctx *ctx) {
  bexen_entryarr *headers = NULL;
  bexen_entryarr *form = NULL;
  bexen_entryarr *parsed = NULL;
  bexta_request *req = NULL;

  CHECK(bextacr_create_request(ctx, NULL) == NULL);
  CHECK(bextacr_create_request(ctx, " \t\n") == NULL);
  CHECK(bextacr_create_request(ctx, "ftp://example.com/file") == NULL);
  CHECK(bextacr_create_request(ctx, "/relative/path") == NULL);

  req = bextacr_create_request(ctx, " \tHTTP://Example.COM:8080/a/b?c=d:e");
  REQUIRE(req != NULL);

  /* Nothing has been exchanged yet. */
  CHECK(text_is(bextagi_get_info(ctx, req, BEXTA_INFO_STATUS), ""));
  CHECK(text_is(bextagi_get_info(ctx, req, BEXTA_INFO_VERSION), ""));
  CHECK(bextagi_get_info(ctx, req, BEXTA_INFO_REASON) == NULL);
  CHECK(bextagi_get_info(ctx, req, BEXTA_INFO_REALM) == NULL);
  CHECK(bextagi_get_info(ctx, req, 4) == NULL);
  parsed = (bexen_entryarr *)ctx; /* any non-null value: it must be overwritten */
  CHECK(bextagph_get_parsed_header(ctx, req, &parsed) == 1);
  CHECK(parsed == NULL);
  CHECK(bextagph_get_parsed_header(ctx, req, NULL) == 0);
  CHECK(bextaghv_get_header_val(ctx, req, "Host") == NULL);
  CHECK(bextaghv_get_header_val(ctx, req, NULL) == NULL);

  CHECK(bextasm_set_method(ctx, req, BEXTA_METHOD_POST) == 1);
  CHECK(bextasm_set_method(ctx, req, -1) == 0);
  CHECK(bextasm_set_method(ctx, req, 7) == 0);
  CHECK(bextasm_set_method(ctx, req, BEXTA_METHOD_TRACE) == 1);

  CHECK(bextasai_set_auth_info(ctx, req, "user", "secret") == 1);
  CHECK(bextasai_set_auth_info(ctx, req, "user", NULL) == 0);
  CHECK(bextasai_set_auth_info(ctx, req, NULL, "secret") == 0);
  CHECK(bextasai_set_auth_info(ctx, req, "", "") == 1);

  /* The request keeps copies: the host frees its arrays right away. */
  headers = bexence_create_entryarr(ctx->rtctx);
  REQUIRE(headers != NULL);
  CHECK(bexenae_add_entry(headers, "X-Trace", -1, "on", -1, 0) == 0);
  CHECK(bexenae_add_entry(headers, "Accept", -1, "*/*", -1, 0) == 0);
  CHECK(bextash_set_headers(ctx, req, headers) == 1);
  CHECK(bexenfe_free_entryarr(headers) == 0);
  headers = NULL;
  CHECK(bextash_set_headers(ctx, req, NULL) == 1);

  form = bexence_create_entryarr(ctx->rtctx);
  REQUIRE(form != NULL);
  CHECK(bexenae_add_entry(form, "q", -1, "a b&c=d", -1, 0) == 0);
  CHECK(bexenae_add_entry(form, "empty", -1, "", 0, 0) == 0);
  CHECK(bextasp_set_postdata(ctx, req, form) == 1);
  CHECK(bexenfe_free_entryarr(form) == 0);
  form = NULL;
  CHECK(bextasp_set_postdata(ctx, req, NULL) == 1);

  CHECK(bextadr_destroy_request(ctx, req) == 1);
  req = NULL;

  /* A handle that is made and dropped at once. */
  req = bextacr_create_request(ctx, "http://localhost");
  CHECK(req != NULL);
  CHECK(bextadr_destroy_request(ctx, req) == 1);
  req = NULL;

done:
  if (headers != NULL) bexenfe_free_entryarr(headers);
  if (form != NULL) bexenfe_free_entryarr(form);
  if (req != NULL) bextadr_destroy_request(ctx, req);
  CHECK(bextadr_destroy_request(ctx, NULL) == 1);
}

/* A body source as a C host writes one: it hands out its text once. */
typedef struct host_source {
  const char *text;
  int32_t given;
} host_source;

static int32_t BEXTA_CALL host_give(void *user, char *buffer, int32_t room) {
  host_source *src = (host_source *)user;
  int32_t left = (int32_t)strlen(src->text) - src->given;
  int32_t n = left < room ? left : room;
  if (buffer == NULL) {
    src->given = 0;
    return 0;
  }
  memcpy(buffer, src->text + src->given, (size_t)n);
  src->given += n;
  return n;
}

/* An option, a value, and whether the context takes it. */
typedef struct host_option {
  int32_t option;
  int32_t value;
  bexta_status taken;
} host_option;

/* Bodies, method names and the options that go with them, from C. */
static void host_body(host_log *log, bexta_ctx *ctx) {
  static const char json[] = "{\"a\":1}";
  /* The switches and limits a host sets from C, each left at its default. */
  static const host_option options[] = {
      {BEXTA_OPT_KEEP_ALIVE, 1, 1},        {BEXTA_OPT_KEEP_ALIVE, 2, 0},
      {BEXTA_OPT_KEEP_ALIVE, 0, 1},        {BEXTA_OPT_DECODE_CONTENT, 1, 1},
      {BEXTA_OPT_DECODE_CONTENT, -1, 0},   {BEXTA_OPT_DECODE_CONTENT, 0, 1},
      {BEXTA_OPT_AUTH_ON_CHALLENGE, 1, 1}, {BEXTA_OPT_AUTH_ON_CHALLENGE, 2, 0},
      {BEXTA_OPT_AUTH_ON_CHALLENGE, 0, 1}, {BEXTA_OPT_TOTAL_TIMEOUT_MS, 500, 1},
      {BEXTA_OPT_TOTAL_TIMEOUT_MS, -1, 0}, {BEXTA_OPT_TOTAL_TIMEOUT_MS, 0, 1}};
  size_t i;
  host_source src = {"streamed", 0};
  bexta_body_source source = host_give;
  bexta_request *req = bextacr_create_request(ctx, "http://localhost/api");
  REQUIRE(req != NULL);

  CHECK(bextasb_set_body(ctx, req, json, (int32_t)(sizeof json - 1)) == 1);
  CHECK(bextasb_set_body(ctx, req, NULL, 1) == 0);
  CHECK(bextasb_set_body(ctx, req, json, -1) == 0);
  CHECK(bextasb_set_body(ctx, req, NULL, 0) == 1);
  CHECK(bextasbs_set_body_source(ctx, req, source, &src, 8) == 1);
  CHECK(bextasbs_set_body_source(ctx, req, source, &src, -1) == 1);
  CHECK(bextasbs_set_body_source(ctx, req, NULL, &src, -1) == 0);
  CHECK(bextasbs_set_body_source(ctx, req, source, &src, -2) == 0);
  CHECK(bextale_last_error(ctx, NULL) == BEXTA_E_BAD_ARGUMENT);

  CHECK(bextasmn_set_method_name(ctx, req, "PROPFIND") == 1);
  CHECK(bextasmn_set_method_name(ctx, req, "TWO WORDS") == 0);
  CHECK(bextasmn_set_method_name(ctx, req, "") == 0);
  CHECK(bextasm_set_method(ctx, req, BEXTA_METHOD_PUT) == 1);

  CHECK(bextagi_get_info(ctx, req, BEXTA_INFO_URL) == NULL);
  CHECK(bextagi_get_info(ctx, req, BEXTA_INFO_PEER) == NULL);
  CHECK(bextagi_get_info(ctx, req, BEXTA_INFO_REDIRECTS) == NULL);
  CHECK(bextagi_get_info(ctx, req, BEXTA_INFO_PEER_ADDRESS) == NULL);
  CHECK(bextaso_set_option(ctx, BEXTA_OPT_MAX_REDIRECTS, 21) == 0);
  CHECK(bextaso_set_option(ctx, BEXTA_OPT_MAX_REDIRECTS, 0) == 1);
  CHECK(bextaso_set_option(ctx, BEXTA_OPT_MAX_REDIRECTS, 20) == 1);
  CHECK(bextaso_set_option(ctx, BEXTA_OPT_REDIRECTS, BEXTA_REDIRECTS_BROWSER) == 1);
  CHECK(bextaso_set_option(ctx, BEXTA_OPT_REDIRECTS, BEXTA_REDIRECTS_NONE + 1) == 0);
  CHECK(bextaso_set_option(ctx, BEXTA_OPT_PIECES_AS_ARRIVED, 1) == 1);
  CHECK(bextaso_set_option(ctx, BEXTA_OPT_REDIRECTS, BEXTA_REDIRECTS_SPECIFIED) == 1);
  CHECK(bextaso_set_option(ctx, BEXTA_OPT_PIECES_AS_ARRIVED, 0) == 1);
  for (i = 0; i < sizeof options / sizeof options[0]; ++i)
    CHECK(bextaso_set_option(ctx, options[i].option, options[i].value) == options[i].taken);

  /* The library never called the source: nothing was sent. */
  CHECK(src.given == 0);
  CHECK(bextadr_destroy_request(ctx, req) == 1);
done:
  return;
}

/* The library writes the proxy settings into the record the host can read. */
static void host_proxy(host_log *log, bexta_ctx *ctx) {
  CHECK(bextasp_set_proxy(ctx, NULL) == 0);
  CHECK(bextasp_set_proxy(ctx, "") == 0);
  CHECK(ctx->proxy_host == NULL);

  CHECK(bextasp_set_proxy(ctx, "http://proxy.example:3128/ignored") == 1);
  CHECK(text_is(ctx->proxy_host, "proxy.example"));
  CHECK(ctx->proxy_port == 3128);
  CHECK(bextasp_set_proxy(ctx, "cache.example") == 1);
  CHECK(text_is(ctx->proxy_host, "cache.example"));
  CHECK(ctx->proxy_port == 80);

  CHECK(bextasnp_set_no_proxy(ctx, NULL) == 0);
  CHECK(ctx->no_proxy == NULL);
  CHECK(bextasnp_set_no_proxy(ctx, "  localhost, .example.com:81") == 1);
  CHECK(text_is(ctx->no_proxy, "localhost, .example.com:81"));
}

int c_host_run(char *report, size_t report_size) {
  host_log state;
  host_log *log = &state;
  bexta_ctx *ctx = NULL;
  bexta_ctx *second = NULL;
  bexta_rtctx *rt = NULL;
  bexta_rtctx *no_rt = NULL;

  state.text = report;
  state.size = report_size;
  state.used = 0;
  state.failures = 0;
  if (report_size > 0) report[0] = '\0';

  ctx = bextari_initialize();
  REQUIRE(ctx != NULL);
  host_fresh_context(log, ctx);

  /* Every context has a runtime context of its own. */
  second = bextari_initialize();
  CHECK(second != NULL);
  if (second != NULL) {
    host_fresh_context(log, second);
    CHECK(second->rtctx != ctx->rtctx);
    rt = second->rtctx;
    bextaclf_cleanf(rt, second);
    CHECK(bextarc_cleanup(&rt) == 0);
  }

  host_entry_arrays(log, ctx);
  host_request(log, ctx);
  host_body(log, ctx);
  host_proxy(log, ctx);

  /* The documented order: the context first, then its runtime context. */
  rt = ctx->rtctx;
  bextaclf_cleanf(rt, ctx);
  ctx = NULL;
  CHECK(bextarc_cleanup(&rt) == 0);
  CHECK(bextarc_cleanup(&no_rt) == 0);

done:
  return state.failures;
}

#ifdef BEXTA_C_HOST_MAIN
int main(void) {
  static char report[8192];
  int failures = c_host_run(report, sizeof report);
  if (failures != 0) {
    fputs(report, stderr);
    fprintf(stderr, "c_host: %d check(s) failed\n", failures);
    return 1;
  }
  puts("c_host: all checks passed");
  return 0;
}
#endif
