/* Setting a request up from the command line: method, credentials, the
 * headers bexta-get sends, form data, proxy settings and time-outs. */
#ifndef BEXTA_GET_SETUP_H
#define BEXTA_GET_SETUP_H

#include <stdint.h>

#include "bexta.h"
#include "options.h"
#include "upload.h"
#include "url.h"

/* The settings of the client context, shared by every URL: proxy, time-outs,
 * trusted certificates. 1, or 0 with a message. */
int bg_setup_context(bexta_ctx *ctx, const bg_options *opt);
/* The most redirects one transfer follows: --max-redirs, where curl's -1 (no
 * limit) and anything above the library's most, 20, are 20. */
int32_t bg_redirect_limit(const bg_options *opt);
/* 1, or 0 with a message. With -v, the header lines set go to standard
 * error. resume_from > 0 asks for the body from that byte on; upload (or
 * null) is -T's file. */
int bg_setup_request(bexta_ctx *ctx, bexta_request *req, const bg_options *opt, const bg_url *url,
                     uint64_t resume_from, bg_upload *upload);

#endif
