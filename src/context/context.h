// The client context's own module: creating and releasing it
// (client_context.cpp) and the options its exchanges follow
// (context_options.cpp); this is what tests and other modules may call.
#pragma once

#include "runtime/runtime.h"

// Releases the state kept for a client context in its runtime context (the
// TLS provider, the proxy for secure URLs); safe to call more than once.
void release_context_state(bexta_rtctx *rt);

// The longest wait, in milliseconds, for a connection to one address; 0 for
// no limit (set through bextaso_set_option).
int32_t connect_timeout_of(const bexta_ctx *ctx);
// The longest wait, in milliseconds, for a send or receive to move; 0 for no
// limit.
int32_t io_timeout_of(const bexta_ctx *ctx);
// Which redirects the exchanges follow (BEXTA_REDIRECTS_*).
int32_t redirects_of(const bexta_ctx *ctx);
// Whether a piece is handed out as soon as some of its bytes have arrived.
bool pieces_as_arrived(const bexta_ctx *ctx);
// True when gzip and deflate bodies are asked for and decoded.
bool decodes_content(const bexta_ctx *ctx);
// Whether the context sends credentials only in answer to a challenge
// (BEXTA_OPT_AUTH_ON_CHALLENGE): Basic ones then wait for a 401 too.
bool credentials_on_challenge_only(const bexta_ctx *ctx);
