// Response heads from a server: the status line, the header lines, and the
// whole read of a head (the search for its empty line, Content-Length, the
// bytes behind it kept pending), the last fed from the handle's pending bytes
// over a connection that has already ended.
//
// Input: the bytes the server sends, from the status line on.
#include <string>

#include "fuzz_support.h"
#include "http/http.h"

namespace {

const char kUrl[] = "http://www.example.com/";
const char kHeadEnd[] = "\r\n\r\n";
constexpr size_t kHeadEndLen = sizeof kHeadEnd - 1;

// What a head leaves in the handle, headers sorted (the array's order is its
// hash table's).
struct head_fields {
  std::string version, status, reason, encoding;
  fuzz::header_list headers;
  bool operator==(const head_fields &o) const {
    return version == o.version && status == o.status && reason == o.reason &&
           encoding == o.encoding && headers == o.headers;
  }
};

head_fields fields_of(const bexta_request *req) {
  return {req->resp.version, req->resp.status, req->resp.reason ? req->resp.reason : "",
          req->resp.transfer_encoding ? req->resp.transfer_encoding : "",
          fuzz::sorted_headers(req->resp.headers)};
}

void check_fields(const bexta_request *req) {
  fuzz::expect(std::memchr(req->resp.version, '\0', sizeof req->resp.version) != nullptr,
               "the version field is not terminated");
  fuzz::expect(std::memchr(req->resp.status, '\0', sizeof req->resp.status) != nullptr,
               "the status field is not terminated");
}

void parse_line(bexta_ctx *ctx, bexta_request *req, const uint8_t *data, size_t size, bool checks) {
  fuzz::text line(data, size);
  int ok = fuzz::framed(0, [&] { return parse_status_line(ctx, req, line.get()); });
  if (checks && ok) {
    fuzz::expect(req->resp.reason != nullptr, "a parsed status line has no reason");
    check_fields(req);
  }
}

int parse_head(bexta_ctx *ctx, bexta_request *req, const uint8_t *data, size_t size, bool checks) {
  fuzz::text head(data, size);
  int ok = fuzz::framed(
      0, [&] { return parse_response_head(ctx, req, head.get(), head.get() + head.size); });
  if (checks && ok) check_fields(req);
  return ok;
}

// Where the read should stop: the first empty line, unless a zero byte comes
// before it. -1 when there is none.
long expected_head_end(const uint8_t *data, size_t size) {
  for (size_t i = 0; i + kHeadEndLen <= size; ++i) {
    if (data[i] == 0) return -1;
    if (std::memcmp(data + i, kHeadEnd, kHeadEndLen) == 0) return static_cast<long>(i);
  }
  return -1;
}

void read_head(bexta_ctx *ctx, bexta_request *req, const uint8_t *data, size_t size, bool checks) {
  if (size == 0 || !fuzz::give_pending(req, data, size)) return;
  // Pending bytes are the start of the head only behind an interim response.
  std::memcpy(req->resp.status, "100", 4);
  req->conn.sock = fuzz::ended_connection();
  int ok = fuzz::framed(0, [&] { return read_response_head(ctx, req); });
  req->conn.sock = 0;
  if (!checks) return;
  long end = expected_head_end(data, size);
  if (end < 0) {
    fuzz::expect(!ok, "a head was read without its empty line");
    return;
  }
  if (!ok) return;
  check_fields(req);
  std::string behind(reinterpret_cast<const char *>(data) + end + kHeadEndLen,
                     size - static_cast<size_t>(end) - kHeadEndLen);
  std::string pending =
      req->conn.pending_buf ? std::string(req->conn.pending_pos, req->conn.pending_len) : "";
  fuzz::expect(pending == behind, "the bytes behind the head are not what stays pending");
  // The same lines parsed straight from their bytes fill the same fields.
  head_fields read = fields_of(req);
  release_owned(ctx->rtctx, &req->resp.transfer_encoding);
  fuzz::expect(parse_head(ctx, req, data, static_cast<size_t>(end) + 2, true) == 1,
               "a head that was read does not parse");
  fuzz::expect(fields_of(req) == read, "the head read differs from the head parsed");
}

void one_input(const uint8_t *data, size_t size, bool checks) {
  bexta_ctx *ctx = fuzz::context();
  bexta_request *req = bextacr_create_request(ctx, kUrl);
  if (!req) return;
  parse_line(ctx, req, data, size, checks);
  parse_head(ctx, req, data, size, checks);
  read_head(ctx, req, data, size, checks);
  bextadr_destroy_request(ctx, req);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::run_input(data, size, one_input);
  return 0;
}
