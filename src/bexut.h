// The heap of a runtime context (its failures raise), an owner for its
// blocks, and the text copies and the growing text builder made in it. The
// plain text helpers are in util/text.h, which this header brings along.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/frames.h"
#include "runtime/runtime.h"
#include "util/text.h"

constexpr int32_t kErrAlloc = 2000;
constexpr int32_t kErrRelease = 2016;
constexpr int32_t kErrRealloc = 2021;

// Null on failure, after raising kErrAlloc / kErrRealloc in the library's
// facility (which marks the innermost frame). A failed reallocation keeps the
// old block.
void *heap_alloc(bexta_rtctx *rt, size_t size);
void *heap_realloc(bexta_rtctx *rt, void *block, size_t new_size);
// True once the block is released; false, after raising kErrRelease, for a
// block the heap refuses (a null one among them), which then stays as it was.
bool heap_free(bexta_rtctx *rt, void *block);
// Raises code (which ends the innermost frame's body there) and fixes the
// running call's reason as BEXTA_E_OUT_OF_MEMORY: every raise is the heap's.
void raise_error(bexta_rtctx *rt, int32_t code);
// A text that would pass a builder's or a count's limit is no allocation
// failure: nothing raises, the caller fails as for no memory, and the call's
// reason is fixed as kTooLargeReason (the host's texts make one too large).
constexpr int32_t kTooLargeReason = BEXTA_E_BAD_ARGUMENT;
void refuse_too_large(bexta_rtctx *rt);

// Stores a copy of text (or null for a null text) at *where.
void copy_text(bexta_rtctx *rt, char **where, const char *text);
// A block holding the length bytes at text and a NUL; null when the
// allocation failed.
char *copy_span(bexta_rtctx *rt, const char *text, size_t length);
// The one way to replace an owned text (or block): block, the caller's until
// now, goes to *field and the field's earlier block is released. False when
// the heap refuses the earlier block (after the raise): the field keeps it,
// so that it never points at a block cut loose, and block is released.
bool replace_owned(bexta_rtctx *rt, char **field, char *block);
// Replaces the owned text *field with a copy_span of text; when the copy
// cannot be made the old one stays and the answer is false.
bool replace_span(bexta_rtctx *rt, char **field, const char *text, size_t length);

// A text built in one heap block that grows as pieces are added, for texts
// whose length is not known in advance. A text that would pass limit bytes
// fails the builder (refuse_too_large), as does a failed allocation (raising
// kErrRealloc); a failed builder holds no block and ignores further pieces.
struct text_builder {
  bexta_rtctx *rt;
  char *text;  // NUL-terminated while the builder holds a block
  size_t length;
  size_t capacity;
  size_t limit;
  bool failed;
};
text_builder make_text_builder(bexta_rtctx *rt, size_t limit);
bool text_append(text_builder *b, const char *bytes, size_t length);
// Appends the formatter's output (%s, %d and %%).
bool text_print(text_builder *b, const char *format, const rt_targ *args);
// Hands the text over (the caller owns it); null when the builder failed or
// nothing was added.
char *text_take(text_builder *b);
// Releases whatever the builder holds.
void text_discard(text_builder *b);

// A text builder that discards what it still holds when its scope is left
// (an early return); text_take hands the text over first.
struct scoped_text_builder {
  text_builder builder;
  scoped_text_builder(bexta_rtctx *rt, size_t limit) : builder(make_text_builder(rt, limit)) {}
  scoped_text_builder(const scoped_text_builder &) = delete;
  scoped_text_builder &operator=(const scoped_text_builder &) = delete;
  ~scoped_text_builder() { text_discard(&builder); }
};

// Owns something until it is handed over with take(); what is still owned
// when the owner goes out of scope is given to Release with the holder it
// came from (the runtime context for a heap block). For the early returns of
// a function that builds something out of several parts.
template <typename T, typename Holder, void (*Release)(Holder *, T *)>
class owned {
 public:
  owned(Holder *holder, T *item) : holder_(holder), item_(item) {}
  owned(const owned &) = delete;
  owned &operator=(const owned &) = delete;
  ~owned() { release(); }
  T *get() const { return item_; }
  T *operator->() const { return item_; }
  explicit operator bool() const { return item_ != nullptr; }
  // Hands the item over: the owner forgets it.
  T *take() {
    T *item = item_;
    item_ = nullptr;
    return item;
  }
  // Releases the item owned now and owns item instead.
  void reset(T *item = nullptr) {
    release();
    item_ = item;
  }

 private:
  void release() {
    if (item_) Release(holder_, item_);
    item_ = nullptr;
  }
  Holder *holder_;
  T *item_;
};

template <typename T>
void release_block(bexta_rtctx *rt, T *block) {
  heap_free(rt, block);
}

// A heap block until it is handed over.
template <typename T>
using heap_owned = owned<T, bexta_rtctx, release_block<T>>;

// An owner for a block of T allocated now (not cleared); empty when the
// allocation failed.
template <typename T>
heap_owned<T> heap_new(bexta_rtctx *rt, size_t size = sizeof(T)) {
  return heap_owned<T>(rt, static_cast<T *>(heap_alloc(rt, size)));
}
