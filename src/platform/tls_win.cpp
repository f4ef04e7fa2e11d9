// TLS through Schannel. secur32.dll and crypt32.dll are loaded on the first
// secure exchange, so the library's imports stay what they were and a host
// that never asks for https never loads them. Schannel is told to leave the
// certificate alone; the chain and the name are checked here (see
// tls_certificate_win.h), and the protocol version too, before the handshake
// counts as done. Records travel through plat_send and plat_recv.
#include <windows.h>
// The newer credentials record (SCH_CREDENTIALS) is declared only with this.
#define SCHANNEL_USE_BLACKLISTS
#define SECURITY_WIN32
#include <subauth.h>
// clang-format off: the order matters
#include <schannel.h>
#include <sspi.h>
#include <wincrypt.h>
// clang-format on

#include <cstring>
#include <new>

#include "platform/dll_entry_win.h"
#include "platform/tls.h"
#include "platform/tls_certificate_win.h"

namespace {

// Room for one record of the largest size TLS allows, ciphertext overhead
// included, and for a second one arriving behind it.
constexpr uint32_t kRecordRoom = 16384 + 2048 + 256;
constexpr uint32_t kReceiveRoom = 2 * kRecordRoom;

constexpr ULONG kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                ISC_REQ_CONFIDENTIALITY | ISC_REQ_EXTENDED_ERROR |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;

// Only these versions are asked for, and a session that ends up with
// another is refused (RFC 8996 retires TLS 1.0 and 1.1).
constexpr DWORD kTls12And13 = SP_PROT_TLS1_2 | SP_PROT_TLS1_3;
constexpr DWORD kOlderThanTls12 = SP_PROT_SSL2 | SP_PROT_SSL3 | SP_PROT_TLS1_0 | SP_PROT_TLS1_1;

// The entry points, loaded once for the process and kept.
struct schannel_api {
  PSecurityFunctionTableA sspi;
  crypt_api crypt;
};

bool load_api(schannel_api *api) {
  HMODULE secur32 = LoadLibraryA("secur32.dll");
  HMODULE crypt32 = LoadLibraryA("crypt32.dll");
  if (!secur32 || !crypt32) return false;
  auto init = dll_entry<INIT_SECURITY_INTERFACE_A>(secur32, SECURITY_ENTRYPOINT_ANSIA);
  api->sspi = init ? init() : nullptr;
  return api->sspi && load_crypt_api(crypt32, &api->crypt);
}

const schannel_api *api() {
  static schannel_api loaded{};
  static const bool ready = load_api(&loaded);
  return ready ? &loaded : nullptr;
}

}  // namespace

struct plat_tls_provider {
  CredHandle credentials;
  bool have_credentials;
};

struct plat_tls {
  const schannel_api *api;
  CredHandle *credentials;
  const char *target;  // the name sent as SNI: none for an address
  CtxtHandle context;
  bool have_context;
  bool established;
  bool ended;  // close-notify or the peer's close seen
  plat_tls_failure failure;
  plat_socket sock;
  plat_wait_limit limit;
  SecPkgContext_StreamSizes sizes;
  // Decrypted bytes not yet handed out: plain_len bytes at plain, inside the
  // record that was decrypted in place at the start of raw. The bytes from
  // waiting on (0: no decrypted record) are still to be decrypted.
  char *plain;
  uint32_t plain_len;
  uint32_t raw_len;  // bytes in raw, from its start
  uint32_t waiting;
  char raw[kReceiveRoom];
  char out[kRecordRoom];
};

