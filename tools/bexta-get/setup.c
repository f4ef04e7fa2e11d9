/* Setting a request up from the command line; see setup.h. */
#include "setup.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform.h"
#include "upload.h"

typedef struct bg_header {
  const char *name;
  size_t name_length;
  const char *value;
  int from_tool; /* a header of bexta-get's own, which a -H of its name replaces */
} bg_header;

static int same_name(const bg_header *h, const char *name, size_t length) {
  return h->name_length == length && bg_text_equal_nocase(h->name, name, length);
}

/* Drops the headers of that name (all of them, or only bexta-get's own). */
static int drop_headers(bg_header *list, int count, const char *name, size_t length,
                        int only_tool) {
  int kept = 0;
  for (int i = 0; i < count; ++i)
    if (!same_name(&list[i], name, length) || (only_tool && !list[i].from_tool))
      list[kept++] = list[i];
  return kept;
}

enum { kToolHeaderMax = 4 };

/* The headers bexta-get sends of its own: the User-Agent, the Content-Type
 * of the data, a Range to resume. */
static int tool_headers(const bg_options *opt, uint64_t resume_from, char *range, size_t size,
                        bg_header *list) {
  static const char kAgent[] = "User-Agent", kType[] = "Content-Type", kAccept[] = "Accept",
                    kRange[] = "Range";
  int count = 0;
  list[count++] = (bg_header){kAgent, sizeof kAgent - 1,
                              opt->user_agent ? opt->user_agent : "bexta-get/" BG_VERSION, 1};
  if (opt->data.parts && !opt->data_in_query) {
    list[count++] =
        (bg_header){kType, sizeof kType - 1,
                    opt->data.json ? "application/json" : "application/x-www-form-urlencoded", 1};
    if (opt->data.json)
      list[count++] = (bg_header){kAccept, sizeof kAccept - 1, "application/json", 1};
  }
  if (resume_from) {
    snprintf(range, size, "bytes=%llu-", (unsigned long long)resume_from);
    list[count++] = (bg_header){kRange, sizeof kRange - 1, range, 1};
  }
  return count;
}

/* bexta-get's own headers, then each -H in order: "Name: value" adds a line
 * (replacing bexta-get's own line of that name), "Name:" drops every line of
 * that name. */
static int collect_headers(const bg_options *opt, uint64_t resume_from, char *range, size_t size,
                           bg_header *list) {
  int count = tool_headers(opt, resume_from, range, size, list);
  for (int i = 0; i < opt->headers.count; ++i) {
    const char *text = opt->headers.items[i];
    const char *colon = strchr(text, ':');
    size_t length = (size_t)(colon - text);
    const char *value = colon + 1 + strspn(colon + 1, " \t");
    count = drop_headers(list, count, text, length, *value != '\0');
    if (*value) list[count++] = (bg_header){text, length, value, 0};
  }
  return count;
}

static int set_headers(bexta_ctx *ctx, bexta_request *req, const bg_options *opt,
                       uint64_t resume_from) {
  char range[48];
  bg_header *list = malloc(((size_t)opt->headers.count + kToolHeaderMax) * sizeof *list);
  bexen_entryarr *arr = list ? bexence_create_entryarr(ctx->rtctx) : NULL;
  int count = list ? collect_headers(opt, resume_from, range, sizeof range, list) : 0;
  int ok = arr != NULL;
  for (int i = 0; ok && i < count; ++i) {
    ok = bexenae_add_entry(arr, list[i].name, (int32_t)list[i].name_length, list[i].value, -1, 0) ==
         0;
    if (opt->verbose)
      fprintf(stderr, "> %.*s: %s\n", (int)list[i].name_length, list[i].name, list[i].value);
  }
  if (ok) ok = bextash_set_headers(ctx, req, arr) != 0;
  if (arr) bexenfe_free_entryarr(arr);
  free(list);
  if (!ok) fprintf(stderr, "bexta-get: the request headers could not be set\n");
  return ok;
}

/* The data of -d and its kin as the body, or -T's file streamed. */
static int set_body(bexta_ctx *ctx, bexta_request *req, const bg_options *opt, bg_upload *upload) {
  int ok = 1;
  if (upload)
    ok = bextasbs_set_body_source(ctx, req, bg_upload_source, upload, upload->length) != 0;
  else if (opt->data.parts && !opt->data_in_query)
    ok = opt->data.body.length <= 0x7fffffff &&
         bextasb_set_body(ctx, req, opt->data.body.bytes ? opt->data.body.bytes : "",
                          (int32_t)opt->data.body.length) != 0;
  if (!ok) fprintf(stderr, "bexta-get: the request body could not be set\n");
  return ok;
}

static int set_method(bexta_ctx *ctx, bexta_request *req, const bg_options *opt) {
  if (!bextasm_set_method(ctx, req, opt->method)) {
    fprintf(stderr, "bexta-get: the method could not be set\n");
    return 0;
  }
  if (!opt->method_name || bextasmn_set_method_name(ctx, req, opt->method_name)) return 1;
  fprintf(stderr,
          "bexta-get: the method '%s' cannot be used: a name of 1 to 32 letters, digits or "
          "!#$%%&'*+-.^_`|~\n",
          opt->method_name);
  return 0;
}

