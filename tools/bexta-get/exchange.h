/* One exchange: the request goes out, then (once the caller has looked at
 * the status) the head for -i and the body are written as they arrive, with
 * the progress bar and -v's report of the response. */
#ifndef BEXTA_GET_EXCHANGE_H
#define BEXTA_GET_EXCHANGE_H

#include <stdint.h>

#include "bexta.h"
#include "options.h"
#include "output.h"
#include "progress.h"

typedef struct bg_transfer {
  bexta_ctx *ctx;
  bexta_request *req;
  const bg_options *opt;
  bg_output *out;
  bg_progress *progress;
  int terminal_body;   /* the body goes to a terminal: binary bodies are refused */
  int refused_binary;  /* ... and this one was */
  int out_of_time;     /* -m ran out between two calls */
  uint64_t length;     /* the announced Content-Length; 0 when none */
  uint64_t body_bytes; /* written so far */
  bexta_status code;   /* the library's last exchange code */
  double deadline;     /* -m: when the transfer must be over; 0 none */
  char *piece;         /* the piece in hand and its length */
  int32_t piece_length;
} bg_transfer;

/* Sends the request and reads the response head with the first piece; the
 * exchange code (also in t->code). */
bexta_status bg_begin_exchange(bg_transfer *t);
/* Whether the exchange got a response to deliver: a body done or to come. */
int bg_exchange_going(bexta_status code);
/* The status of the response head read, or 0 when there was none. */
int bg_response_status(const bg_transfer *t);
/* The redirects the last call followed (0 before any request went out). */
int bg_redirects_followed(const bg_transfer *t);
/* Writes the status line and headers (-i). 1, or 0 when the output failed. */
int bg_write_head(bg_transfer *t);
/* Writes the head for -i and the body to its end or its first failure; the
 * last exchange code (the output's failed flag and refused_binary tell the
 * writer's failures apart). */
bexta_status bg_deliver_body(bg_transfer *t);

#endif
