/* bexta-get: fetch http:// and https:// URLs with the bexta library, from the
 * command line, with curl's spellings and exit statuses. It uses the
 * library's public interface only. */
#include <stdio.h>

#include "bexta.h"
#include "exit_code.h"
#include "options.h"
#include "platform.h"
#include "setup.h"
#include "transfer.h"
#include "writeout.h"

/* Every URL in turn in one client context (its cookies and settings shared);
 * the exit status of the first that failed. */
static int run_all(bexta_ctx *ctx, const bg_options *opt) {
  int status = kExitOk;
  for (int i = 0; i < opt->urls.count; ++i) {
    const char *output = i < opt->outputs.count ? opt->outputs.items[i] : NULL;
    bg_report report;
    bg_run_url(ctx, opt, opt->urls.items[i], output, &report);
    if (opt->write_out) bg_write_out(opt->write_out, &report, stdout);
    if (status == kExitOk) status = report.exit_code;
    bg_report_free(&report);
  }
  return status;
}

static int run(const bg_options *opt) {
  bexta_ctx *ctx = bextari_initialize();
  if (!ctx) {
    fprintf(stderr, "bexta-get: the library could not start\n");
    return kExitUsage;
  }
  bexta_rtctx *rt = ctx->rtctx;
  int status = bg_setup_context(ctx, opt) ? run_all(ctx, opt) : kExitUsage;
  bextaclf_cleanf(rt, ctx);
  bextarc_cleanup(&rt);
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
