// Splitting a request's absolute "http://" or "https://" URL into host, port
// and path, and refusing the URLs whose target a proxy or a server could read
// otherwise.
#include <cstring>

#include "bexut.h"
#include "request/request.h"

namespace {

constexpr char kScheme[] = "http://";
constexpr size_t kSchemeLength = sizeof kScheme - 1;
constexpr char kSecureScheme[] = "https://";
constexpr size_t kSecureSchemeLength = sizeof kSecureScheme - 1;
constexpr char kRootPath[] = "/";
// Where the authority ends (RFC 3986): the path, the query or the fragment.
constexpr char kAuthorityEnds[] = "/?#";
constexpr int32_t kPortMax = 65535;

// A port is 1 to 65535 written in decimal digits only: anything else would
// be read one way here and another way by a proxy.
bool read_port(const char *text, const char *end, int32_t *port) {
  decimal_reading r = read_decimal(text, end, decimal_mode::kStrict);
  if (r.stop != end || r.value == 0 || r.value > kPortMax) return false;
  *port = static_cast<int32_t>(r.value);
  return true;
}

// The host and port of the authority [rest, end). False when it holds user
// information (a proxy would take the host from behind its '@'), when the
// host is empty, or when the port is not one. An IPv6 address comes in
// brackets; the host is then the address alone.
bool split_authority(const char *rest, const char *end, const char **host, const char **host_end,
                     int32_t *port) {
  size_t length = static_cast<size_t>(end - rest);
  if (std::memchr(rest, '@', length)) return false;
  if (*rest == '[') {
    bracketed_host bracketed{};
    if (!split_bracketed_host(rest, end, &bracketed)) return false;
    *host = bracketed.host;
    *host_end = bracketed.host_end;
    return !bracketed.port || read_port(bracketed.port, end, port);
  }
  const auto *colon = static_cast<const char *>(std::memchr(rest, ':', length));
  *host = rest;
  *host_end = colon ? colon : end;
  if (*host_end == rest) return false;
  return !colon || read_port(colon + 1, end, port);
}

// What follows "http://" or "https://" (any letter case), or null.
const char *after_scheme(const char *url, bool *secure) {
  if (!url) return nullptr;
  if (rt_strnicmp(url, kScheme, kSchemeLength) == 0) return url + kSchemeLength;
  if (rt_strnicmp(url, kSecureScheme, kSecureSchemeLength) != 0) return nullptr;
  *secure = true;
  return url + kSecureSchemeLength;
}

}  // namespace

url_parse_result parse_url(bexta_ctx *ctx, bexta_request *req) {
  bexta_rtctx *rt = ctx->rtctx;
  release_owned(rt, &req->settings.host);
  release_owned(rt, &req->settings.path);
  req->settings.port = kDefaultPort;
  req->settings.secure = 0;
  bool secure = false;
  const char *rest = after_scheme(req->settings.url, &secure);
  if (!rest) return kUrlRefused;
  // Host and port come from the authority alone, as a proxy reads them from
  // the request line; the path starts at the first '/', as it always has.
  const char *authority_end = rest + std::strcspn(rest, kAuthorityEnds);
  const char *host_start = nullptr;
  const char *host_end = nullptr;
  int32_t port = secure ? kSecureDefaultPort : kDefaultPort;
  if (!split_authority(rest, authority_end, &host_start, &host_end, &port)) return kUrlRefused;
  req->settings.secure = secure ? 1 : 0;
  const char *slash = std::strchr(rest, '/');
  const char *path = slash ? slash : kRootPath;
  heap_owned<char> host(rt, copy_span(rt, host_start, static_cast<size_t>(host_end - host_start)));
  if (!host) return kUrlNoMemory;
  char *path_copy = copy_span(rt, path, std::strlen(path));
  if (!path_copy) return kUrlNoMemory;
  req->settings.host = host.take();
  req->settings.path = path_copy;
  req->settings.port = port;
  return kUrlParsed;
}

bool at_origin(const request_settings *settings, const char *host, int32_t port, uint8_t secure) {
  return host && settings->host && rt_stricmp(settings->host, host) == 0 &&
         settings->port == port && settings->secure == secure;
}
