// Recording and reading a context's failure reason, and the export that
// hands it to the host.
#include "runtime/last_error.h"

namespace {

struct reason_text {
  int32_t code;
  const char *text;
};

// last_error_text searches these rows from the top and stops at the first match, so each code
// needs one row and the order is free. A code without a row still works but reads as
// kUnknownReason.
const reason_text kReasonTexts[] = {
    {BEXTA_E_NONE, "no error"},
    {BEXTA_E_BAD_ARGUMENT, "bad argument"},
    {BEXTA_E_BAD_URL, "bad URL"},
    {BEXTA_E_OUT_OF_MEMORY, "out of memory"},
    {BEXTA_E_RESOLVE, "host name did not resolve"},
    {BEXTA_E_CONNECT, "connection refused or unreachable"},
    {BEXTA_E_CONNECT_TIMEOUT, "connect timed out"},
    {BEXTA_E_SEND, "send failed"},
    {BEXTA_E_RECEIVE, "receive failed"},
    {BEXTA_E_TIMEOUT, "timed out waiting for data"},
    {BEXTA_E_SHORT_BODY, "connection closed before the end of the body"},
    {BEXTA_E_BAD_HEAD, "malformed response head"},
    {BEXTA_E_HEAD_TOO_LARGE, "response head too large"},
    {BEXTA_E_BAD_CHUNKED, "malformed chunked body"},
    {BEXTA_E_REDIRECT_REFUSED, "redirect target refused"},
    {BEXTA_E_TOO_MANY_REPEATS, "too many redirects or challenges"},
    {BEXTA_E_AUTH_UNSUPPORTED, "unsupported authentication challenge"},
    {BEXTA_E_HOST_ROUTINE, "host routine failed or missing"},
    {BEXTA_E_NO_RESPONSE, "connection closed before a response"},
    {BEXTA_E_TLS_HANDSHAKE, "TLS handshake failed"},
    {BEXTA_E_TLS_UNTRUSTED, "certificate not trusted"},
    {BEXTA_E_TLS_NAME_MISMATCH, "certificate name mismatch"},
    {BEXTA_E_TLS_EXPIRED, "certificate expired or not yet valid"},
    {BEXTA_E_TLS_PROTOCOL, "TLS protocol error"},
    {BEXTA_E_PROXY_TUNNEL_REFUSED, "proxy refused the tunnel"},
    {BEXTA_E_TLS_UNAVAILABLE, "no TLS provider available"},
};

constexpr char kUnknownReason[] = "unknown error";

}  // namespace

// Overwrites whatever reason is there; a caller that must keep an earlier, more specific one goes
// through set_last_error_if_none.
void set_last_error(bexta_ctx *ctx, int32_t code) {
  if (ctx && ctx->rtctx) ctx->rtctx->last_error = code;
}

int32_t last_error_of(const bexta_ctx *ctx) {
  return ctx && ctx->rtctx ? ctx->rtctx->last_error : BEXTA_E_NONE;
}

// The result is never null and points at constant text that lives as long as the program, so
// callers keep it without copying or freeing it.
const char *last_error_text(int32_t code) {
  for (const reason_text &reason : kReasonTexts)
    if (reason.code == code) return reason.text;
  return kUnknownReason;
}

extern "C" {

BEXTA_API int32_t BEXTA_CALL bextale_last_error(bexta_ctx *ctx, const char **text) {
  // Unlike last_error_of, a missing context counts as a bad argument here, so the host does not
  // mistake it for success. Reading leaves the reason in place, and a second call gives the same
  // answer.
  int32_t code = ctx && ctx->rtctx ? ctx->rtctx->last_error : BEXTA_E_BAD_ARGUMENT;
  // The host may pass null when it wants only the code.
  if (text) *text = last_error_text(code);
  return code;
}

}  // extern "C"
