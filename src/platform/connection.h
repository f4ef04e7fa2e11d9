// One connection, whether plain or secured: a TCP socket, and the TLS session
// over it when there is one. The exchange reads and writes through these and
// never asks which of the two it has.
#pragma once

#include "platform/platform.h"
#include "platform/tls.h"

// Bytes taken, or -1.
inline int32_t plat_conn_send(plat_socket s, plat_tls *tls, const char *data, int32_t length) {
  return tls ? plat_tls_send(tls, data, length) : plat_send(s, data, length);
}

// Bytes read, 0 once the peer has ended the stream, -1 on error.
inline int32_t plat_conn_recv(plat_socket s, plat_tls *tls, char *data, int32_t length) {
  return tls ? plat_tls_recv(tls, data, length) : plat_recv(s, data, length);
}
