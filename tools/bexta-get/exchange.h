/* The exchange itself: the request goes out, the body is written as it
 * arrives, with the head first for -i, the progress bar and -v's report of
 * the response. */
#ifndef BEXTA_GET_EXCHANGE_H
#define BEXTA_GET_EXCHANGE_H

#include <stdint.h>

#include "bexta.h"
#include "options.h"
#include "output.h"

typedef struct bg_transfer {
  bexta_ctx *ctx;
  bexta_request *req;
  const bg_options *opt;
  bg_output *out;
  uint64_t length;     /* the announced Content-Length; 0 when none */
  uint64_t body_bytes; /* written so far */
} bg_transfer;

/* Runs the exchange to its end or its first failure; the last exchange code
 * of the library (the output's failed flag tells a failed write apart). */
bexta_status bg_run_transfer(bg_transfer *t);

#endif
