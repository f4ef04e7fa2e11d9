// TLS through Schannel. secur32.dll and crypt32.dll are loaded on the first
// secure exchange, so the library's imports stay what they were and a host
// that never asks for https never loads them. Schannel is told to leave the
// certificate alone; the chain and the name are checked here, before the
// handshake counts as done. Records travel through plat_send and plat_recv.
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

#include "platform/tls.h"

namespace {

// Room for one record of the largest size TLS allows, ciphertext overhead
// included, and for a second one arriving behind it.
constexpr uint32_t kRecordRoom = 16384 + 2048 + 256;
constexpr uint32_t kReceiveRoom = 2 * kRecordRoom;
// Host names longer than DNS allows are not looked at.
constexpr int kHostRoom = 256;

constexpr ULONG kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                ISC_REQ_CONFIDENTIALITY | ISC_REQ_EXTENDED_ERROR |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;

typedef BOOL(WINAPI *get_chain_fn)(HCERTCHAINENGINE, PCCERT_CONTEXT, LPFILETIME, HCERTSTORE,
                                   PCERT_CHAIN_PARA, DWORD, LPVOID, PCCERT_CHAIN_CONTEXT *);
typedef BOOL(WINAPI *verify_policy_fn)(LPCSTR, PCCERT_CHAIN_CONTEXT, PCERT_CHAIN_POLICY_PARA,
                                       PCERT_CHAIN_POLICY_STATUS);
typedef VOID(WINAPI *free_chain_fn)(PCCERT_CHAIN_CONTEXT);
typedef BOOL(WINAPI *free_cert_fn)(PCCERT_CONTEXT);

// The entry points, loaded once for the process and kept.
struct schannel_api {
  PSecurityFunctionTableA sspi;
  get_chain_fn get_chain;
  verify_policy_fn verify_policy;
  free_chain_fn free_chain;
  free_cert_fn free_cert;
};

template <typename T>
T entry(HMODULE module, const char *name) {
  return reinterpret_cast<T>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

bool load_api(schannel_api *api) {
  HMODULE secur32 = LoadLibraryA("secur32.dll");
  HMODULE crypt32 = LoadLibraryA("crypt32.dll");
  if (!secur32 || !crypt32) return false;
  auto init = entry<INIT_SECURITY_INTERFACE_A>(secur32, SECURITY_ENTRYPOINT_ANSIA);
  api->sspi = init ? init() : nullptr;
  api->get_chain = entry<get_chain_fn>(crypt32, "CertGetCertificateChain");
  api->verify_policy = entry<verify_policy_fn>(crypt32, "CertVerifyCertificateChainPolicy");
  api->free_chain = entry<free_chain_fn>(crypt32, "CertFreeCertificateChain");
  api->free_cert = entry<free_cert_fn>(crypt32, "CertFreeCertificateContext");
  return api->sspi && api->get_chain && api->verify_policy && api->free_chain && api->free_cert;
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
  CtxtHandle context;
  bool have_context;
  bool established;
  bool ended;  // close-notify or the peer's close seen
  plat_tls_failure failure;
  plat_socket sock;
  int32_t timeout_ms;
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
    int32_t n = plat_send(t->sock, data, static_cast<int32_t>(length), t->timeout_ms);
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
                        static_cast<int32_t>(sizeof t->raw - t->raw_len), t->timeout_ms);
  if (n <= 0) {
    t->failure = n == kPlatTimedOut ? kTlsTimedOut : n < 0 ? kTlsReceive : on_close;
    return false;
  }
  t->raw_len += static_cast<uint32_t>(n);
  return true;
}

// One step of the handshake with what raw holds as input.
SECURITY_STATUS handshake_step(plat_tls *t, const char *host, bool first) {
  SecBuffer in[2] = {{t->raw_len, SECBUFFER_TOKEN, t->raw}, {0, SECBUFFER_EMPTY, nullptr}};
  SecBufferDesc in_desc = {SECBUFFER_VERSION, 2, in};
  SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
  SecBufferDesc out_desc = {SECBUFFER_VERSION, 1, out};
  ULONG attributes = 0;
  SECURITY_STATUS status = t->api->sspi->InitializeSecurityContextA(
      t->credentials, first ? nullptr : &t->context, const_cast<char *>(host), kContextFlags, 0, 0,
      first ? nullptr : &in_desc, 0, first ? &t->context : nullptr, &out_desc, &attributes,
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
// handshake, application data), the major version 3 and a length TLS allows.
// Some providers wait for more bytes behind a start that is no record at all
// (a server answering in plain HTTP), until the peer closes.
bool starts_like_a_record(const plat_tls *t) {
  constexpr unsigned char kFirstType = 20, kLastType = 23, kMajor = 3;
  constexpr uint32_t kHeader = 5, kLongest = 16384 + 2048;
  const auto *b = reinterpret_cast<const unsigned char *>(t->raw);
  if (t->raw_len >= 1 && (b[0] < kFirstType || b[0] > kLastType)) return false;
  if (t->raw_len >= 2 && b[1] != kMajor) return false;
  return t->raw_len < kHeader || ((uint32_t{b[3]} << 8) | b[4]) <= kLongest;
}

// The handshake loop; raw keeps whatever arrived behind its last message.
plat_tls_failure run_handshake(plat_tls *t, const char *host) {
  t->raw_len = 0;
  SECURITY_STATUS status = handshake_step(t, host, true);
  while (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_INCOMPLETE_MESSAGE ||
         status == SEC_I_INCOMPLETE_CREDENTIALS) {
    // Without new input an incomplete-credentials answer is simply retried
    // with no certificate of ours.
    if (status != SEC_I_INCOMPLETE_CREDENTIALS || t->raw_len == 0)
      if (!receive_raw(t, kTlsHandshake))
        return t->failure == kTlsTimedOut ? kTlsTimedOut : kTlsHandshake;
    if (!starts_like_a_record(t)) return kTlsHandshake;
    status = handshake_step(t, host, false);
  }
  return status == SEC_E_OK ? kTlsNoFailure : kTlsHandshake;
}

plat_tls_failure policy_failure(DWORD error) {
  switch (error) {
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
      return kTlsNameMismatch;
    case static_cast<DWORD>(CERT_E_EXPIRED):
      return kTlsExpired;
    default:
      return kTlsUntrusted;
  }
}

plat_tls_failure chain_failure(DWORD status) {
  if (status & CERT_TRUST_IS_NOT_TIME_VALID) return kTlsExpired;
  return kTlsUntrusted;
}

// The chain from the server's certificate to a root the system trusts, and
// the host name against the certificate. A chain that stops short can pass
// the policy alone, so the chain's own status must be clean too.
plat_tls_failure verify_chain(const schannel_api *a, PCCERT_CHAIN_CONTEXT chain, const char *host) {
  wchar_t name[kHostRoom];
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, host, -1, name, kHostRoom) == 0)
    return kTlsNameMismatch;
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = name;
  CERT_CHAIN_POLICY_PARA para{};
  para.cbSize = sizeof para;
  para.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!a->verify_policy(CERT_CHAIN_POLICY_SSL, chain, &para, &status)) return kTlsUntrusted;
  if (status.dwError != 0) return policy_failure(status.dwError);
  if (chain->TrustStatus.dwErrorStatus != CERT_TRUST_NO_ERROR)
    return chain_failure(chain->TrustStatus.dwErrorStatus);
  return kTlsNoFailure;
}