namespace {

// Sends every byte; false, with the failure noted, when the socket gave up.
bool send_all(plat_tls *t, const char *data, uint32_t length) {
  while (length > 0) {
    int32_t n = plat_send(t->sock, data, static_cast<int32_t>(length), plat_wait_ms(t->limit));
    if (n <= 0) {
      t->failure = n == kPlatTimedOut ? kTlsTimedOut : kTlsSend;
      return false;
    }
    data += n;
    length -= static_cast<uint32_t>(n);
  }
  return true;
}

// Sends a token that Schannel handed out, and gives its memory back.
bool send_token(plat_tls *t, SecBuffer &token) {
  bool sent = true;
  if (token.pvBuffer) {
    if (token.cbBuffer > 0) sent = send_all(t, static_cast<char *>(token.pvBuffer), token.cbBuffer);
    t->api->sspi->FreeContextBuffer(token.pvBuffer);
    token.pvBuffer = nullptr;
  }
  return sent;
}

// Keeps the bytes that Schannel did not use (a SECBUFFER_EXTRA) at the start of raw.
void keep_extra(plat_tls *t, const SecBuffer &extra) {
  if (extra.BufferType == SECBUFFER_EXTRA && extra.cbBuffer > 0 && extra.cbBuffer <= t->raw_len) {
    std::memmove(t->raw, t->raw + t->raw_len - extra.cbBuffer, extra.cbBuffer);
    t->raw_len = extra.cbBuffer;
  } else {
    t->raw_len = 0;
  }
}

// Reads more bytes behind what raw holds: false when the peer closed or the
// socket failed (the failure says which), or raw is full.
bool receive_raw(plat_tls *t, plat_tls_failure on_close) {
  // A record that does not fit is none that TLS allows.
  if (t->raw_len == sizeof t->raw) {
    t->failure = on_close == kTlsNoFailure ? kTlsProtocol : on_close;
    return false;
  }
  int32_t n = plat_recv(t->sock, t->raw + t->raw_len,
                        static_cast<int32_t>(sizeof t->raw - t->raw_len), plat_wait_ms(t->limit));
  if (n <= 0) {
    t->failure = n == kPlatTimedOut ? kTlsTimedOut : n < 0 ? kTlsReceive : on_close;
    return false;
  }
  t->raw_len += static_cast<uint32_t>(n);
  return true;
}

// One step of the handshake with what raw holds as input.
SECURITY_STATUS handshake_step(plat_tls *t, bool first) {
  SecBuffer in[2] = {{t->raw_len, SECBUFFER_TOKEN, t->raw}, {0, SECBUFFER_EMPTY, nullptr}};
  SecBufferDesc in_desc = {SECBUFFER_VERSION, 2, in};
  SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
  SecBufferDesc out_desc = {SECBUFFER_VERSION, 1, out};
  ULONG attributes = 0;
  SECURITY_STATUS status = t->api->sspi->InitializeSecurityContextA(
      t->credentials, first ? nullptr : &t->context, const_cast<char *>(t->target), kContextFlags,
      0, 0, first ? nullptr : &in_desc, 0, first ? &t->context : nullptr, &out_desc, &attributes,
      nullptr);
  if (first && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK)) t->have_context = true;
  if (status == SEC_E_INCOMPLETE_MESSAGE) {
    // Nothing to send yet; the input stays as it was, to be completed.
    if (out[0].pvBuffer) t->api->sspi->FreeContextBuffer(out[0].pvBuffer);
    return status;
  }
  if (!send_token(t, out[0]) && !FAILED(status)) return SEC_E_INTERNAL_ERROR;
  if (!first) keep_extra(t, in[1]);
  return status;
}

// A record starts with its content type (change cipher spec, alert,
// handshake, application data, heartbeat), the major version 3 and a length
// TLS allows. Some providers wait for more bytes behind a start that is no
// record at all (a server answering in plain HTTP), until the peer closes:
// the bytes at hand are checked before any wait for more.
bool starts_like_a_record(const plat_tls *t) {
  constexpr unsigned char kFirstType = 20, kLastType = 24, kMajor = 3;
  constexpr uint32_t kHeader = 5, kLongest = 16384 + 2048;
  const auto *b = reinterpret_cast<const unsigned char *>(t->raw);
  if (t->raw_len >= 1 && (b[0] < kFirstType || b[0] > kLastType)) return false;
  if (t->raw_len >= 2 && b[1] != kMajor) return false;
  return t->raw_len < kHeader || ((uint32_t{b[3]} << 8) | b[4]) <= kLongest;
}

