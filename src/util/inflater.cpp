// gzip and deflate streams decoded with zlib as their bytes arrive. A deflate
// stream is told apart from raw deflate by its first two bytes, so those are
// held until both have come.
#include "util/inflater.h"

#include <zlib.h>

namespace {

// zlib's window bits: a gzip member only, a zlib stream, raw deflate.
constexpr int kGzipBits = 15 + 16;
constexpr int kZlibBits = 15;
constexpr int kRawBits = -15;
// The header of a zlib stream: the deflate method, a window of at most
// 32 KiB, and a check that makes the two bytes a multiple of 31.
constexpr uint8_t kZlibHeaderLength = 2;
constexpr unsigned kMethodDeflate = 8;
constexpr unsigned kLargestWindowInfo = 7;
constexpr unsigned kHeaderCheck = 31;

enum class phase : uint8_t { kSniffing, kRunning, kEnded, kBroken };

}  // namespace

struct inflater {
  z_stream zs;
  block_alloc_fn alloc;
  block_free_fn free;
  void *user;
  uint8_t head[kZlibHeaderLength];
  uint8_t head_len;
  uint8_t head_fed;
  phase at;
  bool started;
  bool zlib_ready;  // inflateInit2 went through: inflateEnd is due
};

namespace {

voidpf zlib_alloc(voidpf opaque, uInt items, uInt size) {
  auto *z = static_cast<inflater *>(opaque);
  uint64_t bytes = uint64_t{items} * size;
  if (bytes > UINT32_MAX) return Z_NULL;
  return z->alloc(z->user, static_cast<uint32_t>(bytes));
}

void zlib_free(voidpf opaque, voidpf block) {
  auto *z = static_cast<inflater *>(opaque);
  z->free(z->user, block);
}

bool is_zlib_header(const uint8_t *head) {
  unsigned cmf = head[0];
  unsigned flg = head[1];
  return (cmf & 0x0f) == kMethodDeflate && (cmf >> 4) <= kLargestWindowInfo &&
         ((cmf << 8) | flg) % kHeaderCheck == 0;
}

bool start_zlib(inflater *z, int window_bits) {
  z->zs.zalloc = zlib_alloc;
  z->zs.zfree = zlib_free;
  z->zs.opaque = z;
  if (inflateInit2(&z->zs, window_bits) != Z_OK) return false;
  z->zlib_ready = true;
  return true;
}

// One inflate over in[0, len) into out[0, room).
inflate_result pump(inflater *z, const uint8_t *in, uint32_t len, uint32_t *used, char *out,
                    uint32_t room, uint32_t *made) {
  z->zs.next_in = const_cast<Bytef *>(in);
  z->zs.avail_in = len;
  // zlib refuses a null output even with no room; the trailer of a stream
  // needs none.
  Bytef spare = 0;
  z->zs.next_out = room > 0 ? reinterpret_cast<Bytef *>(out) : &spare;
  z->zs.avail_out = room;
  int ret = inflate(&z->zs, Z_NO_FLUSH);
  *used = len - z->zs.avail_in;
  *made = room - z->zs.avail_out;
  switch (ret) {
    case Z_OK:
    case Z_BUF_ERROR:  // no progress was possible: more bytes or more room
      return inflate_result::kNeedMore;
    case Z_STREAM_END:
      z->at = phase::kEnded;
      return inflate_result::kEnded;
    case Z_MEM_ERROR:
      z->at = phase::kBroken;
      return inflate_result::kNoMemory;
    default:  // Z_DATA_ERROR, Z_NEED_DICT (no dictionary is known), Z_STREAM_ERROR
      z->at = phase::kBroken;
      return inflate_result::kBroken;
  }
}

// Takes the first bytes of a deflate stream until the two that tell its kind
// are there, then starts zlib for that kind.
inflate_result sniff(inflater *z, const char *in, uint32_t in_len, uint32_t *consumed) {
  while (z->head_len < kZlibHeaderLength && *consumed < in_len)
    z->head[z->head_len++] = static_cast<uint8_t>(in[(*consumed)++]);
  if (z->head_len < kZlibHeaderLength) return inflate_result::kNeedMore;
  if (!start_zlib(z, is_zlib_header(z->head) ? kZlibBits : kRawBits)) {
    z->at = phase::kBroken;
    return inflate_result::kNoMemory;
  }
  z->at = phase::kRunning;
  return inflate_result::kNeedMore;
}

}  // namespace

inflater *inflater_create(inflate_coding coding, block_alloc_fn alloc, block_free_fn free,
                          void *user) {
  auto *z = static_cast<inflater *>(alloc(user, sizeof(inflater)));
  if (!z) return nullptr;
  *z = inflater{};
  z->alloc = alloc;
  z->free = free;
  z->user = user;
  if (coding == inflate_coding::kDeflate) {
    z->at = phase::kSniffing;
    return z;
  }
  // A gzip member needs no look ahead: its header says what it is.
  z->head_len = z->head_fed = kZlibHeaderLength;
  z->at = phase::kRunning;
  if (start_zlib(z, kGzipBits)) return z;
  inflater_release(z);
  return nullptr;
}

inflate_result inflater_run(inflater *z, const char *in, uint32_t in_len, uint32_t *consumed,
                            char *out, uint32_t room, uint32_t *produced) {
  *consumed = 0;
  *produced = 0;
  if (z->at == phase::kEnded) return inflate_result::kEnded;
  if (z->at == phase::kBroken) return inflate_result::kBroken;
  if (in_len > 0) z->started = true;
  if (z->at == phase::kSniffing) {
    inflate_result r = sniff(z, in, in_len, consumed);
    if (z->at != phase::kRunning) return r;
  }
  uint32_t used = 0;
  if (z->head_fed < z->head_len) {
    inflate_result r =
        pump(z, z->head + z->head_fed, z->head_len - z->head_fed, &used, out, room, produced);
    z->head_fed = static_cast<uint8_t>(z->head_fed + used);
    if (r != inflate_result::kNeedMore || z->head_fed < z->head_len) return r;
  }
  uint32_t made = 0;
  inflate_result r = pump(z, reinterpret_cast<const uint8_t *>(in) + *consumed, in_len - *consumed,
                          &used, out + *produced, room - *produced, &made);
  *consumed += used;
  *produced += made;
  return r;
}

bool inflater_started(const inflater *z) { return z->started; }

bool inflater_ended(const inflater *z) { return z->at == phase::kEnded; }

void inflater_release(inflater *z) {
  if (!z) return;
  if (z->zlib_ready) inflateEnd(&z->zs);
  z->free(z->user, z);
}
