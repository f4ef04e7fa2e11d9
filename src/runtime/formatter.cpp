// The formatter: bounded printing of %s, %d and %% with typed argument
// lists. It never writes past the room it is given.
#include <cstring>

#include "runtime/runtime_internal.h"
#include "util/text.h"

struct rt_formatter {
  int unused;
};

namespace {

// A sign and the digits.
constexpr size_t kNumberTextSize = 1 + kDecimalDigitsMax;

// Appends one piece; false when it (with the final NUL) does not fit.
bool put(char *dest, int32_t room, int32_t *at, const char *piece, size_t len) {
  if (static_cast<size_t>(room - *at) <= len) return false;
  std::memcpy(dest + *at, piece, len);
  *at += static_cast<int32_t>(len);
  return true;
}

size_t signed_decimal(int32_t value, char *out) {
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  size_t sign = value < 0 ? 1 : 0;
  if (sign) out[0] = '-';
  return sign + write_decimal(magnitude, out + sign);
}

// Writes the directive at fmt[1]; advances *arg when it consumes one.
bool put_directive(char *dest, int32_t room, int32_t *at, char directive, const rt_targ **arg) {
  if (directive == '%') return put(dest, room, at, "%", 1);
  const rt_targ *a = *arg;
  if (directive == 's' && a->type == kArgText) {
    ++*arg;
    const char *s = a->text ? a->text : "";
    return put(dest, room, at, s, std::strlen(s));
  }
  if (directive == 'd' && a->type == kArgInt) {
    ++*arg;
    char buf[kNumberTextSize];
    return put(dest, room, at, buf, signed_decimal(a->number, buf));
  }
  // A directive without a matching argument is written as it stands.
  char raw[2] = {'%', directive};
  return put(dest, room, at, raw, 2);
}

}  // namespace

rt_formatter *rt_fmt_obtain() {
  static rt_formatter formatter = {0};
  return &formatter;
}

int32_t rt_fmt_print(rt_formatter *, char *dest, int32_t room, const char *format,
                     const rt_targ *args) {
  if (!dest || room <= 0) return kFmtNoRoom;
  // A missing format prints nothing; calling it no room would make a growing
  // caller grow without end.
  if (!format) format = "";
  static const rt_targ kNoArgs = {kArgEnd, nullptr, 0};
  const rt_targ *arg = args ? args : &kNoArgs;
  int32_t at = 0;
  for (const char *p = format; *p; ++p) {
    bool ok = (*p == '%' && p[1]) ? put_directive(dest, room, &at, *++p, &arg)
                                  : put(dest, room, &at, p, 1);
    if (!ok) {
      dest[at] = '\0';
      return kFmtNoRoom;
    }
  }
  dest[at] = '\0';
  return at;
}
