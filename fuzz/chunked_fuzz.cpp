// Chunked bodies from a server: the in-place decoder fed in slices, and the
// body reader taking the same stream whole and in pieces, as it comes and
// with its data decoded as gzip or deflate.
//
// Input: the bytes behind the response head. The first byte also picks where
// the stream is cut into two slices, the size of the pieces and the content
// coding.
//
// Checked on each input: the decoder fed in two slices gives what it gives
// fed all at once (body, headers, outcome, and where the stream ended); the
// body reader over a connection that has already ended delivers the same
// body whole and in pieces, with the same headers. With the coding, the body
// reader delivers the same decoded body whole and in pieces, which is what
// the gzip or deflate reader makes of the chunked stream's data at once, and
// nothing when the chunked stream is broken.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "http/http.h"
#include "util/inflater.h"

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
  release_entryarr(&req->resp.headers);
  req->resp.headers = bexence_create_entryarr(ctx->rtctx);
  return req->resp.headers != nullptr;
}

// 1 once the decoded length is among the headers, else 0.
int length_added(bexen_entryarr *headers, uint64_t length) {
  return add_decoded_length(headers, length) == entry_outcome::kAdded ? 1 : 0;
}

// The decoder over the stream cut at cut, then closed: 1 decoded, 0 broken or
// cut short; -1 when the run could not be set up.
outcome decode_sliced(bexta_ctx *ctx, bexta_request *req, const uint8_t *data, size_t size,
                      size_t cut) {
  if (!reset(ctx, req)) return {-1, {}, {}};
  std::vector<char> block(size + 1);
  char *buf = block.data();
  bexta_chunk_state state{};
  start_chunked_body(&state);
  uint32_t out = 0;
  uint32_t end = 0;
  int ok = fuzz::framed(0, [&] {
    size_t fed = 0;
    for (size_t stop : {cut, size}) {
      std::memcpy(buf + end, data + fed, stop - fed);
      end += static_cast<uint32_t>(stop - fed);
      fed = stop;
      uint32_t in = out;
      chunk_result r =
          decode_chunks(&state, req->resp.headers, buf, &out, &in, end, end, INT32_MAX);
      if (r == kChunksBroken || r == kChunksNoMemory) return 0;
      if (r == kChunksEnded) return length_added(req->resp.headers, state.decoded);
      std::memmove(buf + out, buf + in, end - in);
      end = out + (end - in);
    }
    if (!end_chunks_at_close(&state)) return 0;
    return length_added(req->resp.headers, state.decoded);
  });
  outcome o{ok, {}, {}};
  if (ok == 1) {
    o.body.assign(buf, out);
    o.headers = fuzz::sorted_headers(req->resp.headers);
  }
  return o;
}

// The body reader over the stream as pending bytes of an ended connection,
// its data in the content coding when one is named.
outcome read_body(bexta_ctx *ctx, bexta_request *req, const uint8_t *data, size_t size,
                  int32_t piece_size, const char *coding = nullptr) {
  if (!reset(ctx, req)) return {-1, {}, {}};
  if (size > 0 && !fuzz::give_pending(req, data, size)) return {-1, {}, {}};
  start_chunked_body(&req->conn.chunks);
  if (coding) {
    if (bexenae_add_entry(req->resp.headers, "Content-Encoding", -1, coding, -1, 0) != 0)
      return {-1, {}, {}};
    if (!fuzz::framed(false, [&] { return start_decoding(ctx, req); })) return {-1, {}, {}};
  }
  req->conn.sock = fuzz::ended_connection();
  req->resp.more_data = 1;
  outcome o{0, {}, {}};
  for (;;) {
    char *body = nullptr;
    int32_t length = 0;
    body_result result = fuzz::framed(
        body_result::kFailed, [&] { return read_response(ctx, req, &body, &length, piece_size); });
    if (body && length > 0) o.body.append(body, static_cast<size_t>(length));
    if (result != body_result::kMoreData) {
      o.ok = result == body_result::kComplete ? 1 : 0;
      break;
    }
  }
  req->conn.sock = 0;
  req->resp.more_data = 0;
  if (o.ok == 1) {
    o.headers = fuzz::sorted_headers(req->resp.headers);
  } else {
    o.body.clear();
  }
  return o;
}

