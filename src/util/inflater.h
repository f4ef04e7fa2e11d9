// gzip and deflate streams decoded as their bytes arrive, over zlib: a
// reader fed bytes that writes into the room it is given. Like the hash
// table it knows nothing of HTTP or of the heap: memory routines are handed in.
#pragma once

#include <cstdint>

#include "util/util.h"

enum class inflate_coding : uint8_t {
  kGzip,     // one gzip member (RFC 1952); bytes behind it are not read
  kDeflate,  // a zlib stream (RFC 1950), or raw deflate (RFC 1951) as some servers send it
};

enum class inflate_result : uint8_t {
  kNeedMore,  // every byte given was taken or the room is full: go on
  kEnded,     // the stream has ended (its check values matched)
  kBroken,    // damaged: a bad header, a bad block, a wrong check value
  kNoMemory,  // a block could not be had
};

struct inflater;

// A decoder of a new stream; null when its block cannot be had.
inflater *inflater_create(inflate_coding coding, block_alloc_fn alloc, block_free_fn free,
                          void *user);
// Decodes in[0, in_len) into out[0, room): *consumed bytes were taken and
// *produced written. Stops when the bytes are used up, the room is full, or
// the stream ends (bytes behind its end are left untaken) or breaks. Once
// ended, every call answers kEnded and takes nothing; once broken, kBroken.
// Output held back by a full room comes with a later call, which may be
// given no bytes at all.
inflate_result inflater_run(inflater *z, const char *in, uint32_t in_len, uint32_t *consumed,
                            char *out, uint32_t room, uint32_t *produced);
// True once any byte of the stream was given: an empty body is no stream
// cut short.
bool inflater_started(const inflater *z);
bool inflater_ended(const inflater *z);
// Releases the decoder and every block it holds (null allowed).
void inflater_release(inflater *z);