// The handshake loop; raw keeps whatever arrived behind its last message.
// Schannel may take one record a call and hand the rest back: those bytes go
// in again before the socket is read, for the server may have sent all it
// will until we answer (a long chain of certificates). The socket is read
// when Schannel asks for more, took nothing, or nothing is left to give it.
// Without new input an incomplete-credentials answer is simply retried with
// no certificate of ours.
plat_tls_failure run_handshake(plat_tls *t) {
  t->raw_len = 0;
  SECURITY_STATUS status = handshake_step(t, true);
  bool took_some = false;
  while (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_INCOMPLETE_MESSAGE ||
         status == SEC_I_INCOMPLETE_CREDENTIALS) {
    if (status == SEC_E_INCOMPLETE_MESSAGE || t->raw_len == 0 || !took_some)
      if (!receive_raw(t, kTlsHandshake))
        return t->failure == kTlsTimedOut ? kTlsTimedOut : kTlsHandshake;
    if (!starts_like_a_record(t)) return kTlsHandshake;
    uint32_t given = t->raw_len;
    status = handshake_step(t, false);
    took_some = t->raw_len < given;
  }
  return status == SEC_E_OK ? kTlsNoFailure : kTlsHandshake;
}

// TLS 1.2 or 1.3, whatever the credentials allowed.
plat_tls_failure check_protocol(plat_tls *t) {
  SecPkgContext_ConnectionInfo info{};
  if (t->api->sspi->QueryContextAttributesA(&t->context, SECPKG_ATTR_CONNECTION_INFO, &info) !=
      SEC_E_OK)
    return kTlsHandshake;
  return (info.dwProtocol & kTls12And13) && !(info.dwProtocol & ~kTls12And13) ? kTlsNoFailure
                                                                              : kTlsHandshake;
}

plat_tls_failure verify_server(plat_tls *t, const char *host) {
  const schannel_api *a = t->api;
  PCCERT_CONTEXT cert = nullptr;
  if (a->sspi->QueryContextAttributesA(&t->context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert) !=
          SEC_E_OK ||
      !cert)
    return kTlsUntrusted;
  plat_tls_failure result = verify_server_certificate(&a->crypt, cert, host);
  a->crypt.free_cert(cert);
  return result;
}

bool acquire(const schannel_api *a, plat_tls_provider *provider, void *auth_data) {
  TimeStamp expiry;
  SECURITY_STATUS status = a->sspi->AcquireCredentialsHandleA(
      nullptr, const_cast<char *>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND, nullptr, auth_data, nullptr,
      nullptr, &provider->credentials, &expiry);
  provider->have_credentials = status == SEC_E_OK;
  return provider->have_credentials;
}

// Drops the decrypted record once handed out, keeping what came behind it.
void drop_decrypted(plat_tls *t) {
  std::memmove(t->raw, t->raw + t->waiting, t->raw_len - t->waiting);
  t->raw_len -= t->waiting;
  t->waiting = 0;
  t->plain = nullptr;
}

// Decrypts the next record in raw: 1 with plain bytes ready (perhaps none),
// 0 when more bytes must come first, -1 when the stream ended or failed.
int decrypt_next(plat_tls *t) {
  SecBuffer buffers[4] = {{t->raw_len, SECBUFFER_DATA, t->raw},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr}};
  SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
  SECURITY_STATUS status = t->api->sspi->DecryptMessage(&t->context, &desc, 0, nullptr);
  if (status == SEC_E_INCOMPLETE_MESSAGE) return 0;
  if (status == SEC_I_CONTEXT_EXPIRED) {
    t->ended = true;
    return -1;
  }
  if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) {
    t->failure = kTlsProtocol;
    return -1;
  }
  t->plain = nullptr;
  t->plain_len = 0;
  t->waiting = t->raw_len;
  for (SecBuffer &b : buffers) {
    if (b.BufferType == SECBUFFER_DATA && b.cbBuffer > 0) {
      t->plain = static_cast<char *>(b.pvBuffer);
      t->plain_len = b.cbBuffer;
    }
    if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer > 0) t->waiting = t->raw_len - b.cbBuffer;
  }
  // Messages after the handshake (session tickets, key updates) go back to
  // the handshake routine, which may answer them.
  if (status == SEC_I_RENEGOTIATE) {
    t->plain_len = 0;
    drop_decrypted(t);
    SECURITY_STATUS again = handshake_step(t, false);
    if (again != SEC_E_OK && again != SEC_I_CONTINUE_NEEDED) {
      t->failure = kTlsProtocol;
      return -1;
    }
  }
  return 1;
}

}  // namespace

