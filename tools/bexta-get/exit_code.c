/* The library's failure reasons as curl's exit statuses; see exit_code.h. */
#include "exit_code.h"

#include <stddef.h>

#include "bexta.h"

static const struct {
  int32_t reason;
  int exit_code;
  int transient;
} kReasons[] = {
    {BEXTA_E_BAD_ARGUMENT, kExitUsage, 0},
    {BEXTA_E_BAD_URL, kExitBadUrl, 0},
    {BEXTA_E_OUT_OF_MEMORY, kExitNoMemory, 0},
    {BEXTA_E_RESOLVE, kExitResolve, 1},
    {BEXTA_E_CONNECT, kExitConnect, 1},
    {BEXTA_E_CONNECT_TIMEOUT, kExitTimeout, 1},
    {BEXTA_E_SEND, kExitSend, 1},
    {BEXTA_E_RECEIVE, kExitReceive, 1},
    {BEXTA_E_TIMEOUT, kExitTimeout, 1},
    {BEXTA_E_SHORT_BODY, kExitShortBody, 1},
    {BEXTA_E_BAD_HEAD, kExitBadReply, 0},
    {BEXTA_E_HEAD_TOO_LARGE, kExitBadReply, 0},
    {BEXTA_E_BAD_CHUNKED, kExitReceive, 0},
    {BEXTA_E_REDIRECT_REFUSED, kExitUnsupported, 0},
    {BEXTA_E_TOO_MANY_REPEATS, kExitTooManyRedirects, 0},
    {BEXTA_E_AUTH_UNSUPPORTED, kExitAuth, 0},
    {BEXTA_E_HOST_ROUTINE, kExitAborted, 0},
    {BEXTA_E_NO_RESPONSE, kExitNothing, 1},
    {BEXTA_E_CALL_TIMEOUT, kExitTimeout, 1},
    {BEXTA_E_BAD_ENCODING, kExitBadEncoding, 0},
    {BEXTA_E_BODY_SOURCE, kExitUploadRead, 0},
    {BEXTA_E_TLS_HANDSHAKE, kExitTls, 0},
    {BEXTA_E_TLS_UNTRUSTED, kExitUntrusted, 0},
    {BEXTA_E_TLS_NAME_MISMATCH, kExitUntrusted, 0},
    {BEXTA_E_TLS_EXPIRED, kExitUntrusted, 0},
    {BEXTA_E_TLS_PROTOCOL, kExitReceive, 0},
    {BEXTA_E_PROXY_TUNNEL_REFUSED, kExitReceive, 0},
    {BEXTA_E_TLS_UNAVAILABLE, kExitUnsupported, 0},
    {BEXTA_E_PROXY_AUTH, kExitReceive, 0},
};
enum { kReasonCount = sizeof kReasons / sizeof kReasons[0] };

/* A failure the library gives no known reason for: bexta-get cannot name
 * the cause, so it takes the status of a failure before anything went out. */
enum { kExitUnknown = kExitUsage };

int bg_exit_code(int32_t reason) {
  for (size_t i = 0; i < kReasonCount; ++i)
    if (kReasons[i].reason == reason) return kReasons[i].exit_code;
  return kExitUnknown;
}

int bg_transient_failure(int32_t reason) {
  for (size_t i = 0; i < kReasonCount; ++i)
    if (kReasons[i].reason == reason) return kReasons[i].transient;
  return 0;
}
