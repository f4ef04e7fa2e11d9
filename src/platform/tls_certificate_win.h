// The server's certificate as the Windows build checks it after the
// handshake: Windows' own chain and SSL policy, and beside them the rules the
// OpenSSL build applies, which Windows' providers do not all apply alike (the
// name, key sizes, signature digests, the chain's extended key usage).
// crypt32.dll is loaded at run time, with secur32.dll.
#pragma once

#include <windows.h>
// clang-format off: the order matters
#include <wincrypt.h>
// clang-format on

#include <cstddef>

#include "platform/tls.h"

typedef BOOL(WINAPI *get_chain_fn)(HCERTCHAINENGINE, PCCERT_CONTEXT, LPFILETIME, HCERTSTORE,
                                   PCERT_CHAIN_PARA, DWORD, LPVOID, PCCERT_CHAIN_CONTEXT *);
typedef BOOL(WINAPI *verify_policy_fn)(LPCSTR, PCCERT_CHAIN_CONTEXT, PCERT_CHAIN_POLICY_PARA,
                                       PCERT_CHAIN_POLICY_STATUS);
typedef VOID(WINAPI *free_chain_fn)(PCCERT_CHAIN_CONTEXT);
typedef BOOL(WINAPI *free_cert_fn)(PCCERT_CONTEXT);
typedef BOOL(WINAPI *decode_fn)(DWORD, LPCSTR, const BYTE *, DWORD, DWORD, PCRYPT_DECODE_PARA,
                                void *, DWORD *);
typedef PCERT_EXTENSION(WINAPI *find_extension_fn)(LPCSTR, DWORD, CERT_EXTENSION[]);
typedef DWORD(WINAPI *key_length_fn)(DWORD, PCERT_PUBLIC_KEY_INFO);

// crypt32's entry points, loaded once for the process and kept.
struct crypt_api {
  get_chain_fn get_chain;
  verify_policy_fn verify_policy;
  free_chain_fn free_chain;
  free_cert_fn free_cert;
  decode_fn decode;
  find_extension_fn find_extension;
  key_length_fn key_length;
};

// False when crypt32 lacks one of them.
bool load_crypt_api(HMODULE crypt32, crypt_api *api);

// Room for a host or certificate name; longer ones than DNS allows are
// not looked at and match nothing.
constexpr size_t kNameRoom = 256;

constexpr size_t kAddressRoom = 16;
// The address that host spells as an IPv4 dotted quad or an IPv6 literal
// (no brackets): its 4 or 16 bytes in address, or 0 when host is a name.
size_t address_literal(const char *host, unsigned char address[kAddressRoom]);

// A DNS name or common name of the certificate (ASCII, length bytes) against
// the host, by the rule in tls_certificate_win.cpp.
bool certificate_name_matches(const char *pattern, size_t length, const char *host);

// The checks, in order: the chain leads to a trusted root for server
// authentication (the SSL policy, the chain's trust status), no certificate
// but the root has an RSA key below 2048 bits, a SHA-1 or older signature,
// or an extended key usage without serverAuth, and the certificate is for
// host. kTlsNoFailure, or the reason.
plat_tls_failure verify_server_certificate(const crypt_api *api, PCCERT_CONTEXT cert,
                                           const char *host);