size_t plat_tls_provider_size() { return sizeof(plat_tls_provider); }

plat_tls_failure plat_tls_provider_open(plat_tls_provider *provider) {
  provider->have_credentials = false;
  const schannel_api *a = api();
  if (!a) return kTlsUnavailable;
  constexpr DWORD kFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
  // The newer record lets Schannel use TLS 1.3 where it has it; systems that
  // do not know it take the older one, which names TLS 1.2 alone.
  TLS_PARAMETERS versions{};
  versions.grbitDisabledProtocols = kOlderThanTls12;
  SCH_CREDENTIALS current{};
  current.dwVersion = SCH_CREDENTIALS_VERSION;
  current.dwFlags = kFlags;
  current.cTlsParameters = 1;
  current.pTlsParameters = &versions;
  if (acquire(a, provider, &current)) return kTlsNoFailure;
  SCHANNEL_CRED older{};
  older.dwVersion = SCHANNEL_CRED_VERSION;
  older.dwFlags = kFlags;
  older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  return acquire(a, provider, &older) ? kTlsNoFailure : kTlsUnavailable;
}

void plat_tls_provider_close(plat_tls_provider *provider) {
  const schannel_api *a = api();
  if (a && provider->have_credentials) a->sspi->FreeCredentialsHandle(&provider->credentials);
  provider->have_credentials = false;
}

size_t plat_tls_session_size() { return sizeof(plat_tls); }

// Schannel keeps sessions per credentials handle and target name: the
// provider's one handle serves every connection of the context, so a new
// connection to a name resumes where the server allows (the port plays no
// part in Schannel's key).
plat_tls_failure plat_tls_open(plat_tls_provider *provider, plat_tls *session, plat_socket s,
                               const char *host, uint16_t /*port*/, plat_wait_limit limit) {
  plat_tls *t = new (session) plat_tls;
  t->limit = limit;
  t->api = api();
  t->credentials = &provider->credentials;
  t->target = host;
  t->have_context = false;
  t->established = false;
  t->ended = false;
  t->failure = kTlsNoFailure;
  t->sock = s;
  t->plain = nullptr;
  t->plain_len = 0;
  t->raw_len = 0;
  t->waiting = 0;
  if (!t->api || !provider->have_credentials) return t->failure = kTlsUnavailable;
  if (std::strlen(host) >= kNameRoom) return t->failure = kTlsNameMismatch;
  // SNI names hosts by DNS names only.
  unsigned char address[kAddressRoom];
  if (address_literal(host, address) > 0) t->target = nullptr;
  plat_tls_failure failure = run_handshake(t);
  if (failure == kTlsNoFailure) failure = check_protocol(t);
  if (failure == kTlsNoFailure) failure = verify_server(t, host);
  if (failure == kTlsNoFailure && t->api->sspi->QueryContextAttributesA(
                                      &t->context, SECPKG_ATTR_STREAM_SIZES, &t->sizes) != SEC_E_OK)
    failure = kTlsHandshake;
  if (failure == kTlsNoFailure &&
      t->sizes.cbHeader + t->sizes.cbMaximumMessage + t->sizes.cbTrailer > sizeof t->out)
    failure = kTlsUnavailable;
  if (failure != kTlsNoFailure) return t->failure = failure;
  t->established = true;
  return kTlsNoFailure;
}

