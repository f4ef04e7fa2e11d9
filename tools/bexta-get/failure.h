/* One-line messages for failed exchanges, from the reason the library gives. */
#ifndef BEXTA_GET_FAILURE_H
#define BEXTA_GET_FAILURE_H

#include <stddef.h>

#include "exchange.h"
#include "route.h"

/* What happened in the last failed call of the transfer's context, told with
 * route's peer, in a line without the "bexta-get: " prefix; 1 when the line
 * already tells the bytes kept. */
int bg_describe_failure(const bg_transfer *t, const bg_route *route, char *out, size_t size);

#endif
