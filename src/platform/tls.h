// TLS over the platform's sockets through the system's own provider (OpenSSL
// on POSIX systems; Schannel, loaded on first use, on Windows). The server's
// certificate must chain to a root the system trusts and match the host
// name; the handshake fails otherwise, before any application byte is sent.
// Raw records go through plat_send and plat_recv. The caller provides the
// memory of both records (their sizes below), so that it comes from its heap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// Per client context: the provider's configuration, made on first use.
struct plat_tls_provider;
// One session over one connected socket.
struct plat_tls;

// Why a TLS operation failed.
enum plat_tls_failure : int32_t {
  kTlsNoFailure = 0,
  kTlsUnavailable,   // the provider could not be loaded or set up
  kTlsHandshake,     // the handshake failed (or the peer closed during it)
  kTlsUntrusted,     // no chain to a trusted root
  kTlsNameMismatch,  // the certificate is for another name
  kTlsExpired,       // the certificate (or one of its chain) is out of date
  kTlsProtocol,      // an alert or a broken record after the handshake
  kTlsSend,          // the socket failed under a record
  kTlsReceive,
  kTlsTimedOut,  // the socket made no progress within the time-out
};

size_t plat_tls_provider_size();
// kTlsNoFailure once the provider is ready; the record is in use until
// plat_tls_provider_close, even after a failure.
plat_tls_failure plat_tls_provider_open(plat_tls_provider *provider);
void plat_tls_provider_close(plat_tls_provider *provider);

size_t plat_tls_session_size();
// Runs the handshake over s for host (sent as SNI and matched against the
// certificate). Every socket call of the session waits within limit, so a
// peer that trickles its bytes cannot hold a step past the limit's deadline.
// The session must be closed with plat_tls_close whatever the result; the
// socket stays the caller's.
// A fresh connection to an origin (host and port) that the provider has
// spoken TLS with resumes that session where the server allows.
plat_tls_failure plat_tls_open(plat_tls_provider *provider, plat_tls *session, plat_socket s,
                               const char *host, uint16_t port, plat_wait_limit limit);
// The wait limit of the session's later socket calls.
void plat_tls_set_wait_limit(plat_tls *session, plat_wait_limit limit);
// Bytes taken, or -1.
int32_t plat_tls_send(plat_tls *session, const char *data, int32_t length);
// Bytes read; 0 once the peer has ended the stream (close-notify or a closed
// connection); -1 on error.
int32_t plat_tls_recv(plat_tls *session, char *data, int32_t length);
// Whether the session holds received bytes not yet handed out.
bool plat_tls_pending(const plat_tls *session);
// Whether the handshake resumed an earlier session.
bool plat_tls_resumed(const plat_tls *session);
// The reason of the last failed call on the session.
plat_tls_failure plat_tls_last_failure(const plat_tls *session);
// Says goodbye to the peer when the session is up, and releases the
// provider's state; the socket stays open.
void plat_tls_close(plat_tls *session);