int32_t plat_tls_send(plat_tls *t, const char *data, int32_t length) {
  uint32_t n = static_cast<uint32_t>(length);
  if (n > t->sizes.cbMaximumMessage) n = t->sizes.cbMaximumMessage;
  char *header = t->out;
  char *body = header + t->sizes.cbHeader;
  std::memcpy(body, data, n);
  SecBuffer buffers[4] = {{t->sizes.cbHeader, SECBUFFER_STREAM_HEADER, header},
                          {n, SECBUFFER_DATA, body},
                          {t->sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, body + n},
                          {0, SECBUFFER_EMPTY, nullptr}};
  SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
  if (t->api->sspi->EncryptMessage(&t->context, 0, &desc, 0) != SEC_E_OK) {
    t->failure = kTlsProtocol;
    return -1;
  }
  uint32_t total = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
  if (!send_all(t, t->out, total)) return -1;
  return static_cast<int32_t>(n);
}

int32_t plat_tls_recv(plat_tls *t, char *data, int32_t length) {
  for (;;) {
    if (t->plain_len > 0) {
      uint32_t n = static_cast<uint32_t>(length) < t->plain_len ? static_cast<uint32_t>(length)
                                                                : t->plain_len;
      std::memcpy(data, t->plain, n);
      t->plain += n;
      t->plain_len -= n;
      if (t->plain_len == 0) drop_decrypted(t);
      return static_cast<int32_t>(n);
    }
    if (t->waiting) drop_decrypted(t);
    if (t->ended) return 0;
    if (!starts_like_a_record(t)) {
      t->failure = kTlsProtocol;
      return -1;
    }
    int r = t->raw_len > 0 ? decrypt_next(t) : 0;
    if (r < 0) return t->ended ? 0 : -1;
    if (r > 0) continue;
    // A peer that closes between records ends the stream as a TCP close
    // does; one that closes inside a record (its first bytes wait in raw)
    // has lost data for certain.
    if (!receive_raw(t, t->raw_len > 0 ? kTlsProtocol : kTlsNoFailure)) {
      if (t->failure != kTlsNoFailure) return -1;
      t->ended = true;
      return 0;
    }
  }
}

plat_tls_failure plat_tls_last_failure(const plat_tls *session) { return session->failure; }

void plat_tls_close(plat_tls *t) {
  const schannel_api *a = t->api;
  if (!a || !t->have_context) return;
  // One close-notify, without waiting for the peer's.
  if (t->established && !t->ended) {
    DWORD shutdown = SCHANNEL_SHUTDOWN;
    SecBuffer control = {sizeof shutdown, SECBUFFER_TOKEN, &shutdown};
    SecBufferDesc control_desc = {SECBUFFER_VERSION, 1, &control};
    if (a->sspi->ApplyControlToken(&t->context, &control_desc) == SEC_E_OK) {
      SecBuffer out = {0, SECBUFFER_TOKEN, nullptr};
      SecBufferDesc out_desc = {SECBUFFER_VERSION, 1, &out};
      ULONG attributes = 0;
      a->sspi->InitializeSecurityContextA(t->credentials, &t->context, nullptr, kContextFlags, 0, 0,
                                          nullptr, 0, nullptr, &out_desc, &attributes, nullptr);
      send_token(t, out);
    }
  }
  a->sspi->DeleteSecurityContext(&t->context);
  t->have_context = false;
  t->established = false;
}

void plat_tls_set_wait_limit(plat_tls *session, plat_wait_limit limit) { session->limit = limit; }

bool plat_tls_resumed(const plat_tls *t) {
  if (!t->api || !t->established) return false;
  SecPkgContext_SessionInfo info{};
  CtxtHandle context = t->context;
  return t->api->sspi->QueryContextAttributesA(&context, SECPKG_ATTR_SESSION_INFO, &info) ==
             SEC_E_OK &&
         (info.dwFlags & SSL_SESSION_RECONNECT) != 0;
}

bool plat_tls_pending(const plat_tls *t) { return t->plain_len > 0 || t->raw_len > t->waiting; }
