/* Setting a request up from the command line; see setup.h. */
#include "setup.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform.h"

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
  if (opt->data.json && !opt->data_in_query) {
    list[count++] = (bg_header){kType, sizeof kType - 1, "application/json", 1};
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

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* A %-decoded copy of [text, text + length) added as a name or value. */
static int add_decoded(bexen_entryarr *arr, const char *pair, size_t length) {
  char *decoded = malloc(length + 1);
  if (!decoded) return 0;
  size_t n = 0, name_length = length;
  for (size_t i = 0; i < length; ++i) {
    if (pair[i] == '=' && name_length == length) name_length = n;
    if (pair[i] == '%' && i + 2 < length && hex_digit(pair[i + 1]) >= 0 &&
        hex_digit(pair[i + 2]) >= 0) {
      decoded[n++] = (char)(hex_digit(pair[i + 1]) * 16 + hex_digit(pair[i + 2]));
      i += 2;
    } else {
      decoded[n++] = pair[i] == '+' ? ' ' : pair[i];
    }
  }
  const char *value = name_length < n ? decoded + name_length + 1 : "";
  int32_t value_length = name_length < n ? (int32_t)(n - name_length - 1) : 0;
  int ok = bexenae_add_entry(arr, decoded, (int32_t)(name_length < n ? name_length : n), value,
                             value_length, 0) == 0;
  free(decoded);
  return ok;
}

/* The data as the library's form: its pairs, which the library encodes again. */
static int set_data(bexta_ctx *ctx, bexta_request *req, const bg_options *opt) {
  if (!opt->data.parts || opt->data_in_query) return 1;
  bexen_entryarr *arr = bexence_create_entryarr(ctx->rtctx);
  int ok = arr != NULL;
  const char *text = opt->data.body.bytes ? opt->data.body.bytes : "";
  for (const char *p = text; ok && *p;) {
    size_t length = strcspn(p, "&");
    if (length) ok = add_decoded(arr, p, length);
    p += length + (p[length] == '&');
  }
  if (ok) ok = bextasp_set_postdata(ctx, req, arr) != 0;
  if (arr) bexenfe_free_entryarr(arr);
  if (!ok) fprintf(stderr, "bexta-get: the data could not be set\n");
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

/* An item of the library's no-proxy list with an empty host part and port 0
 * covers every host on every port: curl's "*". */
static const char kEveryHost[] = ":0";

int bg_setup_context(bexta_ctx *ctx, const bg_options *opt) {
  const char *no_proxy =
      opt->no_proxy && strcmp(opt->no_proxy, "*") == 0 ? kEveryHost : opt->no_proxy;
  if ((opt->proxy && !bextasp_set_proxy(ctx, opt->proxy)) ||
      (no_proxy && !bextasnp_set_no_proxy(ctx, no_proxy))) {
    fprintf(stderr, "bexta-get: the proxy settings could not be set\n");
    return 0;
  }
  if (!set_timeouts(ctx, opt)) {
    fprintf(stderr, "bexta-get: the library refused the time-outs\n");
    return 0;
  }
  return !opt->cacert || bg_use_ca_file(opt->cacert);
}

int bg_setup_request(bexta_ctx *ctx, bexta_request *req, const bg_options *opt, const bg_url *url,
                     uint64_t resume_from) {
  if (!bextasm_set_method(ctx, req, opt->method)) {
    fprintf(stderr, "bexta-get: the method could not be set\n");
    return 0;
  }
  if (!set_credentials(ctx, req, opt, url)) {
    fprintf(stderr, "bexta-get: the credentials could not be set\n");
    return 0;
  }
  return set_headers(ctx, req, opt, resume_from) && set_data(ctx, req, opt);
}
