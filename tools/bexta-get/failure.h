/* One-line messages for failed exchanges, from the reason the library gives. */
#ifndef BEXTA_GET_FAILURE_H
#define BEXTA_GET_FAILURE_H

#include <stddef.h>
#include <stdint.h>

#include "bexta.h"
#include "route.h"

typedef struct bg_failure {
  const bg_route *route;      /* the peer of the connection */
  int32_t connect_timeout_ms; /* -1: not set */
  int32_t read_timeout_ms;
  uint64_t kept;   /* body bytes written before the failure */
  uint64_t length; /* the announced length; 0 when none */
} bg_failure;

/* What happened in the last failed call of the context, in a line without
 * the "bexta-get: " prefix; 1 when the line already tells the bytes kept. */
int bg_describe_failure(bexta_ctx *ctx, const bg_failure *f, char *out, size_t size);

#endif
