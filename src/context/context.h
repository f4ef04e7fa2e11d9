// The client context's own module: creating and releasing it
// (client_context.cpp) and the options its exchanges follow
// (context_options.cpp); this is what tests and other modules may call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "request/request.h"
#include "runtime/runtime.h"

// Releases the state kept for a client context in its runtime context (the
// TLS provider, the proxy for secure URLs); safe to call more than once.
void release_context_state(bexta_rtctx *rt);

// The longest wait, in milliseconds, for a connection to one address; 0 for
// no limit (set through bextaso_set_option). Within a call with a total
// time-out, never past its end.
int32_t connect_timeout_of(const bexta_ctx *ctx);
// The longest wait, in milliseconds, for a send or receive to move; 0 for no
// limit; never past the end of the call either.
int32_t io_timeout_of(const bexta_ctx *ctx);
// The same limit for a series of socket calls that one step makes (a TLS
// handshake, a record read byte by byte): each waits within what is left.
plat_wait_limit io_wait_limit_of(const bexta_ctx *ctx);
// Which redirects the exchanges follow (BEXTA_REDIRECTS_*).
int32_t redirects_of(const bexta_ctx *ctx);
// Whether a piece is handed out as soon as some of its bytes have arrived.
bool pieces_as_arrived(const bexta_ctx *ctx);
// True when gzip and deflate bodies are asked for and decoded.
bool decodes_content(const bexta_ctx *ctx);
// Whether the context sends credentials only in answer to a challenge
// (BEXTA_OPT_AUTH_ON_CHALLENGE): Basic ones then wait for a 401 too.
bool credentials_on_challenge_only(const bexta_ctx *ctx);

// The total time-out of one exchange call: the clock starts when the call
// does and stops when it returns.
void start_call_clock(bexta_ctx *ctx);
void stop_call_clock(bexta_ctx *ctx);
// Whether the running call has used up its time.
bool call_time_over(const bexta_ctx *ctx);
// The reason of a wait that ran out: BEXTA_E_CALL_TIMEOUT once the call has
// used up its time, else the wait's own reason.
int32_t timeout_reason(const bexta_ctx *ctx, int32_t reason);
// Whether connections go back to the context's pool after a clean end.
bool keep_alive_of(const bexta_ctx *ctx);
// The most redirects one call follows (BEXTA_OPT_MAX_REDIRECTS), at most and
// by default kMostRedirects.
constexpr int32_t kMostRedirects = 20;
int32_t max_redirects_of(const bexta_ctx *ctx);

// The pool of idle kept-alive connections (connection_pool.cpp). A route
// names what a connection serves: scheme, host, port and proxy, as one text
// (hosts in lower case) compared byte for byte.
constexpr size_t kRouteRoom = 544;
// The most idle connections a context keeps; the oldest closes first.
constexpr uint32_t kPoolIdleLimit = 8;
// An idle connection older than this is closed instead of reused: servers
// close theirs after a while, often without a word.
constexpr int64_t kPoolIdleAgeMs = 30000;
// Moves the connection (socket and TLS session; nothing pending) into the
// pool under route: true, and conn has no connection then. False when it
// cannot be kept (a route too long, no memory): the caller closes it. Bytes
// that arrive on it later are seen when it is taken.
bool pool_put(bexta_rtctx *rt, const char *route, request_connection *conn);
// Moves the newest idle connection of route into conn, which has none:
// true when there was one fit for reuse (the others of the route found too
// old or no longer quiet are closed on the way).
bool pool_take(bexta_rtctx *rt, const char *route, request_connection *conn);
uint32_t pool_idle_count(const bexta_rtctx *rt);
// Closes every idle connection and releases the pool.
void release_pool(bexta_rtctx *rt);