plat_tls_failure verify_server(plat_tls *t, const char *host) {
  const schannel_api *a = t->api;
  PCCERT_CONTEXT cert = nullptr;
  if (a->sspi->QueryContextAttributesA(&t->context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert) !=
          SEC_E_OK ||
      !cert)
    return kTlsUntrusted;
  LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA chain_para{};
  chain_para.cbSize = sizeof chain_para;
  chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  chain_para.RequestedUsage.Usage.cUsageIdentifier = 1;
  chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  plat_tls_failure result = kTlsUntrusted;
  if (a->get_chain(nullptr, cert, nullptr, cert->hCertStore, &chain_para, 0, nullptr, &chain) &&
      chain) {
    result = verify_chain(a, chain, host);
    a->free_chain(chain);
  }
  a->free_cert(cert);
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
    SECURITY_STATUS again = handshake_step(t, nullptr, false);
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
  // do not know it take the older one.
  SCH_CREDENTIALS current{};
  current.dwVersion = SCH_CREDENTIALS_VERSION;
  current.dwFlags = kFlags;
  if (acquire(a, provider, &current)) return kTlsNoFailure;
  SCHANNEL_CRED older{};
  older.dwVersion = SCHANNEL_CRED_VERSION;
  older.dwFlags = kFlags;
  return acquire(a, provider, &older) ? kTlsNoFailure : kTlsUnavailable;
}

void plat_tls_provider_close(plat_tls_provider *provider) {
  const schannel_api *a = api();
  if (a && provider->have_credentials) a->sspi->FreeCredentialsHandle(&provider->credentials);
  provider->have_credentials = false;
}

size_t plat_tls_session_size() { return sizeof(plat_tls); }

plat_tls_failure plat_tls_open(plat_tls_provider *provider, plat_tls *session, plat_socket s,
                               const char *host, int32_t timeout_ms) {
  plat_tls *t = new (session) plat_tls;
  t->timeout_ms = timeout_ms;
  t->api = api();
  t->credentials = &provider->credentials;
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
  if (std::strlen(host) >= static_cast<size_t>(kHostRoom)) return t->failure = kTlsNameMismatch;
  plat_tls_failure failure = run_handshake(t, host);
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
    int r = t->raw_len > 0 ? decrypt_next(t) : 0;
    if (r < 0) return t->ended ? 0 : -1;
    if (r > 0) continue;
    // A peer that closes ends the stream as a TCP close does.
    if (!receive_raw(t, kTlsNoFailure)) {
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
