// IPv6 literals in brackets in "host:port" texts, for URLs, proxy settings
// and no-proxy items alike.
#include <cstring>

#include "util/text.h"

namespace {

// What an IPv6 literal may hold between its brackets (a dotted IPv4 tail
// included); the resolver checks the rest.
bool is_ipv6_byte(char c) { return hex_value(c) >= 0 || c == ':' || c == '.'; }

bool is_ipv6_literal(const char *text, const char *end) {
  if (!std::memchr(text, ':', static_cast<size_t>(end - text))) return false;
  for (const char *p = text; p < end; ++p) {
    if (!is_ipv6_byte(*p)) return false;
  }
  return true;
}

}  // namespace

bool split_bracketed_host(const char *text, const char *end, bracketed_host *out) {
  if (text >= end || *text != '[') return false;
  const auto *close =
      static_cast<const char *>(std::memchr(text, ']', static_cast<size_t>(end - text)));
  if (!close || !is_ipv6_literal(text + 1, close)) return false;
  if (close + 1 < end && close[1] != ':') return false;
  *out = bracketed_host{text + 1, close, close + 1 < end ? close + 2 : nullptr};
  return true;
}

bool host_needs_brackets(const char *host) { return host && std::strchr(host, ':'); }
