// The Windows build's checks of the server's certificate chain. The name
// rule is RFC 6125's as the OpenSSL build applies it: subjectAltName dNSName
// entries for a name, iPAddress entries for an address literal, the subject's
// common name only when there is no dNSName, and a wildcard only as the whole
// left-most label of a pattern with at least two labels after it, standing
// for exactly one label of the host.
#include "platform/tls_certificate_win.h"

#include <cstring>

#include "platform/dll_entry_win.h"

#include "util/text.h"

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr DWORD kShortestRsaKey = 2048;
// The policy's flag that leaves the name to us (SECURITY_FLAG_IGNORE_CERT_CN_INVALID,
// declared with the WinINet headers only).
constexpr DWORD kIgnoreServerName = 0x00001000;

// Signatures over a digest too weak to trust (MD2, MD4, MD5, SHA-1).
const char *const kWeakSignatures[] = {
    "1.2.840.113549.1.1.2",   "1.2.840.113549.1.1.3", szOID_RSA_MD5RSA,
    szOID_RSA_SHA1RSA,        szOID_X957_SHA1DSA,     szOID_ECDSA_SHA1,
    szOID_OIWSEC_sha1RSASign, "1.3.14.3.2.3",         "1.3.14.3.2.27",
};

// A structure that crypt32 decoded into a block of its own.
template <typename T>
struct decoded {
  T *value = nullptr;
  decoded() = default;
  decoded(const decoded &) = delete;
  decoded &operator=(const decoded &) = delete;
  ~decoded() {
    if (value) LocalFree(value);
  }
};

template <typename T>
bool decode(const crypt_api *a, LPCSTR type, const CRYPT_DATA_BLOB &data, decoded<T> *out) {
  DWORD length = 0;
  return a->decode(kEncoding, type, data.pbData, data.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr,
                   &out->value, &length) &&
         out->value;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Four decimal parts of 0 to 255, without leading zeros.
bool parse_ipv4(const char *s, const char *end, unsigned char *out) {
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && (s == end || *s++ != '.')) return false;
    if (s == end || !is_digit(*s) || (*s == '0' && s + 1 != end && is_digit(s[1]))) return false;
    unsigned value = 0;
    for (int digits = 0; s != end && is_digit(*s) && digits < 4; ++digits)
      value = value * 10 + static_cast<unsigned>(*s++ - '0');
    if (value > 255) return false;
    out[part] = static_cast<unsigned char>(value);
  }
  return s == end;
}

