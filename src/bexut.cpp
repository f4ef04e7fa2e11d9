// The heap of a runtime context, the copies made in it and the growing text
// builder.
#include "bexut.h"

#include <cstdint>
#include <cstring>

void raise_error(bexta_rtctx *rt, int32_t code) {
  rt_em_raise(rt->err_mgr, rt->err_facility, code);
  fix_reason(rt, BEXTA_E_OUT_OF_MEMORY);
}

void refuse_too_large(bexta_rtctx *rt) { fix_reason(rt, kTooLargeReason); }

void *heap_alloc(bexta_rtctx *rt, size_t size) {
  void *block = rt_mm_alloc(rt->heap, size);
  if (!block) raise_error(rt, kErrAlloc);
  return block;
}

void *heap_realloc(bexta_rtctx *rt, void *block, size_t new_size) {
  void *grown = rt_mm_realloc(rt->heap, block, new_size);
  if (!grown) raise_error(rt, kErrRealloc);
  return grown;
}

bool heap_free(bexta_rtctx *rt, void *block) {
  if (rt_mm_release(rt->heap, block) == 0) return true;
  raise_error(rt, kErrRelease);
  return false;
}

void copy_text(bexta_rtctx *rt, char **where, const char *text) {
  *where = text ? copy_span(rt, text, std::strlen(text)) : nullptr;
}

char *copy_span(bexta_rtctx *rt, const char *text, size_t length) {
  auto *copy = static_cast<char *>(heap_alloc(rt, length + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

bool replace_owned(bexta_rtctx *rt, char **field, char *block) {
  if (*field && !heap_free(rt, *field)) {
    if (block) heap_free(rt, block);
    return false;
  }
  *field = block;
  return true;
}

bool replace_span(bexta_rtctx *rt, char **field, const char *text, size_t length) {
  char *copy = copy_span(rt, text, length);
  return copy && replace_owned(rt, field, copy);
}

namespace {

constexpr size_t kFirstTextCapacity = 64;

bool fail_text(text_builder *b) {
  text_discard(b);
  b->failed = true;
  return false;
}

// The text builder's growth rule: from kFirstTextCapacity the capacity
// doubles until wanted bytes fit, but never past limit + 1 (the longest text
// and its NUL).
size_t text_capacity_for(size_t capacity, size_t wanted, size_t limit) {
  size_t grown = capacity ? capacity : kFirstTextCapacity;
  while (grown < wanted) grown *= 2;
  return grown > limit + 1 ? limit + 1 : grown;
}

// Room for at least need more bytes and a NUL.
bool reserve_text_room(text_builder *b, size_t need) {
  if (b->failed) return false;
  size_t wanted = b->length + need + 1;
  if (need > b->limit || b->length + need > b->limit) {
    refuse_too_large(b->rt);
    return false;
  }
  if (wanted <= b->capacity) return true;
  size_t capacity = text_capacity_for(b->capacity, wanted, b->limit);
  auto *grown = static_cast<char *>(heap_realloc(b->rt, b->text, capacity));
  if (!grown) return false;
  b->text = grown;
  b->capacity = capacity;
  return true;
}

}  // namespace

text_builder make_text_builder(bexta_rtctx *rt, size_t limit) {
  return text_builder{rt, nullptr, 0, 0, limit, false};
}

bool text_append(text_builder *b, const char *bytes, size_t length) {
  if (!reserve_text_room(b, length)) return fail_text(b);
  if (length) std::memcpy(b->text + b->length, bytes, length);
  b->length += length;
  b->text[b->length] = '\0';
  return true;
}

bool text_print(text_builder *b, const char *format, const rt_targ *args) {
  // The first try prints into what the block has left (at least the first
  // capacity); each try after a short one asks for more than the room that
  // was short, so that the block grows and no room is tried twice. Never past
  // the limit, so that a text up to the limit always fits.
  size_t need = kFirstTextCapacity;
  for (;;) {
    size_t spare = b->capacity > b->length ? b->capacity - b->length - 1 : 0;
    size_t ask = need > spare ? need : spare;
    size_t left = b->limit - b->length;
    if (!reserve_text_room(b, ask < left ? ask : left)) return fail_text(b);
    // The formatter counts its room in int32_t: a larger block is offered
    // only as much of it as that counts.
    size_t spare_room = b->capacity - b->length;
    auto room = static_cast<int32_t>(spare_room < INT32_MAX ? spare_room : INT32_MAX);
    int32_t n = rt_fmt_print(b->rt->formatter, b->text + b->length, room, format, args);
    if (n >= 0) {
      b->length += static_cast<size_t>(n);
      return true;
    }
    if (b->capacity - 1 >= b->limit) {
      refuse_too_large(b->rt);
      return fail_text(b);
    }
    need = static_cast<size_t>(room);
  }
}

char *text_take(text_builder *b) {
  char *text = b->failed ? nullptr : b->text;
  b->text = nullptr;
  b->length = b->capacity = 0;
  return text;
}

void text_discard(text_builder *b) {
  if (b->text) heap_free(b->rt, b->text);
  b->text = nullptr;
  b->length = b->capacity = 0;
}
