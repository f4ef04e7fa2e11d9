/* Telling the user why an exchange failed: the library only says that it
 * did, so bexta-get looks at the name and the connection itself. */
#ifndef BEXTA_GET_DIAGNOSE_H
#define BEXTA_GET_DIAGNOSE_H

#include <stddef.h>

/* Writes a one-line reason (no newline) for a failed exchange with host:port. */
void bg_diagnose(const char *host, int port, int via_proxy, char *out, size_t size);
/* Splits "[scheme://]host[:port][/...]" into host and port (default 80). */
void bg_split_host(const char *text, char *host, size_t size, int *port);

#endif
