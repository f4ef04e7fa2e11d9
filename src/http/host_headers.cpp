// The host's request headers checked before anything is sent: a header that
// would add a line, end the head early or frame the body differently from
// the library never reaches the wire.
#include "bexut.h"
#include "entryarr/entryarr.h"
#include "http/http.h"

namespace {

// The body's framing is the library's: a second length, or a coding beside
// the library's length, lets a proxy and the server read different requests.
const char *const kFramingHeaders[] = {kContentLengthHeader, "Transfer-Encoding"};

bool names_framing(const bexen_entry *e) {
  for (const char *name : kFramingHeaders) {
    if (bexen_compare_name(e, name, -1) == 0) return true;
  }
  return false;
}

// A name that is a token, and a value whose bytes stay on their line (CR, LF
// and NUL split or end it; tab is the one control byte a value may hold).
bool fits_one_line(const bexen_entry *e) {
  return is_token(e->name, static_cast<size_t>(e->name_len)) &&
         !holds_control_byte(e->value, static_cast<size_t>(e->value_len), true);
}

}  // namespace

bool host_headers_sendable(bexen_entryarr *headers) {
  bexen_cursor cursor{};
  for (bexen_entry *e = bexenfr_first(headers, &cursor); e; e = bexennx_next(headers, &cursor)) {
    if (!fits_one_line(e) || names_framing(e)) return false;
  }
  return true;
}
