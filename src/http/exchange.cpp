// The exchange exports: the choice between the host's routines and the
// library's engine, the engine's exchange with its repeats after redirects
// and Digest challenges, and the reading of further pieces of a body.
#include "bexut.h"
#include "context/context.h"
#include "http/http.h"
#include "proxy/proxy.h"
#include "runtime/last_error.h"

namespace {

// A connection taken from the pool that failed before the first byte of
// its response (a send error, a reset, a close) had gone stale while idle:
// the request goes again on a new connection, once (a new connection is no
// reused one). A time-out is no sign of staleness. The request text is
// composed afresh; a body source is asked to start over first, and one that
// cannot ends the call before a new connection is made.
bool went_stale(const bexta_ctx *ctx, const bexta_request *req) {
  if (!req->conn.reused || req->conn.answered) return false;
  int32_t reason = last_error_of(ctx);
  return reason == BEXTA_E_SEND || reason == BEXTA_E_RECEIVE || reason == BEXTA_E_NO_RESPONSE;
}

bool send_on_new_connection(bexta_ctx *ctx, bexta_request *req) {
  set_last_error(ctx, BEXTA_E_NONE);
  return restart_body(ctx, req) && open_connection(ctx, req, true) && send_request(ctx, req);
}

// Every request text is composed afresh, so a resend carries the new URL or
// the Digest answer. A source that cannot start over ends the resend before
// any connection is made.
bool connect_and_send(bexta_ctx *ctx, bexta_request *req) {
  if (!restart_body(ctx, req) || !open_connection(ctx, req, false)) return false;
  if (send_request(ctx, req)) return true;
  return went_stale(ctx, req) && send_on_new_connection(ctx, req);
}

// A host routine's answer as the export's: a failure it gave no reason for
// (through the library calls it made) is the routine's own.
bexta_status host_answer(bexta_ctx *ctx, bexta_status answer) {
  if (answer == BEXTA_FAILED) set_last_error_if_none(ctx, BEXTA_E_HOST_ROUTINE);
  return answer;
}

// The engine's part of one exchange call runs against the total time-out.
struct call_clock {
  explicit call_clock(bexta_ctx *c) : ctx(c) { start_call_clock(ctx); }
  ~call_clock() { stop_call_clock(ctx); }
  call_clock(const call_clock &) = delete;
  call_clock &operator=(const call_clock &) = delete;
  bexta_ctx *ctx;
};

void clear_out(char **body_out, int32_t *length_out) {
  *body_out = nullptr;
  *length_out = 0;
}

// The exchange is over: the connection closes.
bexta_status end_exchange(bexta_request *req, bexta_status code) {
  req->resp.more_data = 0;
  close_connection(req);
  return code;
}

// The export's code for a body read. A full piece keeps the connection open
// for the next one, a complete body may leave it to the next request; after
// a failed allocation nothing more is done.
bexta_status end_read(bexta_ctx *ctx, bexta_request *req, body_result result) {
  switch (result) {
    case body_result::kNoMemory:
      return BEXTA_FAILED;
    case body_result::kMoreData:
      req->resp.more_data = 1;
      return BEXTA_MORE_DATA;
    case body_result::kComplete:
      req->resp.more_data = 0;
      finish_connection(ctx, req);
      return BEXTA_COMPLETE;
    case body_result::kFailed:
      break;
  }
  return end_exchange(req, BEXTA_FAILED);
}

}  // namespace

