// The client context's own module: its three exports live in
// client_context.cpp; this is what tests and other modules may call.
#pragma once

#include "runtime/runtime.h"

// Releases the state kept for a client context in its runtime context (the
// TLS provider, the proxy for secure URLs); safe to call more than once.
void release_context_state(bexta_rtctx *rt);
