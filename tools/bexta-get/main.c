/* bexta-get: fetch an http:// or https:// URL with the bexta library, from the command
 * line. It uses the library's public interface only. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bexta.h"
#include "exchange.h"
#include "failure.h"
#include "options.h"
#include "output.h"
#include "platform.h"
#include "route.h"
#include "setup.h"
#include "url.h"

enum { kExitOk = 0, kExitUsage = 1, kExitFailed = 2, kExitAuth = 3, kExitOutput = 4 };

static void say_plan(const bg_options *opt, const bg_url *url, const bg_route *route) {
  fprintf(stderr, "* URL %s\n* method %s\n* %s\n", url->plain, bg_method_name(opt->method),
          route->why);
  if (url->user) fprintf(stderr, "* credentials of user %s from the URL\n", url->user);
  if (opt->whole)
    fprintf(stderr, "* body read whole\n");
  else
    fprintf(stderr, "* body in pieces of %ld bytes\n", (long)opt->piece);
}

static int report_failure(const bg_transfer *t, const bg_route *route) {
  char why[512];
  int told_kept = bg_describe_failure(t, route, why, sizeof why);
  if (t->out->path && t->body_bytes && !told_kept)
    fprintf(stderr, "bexta-get: %s; the %llu bytes received are kept in %s\n", why,
            (unsigned long long)t->body_bytes, t->out->path);
  else
    fprintf(stderr, "bexta-get: %s\n", why);
  return kExitFailed;
}

static int report_auth(bg_transfer *t) {
  const char *realm = bextagi_get_info(t->ctx, t->req, BEXTA_INFO_REALM);
  if (realm)
    fprintf(stderr, "bexta-get: authentication required (realm \"%s\")\n", realm);
  else
    fprintf(stderr, "bexta-get: authentication required\n");
  return kExitAuth;
}

static int fetch(bexta_ctx *ctx, bexta_request *req, const bg_options *opt, const bg_route *route) {
  bg_output out;
  bg_output_init(&out, opt->output);
  bg_transfer t = {ctx, req, opt, &out, 0, 0};
  bexta_status code = bg_run_transfer(&t);
  if (out.failed) {
    bg_output_abandon(&out);
    return kExitOutput;
  }
  if (code == BEXTA_COMPLETE) return bg_output_finish(&out) ? kExitOk : kExitOutput;
  bg_output_abandon(&out);
  return code == BEXTA_AUTH_REQUIRED ? report_auth(&t) : report_failure(&t, route);
}

static int run_request(bexta_ctx *ctx, const bg_options *opt, const bg_url *url,
                       const bg_route *route) {
  if (opt->verbose) say_plan(opt, url, route);
  bexta_request *req = bextacr_create_request(ctx, url->plain);
  if (!req) {
    const char *why = NULL;
    bextale_last_error(ctx, &why);
    fprintf(stderr, "bexta-get: the library refused the URL %s (%s)\n", url->plain,
            why ? why : "no reason given");
    return kExitUsage;
  }
  int status = bg_setup_request(ctx, req, opt, url) ? fetch(ctx, req, opt, route) : kExitUsage;
  bextadr_destroy_request(ctx, req);
  return status;
}

static int run(const bg_options *opt) {
  bg_url url;
  bg_route route;
  if (bg_check_url(opt->url, &url) || bg_decide_route(&url, opt->proxy, opt->no_proxy, &route)) {
    bg_free_url(&url);
    return kExitUsage;
  }
  int status = kExitFailed;
  bexta_ctx *ctx = bextari_initialize();
  if (ctx) {
    bexta_rtctx *rt = ctx->rtctx;
    status = run_request(ctx, opt, &url, &route);
    bextaclf_cleanf(rt, ctx);
    bextarc_cleanup(&rt);
  } else {
    fprintf(stderr, "bexta-get: the library could not start\n");
  }
  bg_free_url(&url);
  return status;
}

int main(int argc, char **argv) {
  bg_options opt;
  bg_prepare_output();
  int status = kExitUsage;
  if (bg_parse_options(argc, argv, &opt) == 0) {
    if (opt.help)
      bg_help(stdout);
    else if (opt.version)
      bg_version(stdout);
    status = opt.help || opt.version ? kExitOk : run(&opt);
  }
  bg_free_options(&opt);
  return status;
}
