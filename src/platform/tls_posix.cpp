// TLS through OpenSSL. The records travel through a BIO of our own over
// plat_send and plat_recv, so that everything the sockets do (time-outs
// included) holds for TLS too; SSL_set_fd would bypass them. The provider
// keeps the latest session of each origin it spoke to, so that the next
// connection there resumes it.
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/tls.h"

namespace {

// Sessions kept per provider: a few origins are what a client talks to.
constexpr int kSessionSlots = 8;
// "host:port" of the longest DNS name.
constexpr size_t kOriginRoom = 256 + 1 + 5 + 1;

// The session to resume at one origin; the name it was verified for is the
// origin's, so a session is never offered to another name.
struct cached_session {
  char origin[kOriginRoom];
  SSL_SESSION *session;  // null: a free slot
  uint64_t used;         // when it was stored, on the provider's count
};

}  // namespace

struct plat_tls_provider {
  SSL_CTX *ssl_ctx;
  cached_session sessions[kSessionSlots];
  uint64_t stores;
};

struct plat_tls {
  SSL *ssl;
  plat_tls_provider *provider;
  char origin[kOriginRoom];
  plat_socket sock;
  plat_wait_limit limit;
  bool peer_closed;  // the socket read gave 0
  bool socket_failed;
  bool timed_out;
  plat_tls_failure failure;
};

namespace {

constexpr size_t kReadAhead = 64 * 1024;
constexpr int kSecurityLevel = 2;

int socket_bio_write(BIO *bio, const char *data, int length) {
  auto *session = static_cast<plat_tls *>(BIO_get_data(bio));
  int32_t n = plat_send(session->sock, data, length, plat_wait_ms(session->limit));
  if (n <= 0) session->socket_failed = true;
  if (n == kPlatTimedOut) session->timed_out = true;
  return n <= 0 ? -1 : n;
}

int socket_bio_read(BIO *bio, char *data, int length) {
  auto *session = static_cast<plat_tls *>(BIO_get_data(bio));
  int32_t n = plat_recv(session->sock, data, length, plat_wait_ms(session->limit));
  if (n == 0) session->peer_closed = true;
  if (n < 0) session->socket_failed = true;
  if (n == kPlatTimedOut) session->timed_out = true;
  return n < 0 ? -1 : n;
}

long socket_bio_ctrl(BIO *, int command, long, void *) {
  // Writes go straight to the socket: there is never anything to flush.
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int socket_bio_create(BIO *bio) {
  BIO_set_init(bio, 1);
  return 1;
}

// The method table lives as long as the process (thread-safe local static).
BIO_METHOD *socket_bio_method() {
  static BIO_METHOD *method = [] {
    BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "bexta socket");
    if (m) {
      BIO_meth_set_write(m, socket_bio_write);
      BIO_meth_set_read(m, socket_bio_read);
      BIO_meth_set_ctrl(m, socket_bio_ctrl);
      BIO_meth_set_create(m, socket_bio_create);
    }
    return m;
  }();
  return method;
}

bool is_ip_literal(const char *host) {
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, host, address) == 1 || inet_pton(AF_INET6, host, address) == 1;
}

// SNI carries DNS names only; an address literal is matched as an address.
// A wildcard counts only as a whole left-most label ("*.example.com", never
// "f*.example.com"), the rule the Windows build applies too.
bool name_the_server(SSL *ssl, const char *host) {
  if (is_ip_literal(host)) return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host) == 1;
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return SSL_set_tlsext_host_name(ssl, host) == 1 && SSL_set1_host(ssl, host) == 1;
}

// The slot of origin, or null.
cached_session *find_session(plat_tls_provider *provider, const char *origin) {
  for (cached_session &slot : provider->sessions) {
    if (slot.session && std::strcmp(slot.origin, origin) == 0) return &slot;
  }
  return nullptr;
}

// Where a new session of origin goes: the origin's own slot, else a free
// one, else the one stored longest ago.
cached_session *slot_for(plat_tls_provider *provider, const char *origin) {
  if (cached_session *own = find_session(provider, origin)) return own;
  cached_session *oldest = &provider->sessions[0];
  for (cached_session &slot : provider->sessions) {
    if (!slot.session) return &slot;
    if (slot.used < oldest->used) oldest = &slot;
  }
  return oldest;
}

// OpenSSL hands over each new session of a connection (with TLS 1.3, the
// tickets that come after the handshake): the latest one of an origin is kept.
int keep_new_session(SSL *ssl, SSL_SESSION *session) {
  auto *tls = static_cast<plat_tls *>(SSL_get_app_data(ssl));
  if (!tls || !tls->provider || !SSL_SESSION_is_resumable(session)) return 0;
  cached_session *slot = slot_for(tls->provider, tls->origin);
  if (slot->session) SSL_SESSION_free(slot->session);
  std::memcpy(slot->origin, tls->origin, sizeof slot->origin);
  slot->session = session;
  slot->used = ++tls->provider->stores;
  return 1;  // the reference is the slot's now
}

void forget_sessions(plat_tls_provider *provider) {
  for (cached_session &slot : provider->sessions) {
    if (slot.session) SSL_SESSION_free(slot.session);
    slot.session = nullptr;
  }
}

plat_tls_failure verify_failure(long result) {
  switch (result) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return kTlsNameMismatch;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return kTlsExpired;
    default:
      return kTlsUntrusted;
  }
}

plat_tls_failure handshake_failure(plat_tls *session) {
  if (session->timed_out) return kTlsTimedOut;
  long result = SSL_get_verify_result(session->ssl);
  if (result != X509_V_OK) return verify_failure(result);
  return kTlsHandshake;
}

