/* Setting a request up from the command line: method, credentials, the
 * headers bexta-get sends, form data, proxy settings and time-outs. */
#ifndef BEXTA_GET_SETUP_H
#define BEXTA_GET_SETUP_H

#include "bexta.h"
#include "options.h"
#include "url.h"

/* 1, or 0 with a message. With -v, the header lines set go to standard error. */
int bg_setup_request(bexta_ctx *ctx, bexta_request *req, const bg_options *opt, const bg_url *url);

#endif