// What the gzip or deflate reader makes of a body given at once: 1 and the
// decoded bytes when the stream ended, 0 when it broke or was cut short (an
// empty body is no stream: it decodes to nothing).
outcome inflate_at_once(inflate_coding coding, const std::string &body) {
  block_alloc_fn alloc = [](void *, uint32_t n) -> void * { return std::malloc(n); };
  block_free_fn release = [](void *, void *block) { std::free(block); };
  inflater *z = inflater_create(coding, alloc, release, nullptr);
  if (!z) return {-1, {}, {}};
  outcome o{body.empty() ? 1 : 0, {}, {}};
  std::vector<char> out(1 << 16);
  size_t at = 0;
  for (;;) {
    uint32_t used = 0;
    uint32_t made = 0;
    inflate_result r = inflater_run(z, body.data() + at, static_cast<uint32_t>(body.size() - at),
                                    &used, out.data(), static_cast<uint32_t>(out.size()), &made);
    at += used;
    o.body.append(out.data(), made);
    if (r == inflate_result::kEnded) o.ok = 1;
    if (r != inflate_result::kNeedMore || (used == 0 && made == 0)) break;
  }
  inflater_release(z);
  if (o.ok != 1) o.body.clear();
  return o;
}

// The chunked stream read with its data in a content coding, whole and in
// pieces, beside the reader's own decoding of the chunked data at once.
void check_decoded(bexta_ctx *ctx, bexta_request *req, const uint8_t *data, size_t size,
                   int32_t piece, const outcome &all, bool checks) {
  bool deflate = size > 1 && (data[1] & 1) != 0;
  const char *name = deflate ? "deflate" : "gzip";
  int32_t saved = ctx->rtctx->decode_content;
  ctx->rtctx->decode_content = 1;
  outcome whole = read_body(ctx, req, data, size, 0, name);
  outcome pieces = read_body(ctx, req, data, size, piece, name);
  ctx->rtctx->decode_content = saved;
  if (!checks || whole.ok < 0 || pieces.ok < 0 || all.ok < 0) return;
  fuzz::expect(whole.ok == pieces.ok && whole.body == pieces.body,
               "the decoded body read whole differs from the one read in pieces");
  if (all.ok == 0) {
    fuzz::expect(whole.ok == 0, "a broken chunked stream decoded");
    return;
  }
  outcome at_once =
      inflate_at_once(deflate ? inflate_coding::kDeflate : inflate_coding::kGzip, all.body);
  if (at_once.ok < 0) return;
  fuzz::expect(whole.ok == at_once.ok && whole.body == at_once.body,
               "the decoded body differs from the chunked data decoded at once");
}

void one_input(const uint8_t *data, size_t size, bool checks) {
  bexta_ctx *ctx = fuzz::context();
  bexta_request *req = bextacr_create_request(ctx, kUrl);
  if (!req) return;
  size_t cut = size > 0 ? data[0] % (size + 1) : 0;
  int32_t piece = size > 0 ? data[0] % 13 + 1 : 1;

  outcome all = decode_sliced(ctx, req, data, size, size);
  outcome sliced = decode_sliced(ctx, req, data, size, cut);
  outcome whole = read_body(ctx, req, data, size, 0);
  outcome pieces = read_body(ctx, req, data, size, piece);
  if (checks && all.ok >= 0 && sliced.ok >= 0) {
    fuzz::expect(sliced == all, "the decoder in two slices differs from the decoder at once");
    if (whole.ok >= 0)
      fuzz::expect(whole == all, "the whole body read differs from the decoded stream");
    if (pieces.ok >= 0)
      fuzz::expect(pieces == all, "the body read in pieces differs from the decoded stream");
  }
  check_decoded(ctx, req, data, size, piece, all, checks);
  bextadr_destroy_request(ctx, req);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::run_input(data, size, one_input);
  return 0;
}
