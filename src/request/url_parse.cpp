// Splitting a request's absolute "http://" URL into host, port and path.
#include <cstring>

#include "bexut.h"
#include "request/request.h"

namespace {

constexpr char kScheme[] = "http://";
constexpr size_t kSchemeLength = sizeof kScheme - 1;
constexpr char kRootPath[] = "/";

// The blanks atoi steps over (the C locale's white space).
bool is_number_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// atoi's reading of a number, but a value beyond 32 bits saturates (as a
// 32-bit strtol does) instead of overflowing. Any such value is refused as a
// port when connecting.
int32_t port_number(const char *text) {
  constexpr int64_t kLimit = int64_t{INT32_MAX} + 1;
  while (is_number_space(*text)) ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value >= kLimit) {
      value = kLimit;
      break;
    }
  }
  if (negative) return static_cast<int32_t>(-value);
  return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

// A "DST" copy of the first length bytes: a URL may be longer than a 16-bit
// copy count reaches.
void copy_span(bexta_rtctx *rt, char **where, const char *text, size_t length) {
  auto *copy = static_cast<char *>(heap_alloc(rt, length + 1, "DST"));
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  *where = copy;
}

}  // namespace

int parse_url(bexta_ctx *ctx, bexta_request *req) {
  bexta_rtctx *rt = ctx->rtctx;
  release_owned(rt, &req->host);
  release_owned(rt, &req->path);
  req->port = kDefaultPort;
  const char *url = req->url;
  if (!url || rt_strnicmp(url, kScheme, kSchemeLength) != 0) return 0;
  const char *rest = url + kSchemeLength;
  const char *slash = std::strchr(rest, '/');
  size_t host_part = slash ? static_cast<size_t>(slash - rest) : std::strlen(rest);
  const auto *colon = static_cast<const char *>(std::memchr(rest, ':', host_part));
  if (colon) {
    copy_span(rt, &req->host, rest, static_cast<size_t>(colon - rest));
    req->port = port_number(colon + 1);
  } else {
    copy_span(rt, &req->host, rest, host_part);
  }
  copy_text(rt, &req->path, slash ? slash : kRootPath);
  return 1;
}
