// Socket addresses as numeric texts: dotted IPv4, and IPv6 in the one form
// RFC 5952 recommends, so that both platforms write the same text.
#include "util/address_text.h"

#include <cstdio>

#include "util/text.h"

namespace {

constexpr int kGroups = 8;
// Four hex digits and the NUL snprintf writes behind them.
constexpr size_t kGroupRoom = 5;
// ::ffff:0:0/96, written with its last four bytes in dotted decimal.
constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

char *put_decimal(char *at, uint64_t value) { return at + write_decimal(value, at); }

char *put_dotted(char *at, const uint8_t *bytes) {
  for (int i = 0; i < 4; ++i) {
    if (i > 0) *at++ = '.';
    at = put_decimal(at, bytes[i]);
  }
  return at;
}

// Lower case, without leading zeros.
char *put_hex_group(char *at, unsigned group) {
  return at + std::snprintf(at, kGroupRoom, "%x", group);
}

bool is_mapped(const uint8_t *bytes) {
  for (int i = 0; i < 12; ++i) {
    if (bytes[i] != kMappedPrefix[i]) return false;
  }
  return true;
}

// The first and the length of the longest run of zero groups; a run of one
// is not shortened, and of two runs alike the first is.
void longest_zero_run(const unsigned (&groups)[kGroups], int *first, int *length) {
  *first = -1;
  *length = 0;
  for (int i = 0; i < kGroups;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int end = i;
    while (end < kGroups && groups[end] == 0) ++end;
    if (end - i > *length && end - i > 1) {
      *first = i;
      *length = end - i;
    }
    i = end;
  }
}

char *put_ipv6(char *at, const uint8_t *bytes) {
  // The mapped form is the prefix and the dotted tail; the groups rule would
  // give "::ffff:c000:201".
  int count = is_mapped(bytes) ? kGroups - 2 : kGroups;
  unsigned groups[kGroups] = {};
  for (int i = 0; i < count; ++i) groups[i] = unsigned{bytes[2 * i]} << 8 | bytes[2 * i + 1];
  int run = -1;
  int run_length = 0;
  longest_zero_run(groups, &run, &run_length);
  for (int i = 0; i < count;) {
    if (i == run) {
      *at++ = ':';
      *at++ = ':';
      i += run_length;
      continue;
    }
    if (i > 0 && i != run + run_length) *at++ = ':';
    at = put_hex_group(at, groups[i]);
    ++i;
  }
  if (count < kGroups) {
    if (at[-1] != ':') *at++ = ':';
    at = put_dotted(at, bytes + 12);
  }
  return at;
}

}  // namespace

size_t format_address(const plat_address &address, uint16_t port, char *out) {
  char *at = out;
  if (address.family == kPlatIpv4) {
    at = put_dotted(at, address.bytes);
  } else {
    *at++ = '[';
    at = put_ipv6(at, address.bytes);
    if (address.scope != 0) {
      *at++ = '%';
      at = put_decimal(at, address.scope);
    }
    *at++ = ']';
  }
  *at++ = ':';
  at = put_decimal(at, port);
  *at = '\0';
  return static_cast<size_t>(at - out);
}
