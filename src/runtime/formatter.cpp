// The formatting service: bounded printing of %s, %d and %% with typed
// argument lists. It never writes past the room it is given.
#include <cstring>
#include <new>

#include "runtime/runtime_internal.h"

struct rt_service {
  int kind;
};

struct rt_formatter {
  rt_service *service;
};

namespace {

// "-2147483648" and a NUL.
constexpr size_t kNumberTextSize = 12;

// Appends one piece; false when it (with the final NUL) does not fit.
bool put(char *dest, int32_t room, int32_t *at, const char *piece, size_t len) {
  if (static_cast<size_t>(room - *at) <= len) return false;
  std::memcpy(dest + *at, piece, len);
  *at += static_cast<int32_t>(len);
  return true;
}

size_t decimal(int32_t value, char *out) {
  char digits[kNumberTextSize];
  size_t n = 0;
  uint32_t v = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  size_t len = 0;
  if (value < 0) out[len++] = '-';
  while (n) out[len++] = digits[--n];
  return len;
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
    return put(dest, room, at, buf, decimal(a->number, buf));
  }
  // A directive without a matching argument is written as it stands.
  char raw[2] = {'%', directive};
  return put(dest, room, at, raw, 2);
}

}  // namespace

const char kRtFormatServiceName[] = "bexta.format";

rt_formatter *rt_fmt_obtain(rt_service *service) {
  return new (std::nothrow) rt_formatter{service};
}

void rt_fmt_release(rt_formatter *formatter) { delete formatter; }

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

rt_service *rt_service_create() { return new (std::nothrow) rt_service{1}; }

void rt_service_destroy(rt_service *service) { delete service; }