bexta_status run_exchange(bexta_ctx *ctx, bexta_request *req, char **body_out, int32_t *length_out,
                          int32_t piece_size) {
  note_redirects(req, 0);
  // A host header that would break the request's lines or framing: the
  // exchange fails before any connection is made.
  if (!host_headers_sendable(req->settings.headers))
    return fail_with(ctx, BEXTA_E_BAD_ARGUMENT, BEXTA_FAILED);
  // A redirect that made the last exchange a GET leaves the handle's method.
  req->outcome.as_get = 0;
  // One routing decision per call: the repeats keep it, wherever they lead.
  // Without one nothing is sent: a request must not go direct for want of
  // the proxy setting it could not read.
  if (!route_request(ctx, req)) return BEXTA_FAILED;
  start_answers(req);
  if (!connect_and_send(ctx, req)) return BEXTA_FAILED;
  int repeated = 0;
  for (;;) {
    switch (begin_response(ctx, req)) {
      case head_decision::kNoMemory:
        return BEXTA_FAILED;
      case head_decision::kFail:
        if (went_stale(ctx, req)) {
          if (!send_on_new_connection(ctx, req)) return end_exchange(req, BEXTA_FAILED);
          break;
        }
        return end_exchange(req, BEXTA_FAILED);
      case head_decision::kAuthRequired:
        return end_exchange(req, BEXTA_AUTH_REQUIRED);
      case head_decision::kDeliver:
        return end_read(ctx, req, read_response(ctx, req, body_out, length_out, piece_size));
      case head_decision::kRedirect:
      case head_decision::kAnswerChallenge:
        close_connection(req);
        // A redirect back to itself, or redirects and challenges taking
        // turns, would otherwise go on for ever.
        if (++repeated > kRepeatLimit)
          return fail_with(ctx, BEXTA_E_TOO_MANY_REPEATS, BEXTA_FAILED);
        if (!connect_and_send(ctx, req)) return BEXTA_FAILED;
        break;
    }
  }
}

bexta_status continue_exchange(bexta_ctx *ctx, bexta_request *req, char **body_out,
                               int32_t *length_out, int32_t piece_size) {
  if (req->resp.more_data == 0) return BEXTA_COMPLETE;
  return end_read(ctx, req, read_response(ctx, req, body_out, length_out, piece_size));
}

extern "C" {

BEXTA_API bexta_status BEXTA_CALL bextamr_make_request(bexta_ctx *ctx, bexta_request *req,
                                                       char **body_out, int32_t *length_out,
                                                       int32_t piece_size, uint8_t whole_body) {
  if (!ctx || !ctx->rtctx) return BEXTA_FAILED;
  if (!req || !body_out || !length_out) return fail_with(ctx, BEXTA_E_BAD_ARGUMENT, BEXTA_FAILED);
  return run_recorded(ctx, bexta_status{BEXTA_FAILED}, [&]() -> bexta_status {
    clear_out(body_out, length_out);
    discard_response(ctx, req);
    int32_t piece = whole_body ? 0 : piece_size;
    if (req->settings.mode != kModeEngine) {
      // A request made while a dispatch routine was installed has nobody to
      // serve it once the host has taken the routine away.
      if (!ctx->dispatch) return fail_with(ctx, BEXTA_E_HOST_ROUTINE, BEXTA_FAILED);
      bexta_status answer = ctx->dispatch(ctx, req, body_out, length_out, piece);
      if (answer != BEXTA_NOT_HANDLED) return host_answer(ctx, answer);
      req->settings.mode = kModeEngine;
      // Whatever the routine left there is not the engine's result.
      clear_out(body_out, length_out);
    }
    // A piece size below 0 is no size at all; the host's own routine may
    // make of it what it likes, the engine refuses it.
    if (piece < 0) return fail_with(ctx, BEXTA_E_BAD_ARGUMENT, BEXTA_FAILED);
    call_clock clock(ctx);
    return run_exchange(ctx, req, body_out, length_out, piece);
  });
}

BEXTA_API bexta_status BEXTA_CALL bextafmd_fetch_more_data(bexta_ctx *ctx, bexta_request *req,
                                                           char **body_out, int32_t *length_out,
                                                           int32_t piece_size) {
  if (!ctx || !ctx->rtctx) return BEXTA_FAILED;
  if (!req || !body_out || !length_out) return fail_with(ctx, BEXTA_E_BAD_ARGUMENT, BEXTA_FAILED);
  return run_recorded(ctx, bexta_status{BEXTA_FAILED}, [&]() -> bexta_status {
    clear_out(body_out, length_out);
    if (req->settings.mode == kModeEngine) {
      if (piece_size < 0) return fail_with(ctx, BEXTA_E_BAD_ARGUMENT, BEXTA_FAILED);
      call_clock clock(ctx);
      return continue_exchange(ctx, req, body_out, length_out, piece_size);
    }
    if (!ctx->fetch_more) return fail_with(ctx, BEXTA_E_HOST_ROUTINE, BEXTA_FAILED);
    return host_answer(ctx, ctx->fetch_more(ctx, req, body_out, length_out, piece_size));
  });
}

}  // extern "C"
