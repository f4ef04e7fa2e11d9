/* Setting a request up from the command line; see setup.h. */
#include "setup.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

/* The User-Agent, then each -H in order: "Name: value" adds a line (replacing
 * bexta-get's own line of that name), "Name:" drops every line of that name. */
static int collect_headers(const bg_options *opt, bg_header *list) {
  static const char kAgent[] = "User-Agent";
  int count = 0;
  list[count++] = (bg_header){kAgent, sizeof kAgent - 1,
                              opt->user_agent ? opt->user_agent : "bexta-get/" BG_VERSION, 1};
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

static int set_headers(bexta_ctx *ctx, bexta_request *req, const bg_options *opt) {
  bg_header *list = malloc(((size_t)opt->headers.count + 1) * sizeof *list);
  bexen_entryarr *arr = list ? bexence_create_entryarr(ctx->rtctx) : NULL;
  int count = list ? collect_headers(opt, list) : 0;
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

static int set_form(bexta_ctx *ctx, bexta_request *req, const bg_list *fields) {
  if (!fields->count) return 1;
  bexen_entryarr *arr = bexence_create_entryarr(ctx->rtctx);
  int ok = arr != NULL;
  for (int i = 0; ok && i < fields->count; ++i) {
    const char *text = fields->items[i];
    const char *equals = strchr(text, '=');
    int32_t name_length = equals ? (int32_t)(equals - text) : (int32_t)strlen(text);
    ok = bexenae_add_entry(arr, text, name_length, equals ? equals + 1 : "", -1, 0) == 0;
  }
  if (ok) ok = bextasp_set_postdata(ctx, req, arr) != 0;
  if (arr) bexenfe_free_entryarr(arr);
  if (!ok) fprintf(stderr, "bexta-get: the form data could not be set (a field too long?)\n");
  return ok;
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

int bg_setup_request(bexta_ctx *ctx, bexta_request *req, const bg_options *opt, const bg_url *url) {
  if (!bextasm_set_method(ctx, req, opt->method)) {
    fprintf(stderr, "bexta-get: the method could not be set\n");
    return 0;
  }
  if (!set_credentials(ctx, req, opt, url)) {
    fprintf(stderr, "bexta-get: the credentials could not be set\n");
    return 0;
  }
  if (!set_headers(ctx, req, opt) || !set_form(ctx, req, &opt->fields)) return 0;
  if ((opt->proxy && !bextasp_set_proxy(ctx, opt->proxy)) ||
      (opt->no_proxy && !bextasnp_set_no_proxy(ctx, opt->no_proxy))) {
    fprintf(stderr, "bexta-get: the proxy settings could not be set\n");
    return 0;
  }
  if (!set_timeouts(ctx, opt)) {
    fprintf(stderr, "bexta-get: the library refused the time-outs\n");
    return 0;
  }
  return 1;
}