static int set_credentials(bexta_ctx *ctx, bexta_request *req, const bg_options *opt,
                           const bg_url *url) {
  if (!opt->credentials) {
    if (!url->user) return 1;
    return bextasai_set_auth_info(ctx, req, url->user, url->password) != 0;
  }
  const char *colon = strchr(opt->credentials, ':');
  size_t length = (size_t)(colon - opt->credentials);
  char *user = malloc(length + 1);
  if (!user) return 0;
  memcpy(user, opt->credentials, length);
  user[length] = '\0';
  int ok = bextasai_set_auth_info(ctx, req, user, colon + 1) != 0;
  free(user);
  return ok;
}

/* Time-outs belong to the client context and apply to its later exchanges. */
static int set_timeouts(bexta_ctx *ctx, const bg_options *opt) {
  if (opt->connect_timeout_ms >= 0 &&
      !bextaso_set_option(ctx, BEXTA_OPT_CONNECT_TIMEOUT_MS, opt->connect_timeout_ms))
    return 0;
  return opt->read_timeout_ms < 0 ||
         bextaso_set_option(ctx, BEXTA_OPT_IO_TIMEOUT_MS, opt->read_timeout_ms);
}

/* An item of the library's no-proxy list with an empty host part and port 0
 * covers every host on every port: curl's "*". */
static const char kEveryHost[] = ":0";

/* The most redirects the library follows in one call. */
enum { kLibraryMostRedirects = 20 };

int32_t bg_redirect_limit(const bg_options *opt) {
  if (opt->max_redirs < 0 || opt->max_redirs > kLibraryMostRedirects) return kLibraryMostRedirects;
  return opt->max_redirs;
}

/* Redirects are followed as browsers follow them (a POST's 303 becomes a GET,
 * a 307 keeps the body), as many as --max-redirs allows: the library ends
 * the call at the one past it. Pieces are handed out as the bytes arrive, so
 * that output and the progress bar keep up with a slow server. */
static int set_exchange_options(bexta_ctx *ctx, const bg_options *opt) {
  /* Several URLs to one server go over one connection. */
  return bextaso_set_option(ctx, BEXTA_OPT_KEEP_ALIVE, 1) &&
         bextaso_set_option(ctx, BEXTA_OPT_REDIRECTS, BEXTA_REDIRECTS_BROWSER) &&
         bextaso_set_option(ctx, BEXTA_OPT_MAX_REDIRECTS, bg_redirect_limit(opt)) &&
         bextaso_set_option(ctx, BEXTA_OPT_PIECES_AS_ARRIVED, 1) &&
         (!opt->compressed || bextaso_set_option(ctx, BEXTA_OPT_DECODE_CONTENT, 1));
}

/* The proxy text with -U's credentials in it, %-encoded:
 * "http://user:password@host:port". Null when memory ran out. */
static char *proxy_with_user(const char *proxy, const char *user) {
  const char *scheme_end = strstr(proxy, "://");
  const char *host = scheme_end ? scheme_end + 3 : proxy;
  const char *colon = strchr(user, ':');
  bg_buffer text = {0};
  int failed = bg_buffer_add(&text, "http://", 7) ||
               bg_urlencode(&text, user, (size_t)(colon - user)) || bg_buffer_add(&text, ":", 1) ||
               bg_urlencode(&text, colon + 1, strlen(colon + 1)) || bg_buffer_add(&text, "@", 1) ||
               bg_buffer_add(&text, host, strlen(host));
  if (!failed) return text.bytes;
  bg_buffer_free(&text);
  return NULL;
}

static int set_proxy(bexta_ctx *ctx, const bg_options *opt) {
  if (!opt->proxy) return 1;
  if (!opt->proxy_user) return bextasp_set_proxy(ctx, opt->proxy) != 0;
  char *text = proxy_with_user(opt->proxy, opt->proxy_user);
  int ok = text && bextasp_set_proxy(ctx, text);
  free(text);
  return ok;
}

int bg_setup_context(bexta_ctx *ctx, const bg_options *opt) {
  const char *no_proxy =
      opt->no_proxy && strcmp(opt->no_proxy, "*") == 0 ? kEveryHost : opt->no_proxy;
  if (!set_proxy(ctx, opt) || (no_proxy && !bextasnp_set_no_proxy(ctx, no_proxy))) {
    fprintf(stderr, "bexta-get: the proxy settings could not be set\n");
    return 0;
  }
  if (!set_timeouts(ctx, opt) || !set_exchange_options(ctx, opt)) {
    fprintf(stderr, "bexta-get: the library refused the time-outs or exchange options\n");
    return 0;
  }
  return !opt->cacert || bg_use_ca_file(opt->cacert);
}

int bg_setup_request(bexta_ctx *ctx, bexta_request *req, const bg_options *opt, const bg_url *url,
                     uint64_t resume_from, bg_upload *upload) {
  if (!set_method(ctx, req, opt)) return 0;
  if (!set_credentials(ctx, req, opt, url)) {
    fprintf(stderr, "bexta-get: the credentials could not be set\n");
    return 0;
  }
  return set_headers(ctx, req, opt, resume_from) && set_body(ctx, req, opt, upload);
}