// What an SSL_read or SSL_write that returned r <= 0 means.
plat_tls_failure stream_failure(plat_tls *session, int r, bool writing) {
  int error = SSL_get_error(session->ssl, r);
  if (session->timed_out) return kTlsTimedOut;
  if (session->socket_failed || error == SSL_ERROR_SYSCALL) return writing ? kTlsSend : kTlsReceive;
  return kTlsProtocol;
}

}  // namespace

size_t plat_tls_provider_size() { return sizeof(plat_tls_provider); }

plat_tls_failure plat_tls_provider_open(plat_tls_provider *provider) {
  new (provider) plat_tls_provider{};
  if (!socket_bio_method()) return kTlsUnavailable;
  SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return kTlsUnavailable;
  provider->ssl_ctx = ctx;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // At least 112 bits of security: no RSA key below 2048 bits, no SHA-1
  // signature in the chain, whatever the system's configuration allows.
  if (SSL_CTX_get_security_level(ctx) < kSecurityLevel)
    SSL_CTX_set_security_level(ctx, kSecurityLevel);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // A peer that closes without close-notify ends the stream like a TCP close.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
  // Whatever has arrived is taken in one socket read, several records at a
  // time, instead of a read for each record's header and another for its body.
  SSL_CTX_set_read_ahead(ctx, 1);
  SSL_CTX_set_default_read_buffer_len(ctx, kReadAhead);
  // Sessions are kept by origin here, not in OpenSSL's own store.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, keep_new_session);
  // The system's store, or the one SSL_CERT_FILE / SSL_CERT_DIR name.
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) return kTlsUnavailable;
  return kTlsNoFailure;
}

void plat_tls_provider_close(plat_tls_provider *provider) {
  forget_sessions(provider);
  SSL_CTX_free(provider->ssl_ctx);
  provider->ssl_ctx = nullptr;
}

size_t plat_tls_session_size() { return sizeof(plat_tls); }

plat_tls_failure plat_tls_open(plat_tls_provider *provider, plat_tls *session, plat_socket s,
                               const char *host, uint16_t port, plat_wait_limit limit) {
  new (session) plat_tls{};
  session->sock = s;
  session->limit = limit;
  // A name too long for the room is no DNS name: its sessions are not kept.
  int written = std::snprintf(session->origin, sizeof session->origin, "%s:%u", host, port);
  if (written > 0 && static_cast<size_t>(written) < sizeof session->origin)
    session->provider = provider;
  ERR_clear_error();
  SSL *ssl = provider->ssl_ctx ? SSL_new(provider->ssl_ctx) : nullptr;
  if (!ssl) return session->failure = kTlsUnavailable;
  session->ssl = ssl;
  BIO *bio = BIO_new(socket_bio_method());
  if (!bio) return session->failure = kTlsUnavailable;
  BIO_set_data(bio, session);
  SSL_set_bio(ssl, bio, bio);
  SSL_set_app_data(ssl, session);
  if (!name_the_server(ssl, host)) return session->failure = kTlsHandshake;
  if (session->provider) {
    if (cached_session *kept = find_session(provider, session->origin))
      SSL_set_session(ssl, kept->session);
  }
  if (SSL_connect(ssl) != 1) return session->failure = handshake_failure(session);
  // SSL_VERIFY_PEER has stopped the handshake on any verification error;
  // this only makes sure that a certificate was there to verify.
  if (SSL_get_verify_result(ssl) != X509_V_OK || !SSL_get0_peer_certificate(ssl))
    return session->failure = kTlsUntrusted;
  return kTlsNoFailure;
}

int32_t plat_tls_send(plat_tls *session, const char *data, int32_t length) {
  ERR_clear_error();
  int r = SSL_write(session->ssl, data, length);
  if (r > 0) return r;
  session->failure = stream_failure(session, r, true);
  return -1;
}

int32_t plat_tls_recv(plat_tls *session, char *data, int32_t length) {
  ERR_clear_error();
  int r = SSL_read(session->ssl, data, length);
  if (r > 0) return r;
  int error = SSL_get_error(session->ssl, r);
  if (error == SSL_ERROR_ZERO_RETURN) return 0;
  if (session->peer_closed && !session->socket_failed && error != SSL_ERROR_SSL) {
    // A close between records ends the stream, as curl and browsers take it;
    // one inside a record (its bytes wait, never whole) has lost data for
    // certain.
    if (!SSL_has_pending(session->ssl)) return 0;
    session->failure = kTlsProtocol;
    return -1;
  }
  session->failure = stream_failure(session, r, false);
  return -1;
}

plat_tls_failure plat_tls_last_failure(const plat_tls *session) { return session->failure; }

void plat_tls_close(plat_tls *session) {
  SSL *ssl = session->ssl;
  session->ssl = nullptr;
  if (!ssl) return;
  // One close-notify, without waiting for the peer's. After the peer's close
  // the shutdown is a quiet one, nothing sent: a session freed without any
  // would be marked not resumable.
  if (SSL_is_init_finished(ssl) && !session->socket_failed) {
    if (session->peer_closed) SSL_set_quiet_shutdown(ssl, 1);
    SSL_shutdown(ssl);
  }
  SSL_set_app_data(ssl, nullptr);
  SSL_free(ssl);
  ERR_clear_error();
}

void plat_tls_set_wait_limit(plat_tls *session, plat_wait_limit limit) { session->limit = limit; }

bool plat_tls_resumed(const plat_tls *session) {
  return session->ssl && SSL_session_reused(session->ssl) == 1;
}

bool plat_tls_pending(const plat_tls *session) {
  return session->ssl && SSL_has_pending(session->ssl) == 1;
}
