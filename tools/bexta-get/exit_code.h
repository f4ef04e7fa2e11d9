/* The exit statuses of bexta-get: curl's numbers where the cause is the same,
 * so that scripts written for curl port unchanged. */
#ifndef BEXTA_GET_EXIT_CODE_H
#define BEXTA_GET_EXIT_CODE_H

#include <stdint.h>

enum {
  kExitOk = 0,
  kExitUnsupported = 1, /* https without a TLS provider, a redirect to another scheme */
  kExitUsage = 2,       /* curl's "failed to initialize": nothing was sent */
  kExitBadUrl = 3,
  kExitResolve = 6,
  kExitConnect = 7,
  kExitBadReply = 8, /* a response head that cannot be read */
  kExitShortBody = 18,
  kExitHttpError = 22, /* a status of 400 or more with -f */
  kExitWrite = 23,
  kExitUploadRead = 26,
  kExitNoMemory = 27,
  kExitTimeout = 28,
  kExitRange = 33, /* -C -: the server resumed somewhere else */
  kExitTls = 35,
  kExitAborted = 42,
  kExitTooManyRedirects = 47,
  kExitNothing = 52, /* the connection closed before a response */
  kExitSend = 55,
  kExitReceive = 56,
  kExitUntrusted = 60,
  kExitBadEncoding = 61,
  kExitAuth = 94
};

/* The exit status for a failed exchange whose reason (BEXTA_E_*) is given. */
int bg_exit_code(int32_t reason);
/* Whether a retry may help: a time-out, a failed connection, a dropped one. */
int bg_transient_failure(int32_t reason);

#endif
