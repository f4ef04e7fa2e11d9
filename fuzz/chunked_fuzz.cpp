// Chunked bodies from a server: decoding a collected stream, and the scan
// that follows the framing while the stream arrives to tell when the rest can
// no longer change the result.
//
// Input: the bytes behind the response head. The first byte also picks where
// the stream is cut for the scan's first slice.
//
// Checked on each input: the scan fed in two slices says what it says when fed
// all at once; where it has settled, decoding the bytes up to that point gives
// what decoding the whole stream gives; and the collection from pending bytes
// (over a connection that has already ended) decodes the same.
#include <string>

#include "fuzz_support.h"
#include "http/http.h"

namespace {

const char kUrl[] = "http://www.example.com/";

struct outcome {
  int ok;
  std::string body;
  fuzz::header_list headers;  // sorted: the array's order is its hash table's
  bool operator==(const outcome &o) const {
    return ok == o.ok && body == o.body && headers == o.headers;
  }
};

// A fresh response header array, no pending bytes; false when it cannot be had.
bool reset(bexta_ctx *ctx, bexta_request *req) {
  drop_pending(ctx, req);
  release_entryarr(&req->resp_headers);
  req->resp_headers = bexence_create_entryarr(ctx->rtctx);
  return req->resp_headers != nullptr;
}

outcome taken(bexta_request *req, int ok) {
  outcome o{ok, {}, {}};
  if (!ok) return o;
  if (req->pending_buf) o.body.assign(req->pending_pos, req->pending_len);
  o.headers = fuzz::sorted_headers(req->resp_headers);
  return o;
}

// Decodes the first count bytes, copied into a block of exactly that size.
outcome decode_prefix(bexta_ctx *ctx, bexta_request *req, const uint8_t *data, size_t count) {
  if (!reset(ctx, req)) return {-1, {}, {}};
  fuzz::text raw(data, count);
  int ok = fuzz::framed(
      0, [&] { return decode_chunks(ctx, req, raw.get(), static_cast<uint32_t>(count)); });
  return taken(req, ok);
}

outcome collect(bexta_ctx *ctx, bexta_request *req, const uint8_t *data, size_t size) {
  if (!reset(ctx, req)) return {-1, {}, {}};
  if (size > 0) {
    bool given = fuzz::framed(false, [&] {
      auto *bytes = static_cast<char *>(heap_alloc(ctx->rtctx, size, "LOS"));
      std::memcpy(bytes, data, size);
      req->pending_buf = req->pending_pos = bytes;
      req->pending_len = static_cast<uint32_t>(size);
      return true;
    });
    if (!given) return {-1, {}, {}};
  }
  req->sock = fuzz::ended_connection();
  int ok = fuzz::framed(0, [&] { return decode_chunked_body(ctx, req); });
  req->sock = 0;
  return taken(req, ok);
}

void one_input(const uint8_t *data, size_t size, bool checks) {
  bexta_ctx *ctx = fuzz::context();
  bexta_request *req = bextacr_create_request(ctx, kUrl);
  if (!req) return;
  fuzz::text raw(data, size);
  auto count = static_cast<uint32_t>(size);
  size_t cut = size > 0 ? data[0] % (size + 1) : 0;

  chunk_scan sliced{};
  bool settled_early = chunk_scan_feed(&sliced, raw.get(), static_cast<uint32_t>(cut));
  bool settled = settled_early || chunk_scan_feed(&sliced, raw.get(), count);
  chunk_scan whole{};
  bool settled_whole = chunk_scan_feed(&whole, raw.get(), count);

  outcome all = decode_prefix(ctx, req, data, size);
  outcome early = settled_early ? decode_prefix(ctx, req, data, cut) : all;
  outcome collected = collect(ctx, req, data, size);
  if (checks) {
    fuzz::expect(settled == settled_whole, "the scan in two slices differs from the scan at once");
    fuzz::expect(early == all, "bytes behind where the scan settled changed the decoding");
    fuzz::expect(collected == all, "the collected body decodes differently from the stream");
  }
  bextadr_destroy_request(ctx, req);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::run_input(data, size, one_input);
  return 0;
}