// One group of one to four hex digits into out.
bool parse_group(const char *s, const char *end, unsigned char *out) {
  if (end - s < 1 || end - s > 4) return false;
  unsigned value = 0;
  for (; s != end; ++s) {
    int digit = hex_value(*s);
    if (digit < 0) return false;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  out[0] = static_cast<unsigned char>(value >> 8);
  out[1] = static_cast<unsigned char>(value & 0xff);
  return true;
}

// Groups separated by ':', one "::" standing for at least one zero group,
// and perhaps a dotted quad as the last four bytes.
bool parse_ipv6(const char *s, const char *end, unsigned char *out) {
  unsigned char bytes[kAddressRoom] = {};
  size_t filled = 0;
  long gap = -1;  // where "::" stands, in bytes
  if (end - s >= 2 && s[0] == ':' && s[1] == ':') {
    gap = 0;
    s += 2;
  }
  while (s != end) {
    const char *group_end = static_cast<const char *>(std::memchr(s, ':', end - s));
    if (!group_end) group_end = end;
    if (std::memchr(s, '.', group_end - s)) {
      if (group_end != end || filled + 4 > kAddressRoom || !parse_ipv4(s, end, bytes + filled))
        return false;
      filled += 4;
      break;
    }
    if (filled + 2 > kAddressRoom || !parse_group(s, group_end, bytes + filled)) return false;
    filled += 2;
    s = group_end;
    if (s == end) break;
    if (++s == end) return false;  // a ':' at the end
    if (*s == ':') {
      if (gap >= 0) return false;
      gap = static_cast<long>(filled);
      ++s;
    }
  }
  if (gap < 0 ? filled != kAddressRoom : filled > kAddressRoom - 2) return false;
  size_t tail = filled - static_cast<size_t>(gap < 0 ? filled : gap);
  std::memset(out, 0, kAddressRoom);
  std::memcpy(out, bytes, filled - tail);
  std::memcpy(out + kAddressRoom - tail, bytes + filled - tail, tail);
  return true;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_text(const char *a, size_t a_length, const char *b, size_t b_length) {
  if (a_length != b_length) return false;
  for (size_t i = 0; i < a_length; ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool is_ldh(char c) { return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'z') || c == '-'; }

// Labels of letters, digits and hyphens, none empty or at either end a hyphen.
bool plain_labels(const char *s, size_t length) {
  size_t start = 0;
  for (size_t i = 0; i <= length; ++i) {
    if (i < length && s[i] != '.') {
      if (!is_ldh(s[i])) return false;
      continue;
    }
    if (i == start || s[start] == '-' || s[i - 1] == '-') return false;
    start = i + 1;
  }
  return true;
}

// A name of the certificate (count wide characters, or up to a NUL when
// count is -1) against the host; a name outside ASCII matches nothing.
bool wide_name_matches(const wchar_t *name, long count, const char *host) {
  char narrow[kNameRoom];
  size_t length = 0;
  for (; count < 0 ? name[length] != 0 : static_cast<long>(length) < count; ++length) {
    if (length == kNameRoom || name[length] == 0 || name[length] > 0x7e) return false;
    narrow[length] = static_cast<char>(name[length]);
  }
  return certificate_name_matches(narrow, length, host);
}

// -1: the certificate has no subjectAltName entry of the host's kind (dNSName
// or iPAddress); otherwise 1 when one of them is the host, 0 when none is.
int alt_names_match(const crypt_api *a, const CERT_INFO *info, const char *host,
                    const unsigned char *address, size_t address_size) {
  PCERT_EXTENSION extension =
      a->find_extension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  if (!extension) return -1;
  decoded<CERT_ALT_NAME_INFO> names;
  if (!decode(a, X509_ALTERNATE_NAME, extension->Value, &names)) return 0;
  const DWORD kind = address_size ? CERT_ALT_NAME_IP_ADDRESS : CERT_ALT_NAME_DNS_NAME;
  int result = -1;
  for (DWORD i = 0; i < names.value->cAltEntry; ++i) {
    const CERT_ALT_NAME_ENTRY &name = names.value->rgAltEntry[i];
    if (name.dwAltNameChoice != kind) continue;
    result = 0;
    bool match = address_size ? name.IPAddress.cbData == address_size &&
                                    std::memcmp(name.IPAddress.pbData, address, address_size) == 0
                              : wide_name_matches(name.pwszDNSName, -1, host);
    if (match) return 1;
  }
  return result;
}

bool common_name_matches(const crypt_api *a, const CERT_INFO *info, const char *host) {
  decoded<CERT_NAME_INFO> subject;
  if (!decode(a, X509_UNICODE_NAME, info->Subject, &subject)) return false;
  for (DWORD i = 0; i < subject.value->cRDN; ++i) {
    const CERT_RDN &rdn = subject.value->rgRDN[i];
    for (DWORD j = 0; j < rdn.cRDNAttr; ++j) {
      const CERT_RDN_ATTR &attribute = rdn.rgRDNAttr[j];
      if (std::strcmp(attribute.pszObjId, szOID_COMMON_NAME) != 0) continue;
      const auto *value = reinterpret_cast<const wchar_t *>(attribute.Value.pbData);
      // The count includes the terminating NUL on some systems.
      long count = static_cast<long>(attribute.Value.cbData / sizeof(wchar_t));
      if (value && count > 0 && value[count - 1] == 0) --count;
      if (value && wide_name_matches(value, count, host)) return true;
    }
  }
  return false;
}

bool is_for_host(const crypt_api *a, PCCERT_CONTEXT cert, const char *host,
                 const unsigned char *address, size_t address_size) {
  int alt = alt_names_match(a, cert->pCertInfo, host, address, address_size);
  if (alt >= 0) return alt == 1;
  // An address is never matched against the common name.
  return !address_size && common_name_matches(a, cert->pCertInfo, host);
}

bool weak_signature(const CERT_INFO *info) {
  for (const char *oid : kWeakSignatures)
    if (std::strcmp(info->SignatureAlgorithm.pszObjId, oid) == 0) return true;
  return false;
}

bool short_rsa_key(const crypt_api *a, CERT_INFO *info) {
  CERT_PUBLIC_KEY_INFO *key = &info->SubjectPublicKeyInfo;
  return std::strcmp(key->Algorithm.pszObjId, szOID_RSA_RSA) == 0 &&
         a->key_length(kEncoding, key) < kShortestRsaKey;
}

// No extended key usage at all, or one that names serverAuth.
bool allows_server_auth(const crypt_api *a, const CERT_INFO *info) {
  PCERT_EXTENSION extension =
      a->find_extension(szOID_ENHANCED_KEY_USAGE, info->cExtension, info->rgExtension);
  if (!extension) return true;
  decoded<CERT_ENHKEY_USAGE> usage;
  if (!decode(a, X509_ENHANCED_KEY_USAGE, extension->Value, &usage)) return false;
  for (DWORD i = 0; i < usage.value->cUsageIdentifier; ++i)
    if (std::strcmp(usage.value->rgpszUsageIdentifier[i], szOID_PKIX_KP_SERVER_AUTH) == 0)
      return true;
  return false;
}

// Every certificate of the chain but the root (the last one), which the
// system's store vouches for by itself.
bool strong_for_servers(const crypt_api *a, PCCERT_CHAIN_CONTEXT chain) {
  for (DWORD c = 0; c < chain->cChain; ++c) {
    const CERT_SIMPLE_CHAIN *simple = chain->rgpChain[c];
    DWORD count = simple->cElement;
    if (c + 1 == chain->cChain && count > 0) --count;
    for (DWORD e = 0; e < count; ++e) {
      CERT_INFO *info = simple->rgpElement[e]->pCertContext->pCertInfo;
      if (weak_signature(info) || short_rsa_key(a, info) || !allows_server_auth(a, info))
        return false;
    }
  }
  return true;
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

// The chain from the server's certificate to a root the system trusts, by
// the SSL policy (with the host's name, unless it is an address, which the
// policy of some systems matches against DNS names) and the chain's own
// status: a chain that stops short can pass the policy alone.
plat_tls_failure verify_chain(const crypt_api *a, PCCERT_CHAIN_CONTEXT chain, const char *name) {
  wchar_t wide[kNameRoom];
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  if (name) {
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, kNameRoom) == 0)
      return kTlsNameMismatch;
    ssl.pwszServerName = wide;
  } else {
    ssl.fdwChecks = kIgnoreServerName;
  }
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

}  // namespace

bool load_crypt_api(HMODULE crypt32, crypt_api *api) {
  api->get_chain = dll_entry<get_chain_fn>(crypt32, "CertGetCertificateChain");
  api->verify_policy = dll_entry<verify_policy_fn>(crypt32, "CertVerifyCertificateChainPolicy");
  api->free_chain = dll_entry<free_chain_fn>(crypt32, "CertFreeCertificateChain");
  api->free_cert = dll_entry<free_cert_fn>(crypt32, "CertFreeCertificateContext");
  api->decode = dll_entry<decode_fn>(crypt32, "CryptDecodeObjectEx");
  api->find_extension = dll_entry<find_extension_fn>(crypt32, "CertFindExtension");
  api->key_length = dll_entry<key_length_fn>(crypt32, "CertGetPublicKeyLength");
  return api->get_chain && api->verify_policy && api->free_chain && api->free_cert && api->decode &&
         api->find_extension && api->key_length;
}

bool certificate_name_matches(const char *pattern, size_t length, const char *host) {
  size_t host_length = std::strlen(host);
  const char *rest = pattern + 1;  // ".example.com" of "*.example.com"
  size_t rest_length = length - 1;
  bool wildcard = length > 2 && pattern[0] == '*' && pattern[1] == '.' &&
                  std::memchr(rest + 1, '.', rest_length - 1) &&
                  plain_labels(rest + 1, rest_length - 1);
  if (!wildcard) return same_text(pattern, length, host, host_length);
  if (host_length <= rest_length ||
      !same_text(host + host_length - rest_length, rest_length, rest, rest_length))
    return false;
  for (size_t i = 0; i < host_length - rest_length; ++i)
    if (!is_ldh(host[i])) return false;
  return true;
}

size_t address_literal(const char *host, unsigned char address[kAddressRoom]) {
  const char *end = host + std::strlen(host);
  if (parse_ipv4(host, end, address)) return 4;
  if (parse_ipv6(host, end, address)) return kAddressRoom;
  return 0;
}

plat_tls_failure verify_server_certificate(const crypt_api *a, PCCERT_CONTEXT cert,
                                           const char *host) {
  unsigned char address[kAddressRoom];
  size_t address_size = address_literal(host, address);
  LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA chain_para{};
  chain_para.cbSize = sizeof chain_para;
  chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  chain_para.RequestedUsage.Usage.cUsageIdentifier = 1;
  chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!a->get_chain(nullptr, cert, nullptr, cert->hCertStore, &chain_para, 0, nullptr, &chain) ||
      !chain)
    return kTlsUntrusted;
  plat_tls_failure result = verify_chain(a, chain, address_size ? nullptr : host);
  if (result == kTlsNoFailure && !strong_for_servers(a, chain)) result = kTlsUntrusted;
  if (result == kTlsNoFailure && !is_for_host(a, cert, host, address, address_size))
    result = kTlsNameMismatch;
  a->free_chain(chain);
  return result;
}
