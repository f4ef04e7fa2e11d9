// Parsing a response head that has been read whole: the status line into
// version, status and reason, the header lines into the response headers.
#include <cstring>

#include "bexut.h"
#include "http/http.h"

namespace {

const char kProtocol[] = "HTTP/";
constexpr size_t kProtocolLen = sizeof kProtocol - 1;
constexpr size_t kVersionMax = sizeof(bexta_request::version) - 1;
constexpr size_t kStatusLen = sizeof(bexta_request::status) - 1;
const char kTransferEncoding[] = "Transfer-Encoding";
constexpr size_t kTransferEncodingLen = sizeof kTransferEncoding - 1;

// The first CR LF in [from, end), or null.
char *find_line_end(char *from, const char *end) {
  for (char *p = from; p + 1 < end; ++p)
    if (p[0] == '\r' && p[1] == '\n') return p;
  return nullptr;
}

// One header line [line, line_end), cut at its CR: 1, or 0 when it has no colon
// or the entry cannot be added.
int parse_header_line(bexta_ctx *ctx, bexta_request *req, char *line, char *line_end) {
  *line_end = '\0';
  char *colon = std::strchr(line, ':');
  if (!colon) return 0;
  *colon = '\0';
  const char *name = skip_blanks(line, colon);
  const char *value = skip_blanks(colon + 1, line_end);
  size_t name_len = static_cast<size_t>(colon - name);
  size_t value_len = static_cast<size_t>(line_end - value);
  if (name_len == kTransferEncodingLen && std::memcmp(name, kTransferEncoding, name_len) == 0) {
    release_owned(ctx->rtctx, &req->transfer_encoding);
    copy_text(ctx->rtctx, &req->transfer_encoding, value);
    return 1;
  }
  // The array refuses what it cannot hold (a text over its limit, or no
  // memory): the head is then not taken as read, rather than read with a
  // header missing.
  return bexenae_add_entry(req->resp_headers, name, static_cast<int32_t>(name_len), value,
                           static_cast<int32_t>(value_len), 0) == 0
             ? 1
             : 0;
}

}  // namespace

int parse_status_line(bexta_ctx *ctx, bexta_request *req, const char *line) {
  if (std::strncmp(line, kProtocol, kProtocolLen) != 0) return 0;
  const char *at = line + kProtocolLen;
  size_t version_len = std::strcspn(at, " ");
  // A version too long for its field is cut to what the field holds.
  size_t kept = version_len < kVersionMax ? version_len : kVersionMax;
  std::memcpy(req->version, at, kept);
  req->version[kept] = '\0';
  at += version_len;
  // A line that ends early leaves the fields behind it empty: each step below
  // stops at the line's end.
  if (*at) ++at;
  size_t status_len = 0;
  while (status_len < kStatusLen && at[status_len]) ++status_len;
  std::memcpy(req->status, at, status_len);
  req->status[status_len] = '\0';
  at += status_len;
  if (*at) ++at;
  release_owned(ctx->rtctx, &req->reason);
  copy_text(ctx->rtctx, &req->reason, at);
  return 1;
}

int parse_response_head(bexta_ctx *ctx, bexta_request *req, char *head, char *end) {
  release_entryarr(&req->resp_headers);
  req->resp_headers = bexence_create_entryarr(ctx->rtctx);
  if (!req->resp_headers) return 0;
  char *status_end = find_line_end(head, end);
  if (!status_end) return 0;
  *status_end = '\0';
  if (!parse_status_line(ctx, req, head)) return 0;
  for (char *line = status_end + kCrlfLength; line < end;) {
    char *line_end = find_line_end(line, end);
    if (!line_end) return 0;
    if (!parse_header_line(ctx, req, line, line_end)) return 0;
    line = line_end + kCrlfLength;
  }
  return 1;
}
