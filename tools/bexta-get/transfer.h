/* One URL of the command line from start to end: its request set up, the
 * exchange, -f's and -C -'s decisions on the status, the retries, and what
 * -w and the exit status are made of. */
#ifndef BEXTA_GET_TRANSFER_H
#define BEXTA_GET_TRANSFER_H

#include "bexta.h"
#include "options.h"
#include "writeout.h"

/* output is null (standard output), a file name or bg_remote_name. Fills the
 * report (exit_code 0 after a success); failures are told on standard error. */
void bg_run_url(bexta_ctx *ctx, const bg_options *opt, const char *url, const char *output,
                bg_report *report);

#endif
