// Parsing a response head that has been read whole: the status line into
// version, status and reason, the header lines into the response headers.
#include <cstring>

#include "bexut.h"
#include "entryarr/entryarr.h"
#include "http/http.h"

namespace {

const char kProtocol[] = "HTTP/";
constexpr size_t kProtocolLen = sizeof kProtocol - 1;
constexpr size_t kVersionMax = sizeof(request_response::version) - 1;
constexpr size_t kStatusLen = sizeof(request_response::status) - 1;
const char kTransferEncoding[] = "Transfer-Encoding";
constexpr size_t kTransferEncodingLen = sizeof kTransferEncoding - 1;

bool named(const header_field &f, const char *name, size_t name_len) {
  return f.name_len == name_len && rt_strnicmp(f.name, name, name_len) == 0;
}

// One header line [line, line_end) of a head: 1, 0 when it has no colon or
// the entry cannot be added, or kNoMemory. The Transfer-Encoding field, in
// whatever letter case, is kept apart from the entries.
int parse_header_line(bexta_ctx *ctx, bexta_request *req, const char *line, const char *line_end,
                      header_field *length) {
  header_field f{};
  if (!split_header_line(line, line_end, &f)) return 0;
  if (length && named(f, kContentLengthHeader, sizeof kContentLengthHeader - 1)) *length = f;
  if (named(f, kTransferEncoding, kTransferEncodingLen)) {
    return replace_span(ctx->rtctx, &req->resp.transfer_encoding, f.value, f.value_len) ? 1
                                                                                        : kNoMemory;
  }
  // The head is not taken as read, rather than read with a header missing.
  switch (add_header_field(req->resp.headers, f)) {
    case entry_outcome::kAdded:
      return 1;
    case entry_outcome::kNoMemory:
      return kNoMemory;
    case entry_outcome::kRefused:
      break;
  }
  return 0;
}

}  // namespace

bool split_header_line(const char *line, const char *end, header_field *field) {
  const auto *colon =
      static_cast<const char *>(std::memchr(line, ':', static_cast<size_t>(end - line)));
  if (!colon) return false;
  field->name = skip_blanks(line, colon);
  field->name_len = static_cast<size_t>(colon - field->name);
  field->value = skip_blanks(colon + 1, end);
  field->value_len = static_cast<size_t>(end - field->value);
  return true;
}

entry_outcome add_header_field(bexen_entryarr *headers, const header_field &f) {
  if (f.name_len > static_cast<size_t>(kEntryTextMax) ||
      f.value_len > static_cast<size_t>(kEntryTextMax))
    return entry_outcome::kRefused;
  return bexen_add_packed_entry(headers, f.name, static_cast<int32_t>(f.name_len), f.value,
                                static_cast<int32_t>(f.value_len));
}

int parse_status_line(bexta_ctx *ctx, bexta_request *req, const char *line) {
  if (std::strncmp(line, kProtocol, kProtocolLen) != 0) return 0;
  const char *at = line + kProtocolLen;
  size_t version_len = std::strcspn(at, " ");
  // A version too long for its field is cut to what the field holds.
  size_t kept = version_len < kVersionMax ? version_len : kVersionMax;
  std::memcpy(req->resp.version, at, kept);
  req->resp.version[kept] = '\0';
  at += version_len;
  // A line that ends early leaves the fields behind it empty: each step below
  // stops at the line's end.
  if (*at) ++at;
  size_t status_len = 0;
  while (status_len < kStatusLen && at[status_len]) ++status_len;
  std::memcpy(req->resp.status, at, status_len);
  req->resp.status[status_len] = '\0';
  at += status_len;
  if (*at) ++at;
  return replace_span(ctx->rtctx, &req->resp.reason, at, std::strlen(at)) ? 1 : kNoMemory;
}

int parse_response_head(bexta_ctx *ctx, bexta_request *req, char *head, char *end,
                        header_field *length) {
  release_entryarr(&req->resp.headers);
  req->resp.headers = bexen_new_entryarr(ctx->rtctx);
  if (!req->resp.headers) return kNoMemory;
  char *status_end = find_crlf(head, end);
  if (!status_end) return 0;
  *status_end = '\0';
  int parsed = parse_status_line(ctx, req, head);
  if (parsed != 1) return parsed;
  for (char *line = status_end + kCrlfLength; line < end;) {
    char *line_end = find_crlf(line, end);
    if (!line_end) return 0;
    parsed = parse_header_line(ctx, req, line, line_end, length);
    if (parsed != 1) return parsed;
    line = line_end + kCrlfLength;
  }
  return 1;
}
