// Splitting a request's absolute "http://" or "https://" URL into host, port
// and path.
#include <cstring>

#include "bexut.h"
#include "request/request.h"

namespace {

constexpr char kScheme[] = "http://";
constexpr size_t kSchemeLength = sizeof kScheme - 1;
constexpr char kSecureScheme[] = "https://";
constexpr size_t kSecureSchemeLength = sizeof kSecureScheme - 1;
constexpr char kRootPath[] = "/";

}  // namespace

int parse_url(bexta_ctx *ctx, bexta_request *req) {
  bexta_rtctx *rt = ctx->rtctx;
  release_owned(rt, &req->host);
  release_owned(rt, &req->path);
  req->port = kDefaultPort;
  req->secure = 0;
  const char *url = req->url;
  if (!url) return 0;
  const char *rest;
  if (rt_strnicmp(url, kScheme, kSchemeLength) == 0) {
    rest = url + kSchemeLength;
  } else if (rt_strnicmp(url, kSecureScheme, kSecureSchemeLength) == 0) {
    rest = url + kSecureSchemeLength;
    req->secure = 1;
    req->port = kSecureDefaultPort;
  } else {
    return 0;
  }
  const char *slash = std::strchr(rest, '/');
  size_t host_part = slash ? static_cast<size_t>(slash - rest) : std::strlen(rest);
  const auto *colon = static_cast<const char *>(std::memchr(rest, ':', host_part));
  // A URL may be longer than a 16-bit copy count reaches: no copy_text_n.
  if (colon) {
    req->host = copy_span(rt, rest, static_cast<size_t>(colon - rest), "DST");
    // A number beyond 32 bits saturates; any such port is refused when connecting.
    req->port = parse_decimal(colon + 1);
  } else {
    req->host = copy_span(rt, rest, host_part, "DST");
  }
  copy_text(rt, &req->path, slash ? slash : kRootPath);
  return 1;
}
