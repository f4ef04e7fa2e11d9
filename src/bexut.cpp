// Tagged memory and shared text operations.
#include "bexut.h"

#include <cstring>

namespace {

constexpr int kAllocLine = 163;
const char kSourceName[] = "bexut";
const int32_t kRaiseArgs[] = {0};

// Past this magnitude further digits no longer change the clamped result.
constexpr int64_t kMagnitudeLimit = int64_t{INT32_MAX} + 1;

bool is_blank_char(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

void raise_error(bexta_rtctx *rt, int32_t code) {
  rt_em_raise(rt->err_mgr, rt->err_facility, code, 2, kRaiseArgs);
}

void *heap_alloc(bexta_rtctx *rt, size_t size) {
  void *block = rt_mm_alloc(rt->heap, size, 0, kSourceName, kAllocLine);
  if (!block) raise_error(rt, kErrAlloc);
  return block;
}

void *heap_realloc(bexta_rtctx *rt, void *block, size_t new_size, size_t old_size) {
  void *grown = rt_mm_realloc(rt->heap, block, new_size, old_size, 1, nullptr, new_size);
  if (!grown) raise_error(rt, kErrRealloc);
  return grown;
}

void heap_free(bexta_rtctx *rt, void *block) {
  if (rt_mm_release(rt->heap, block, 0) != 0) raise_error(rt, kErrRelease);
}

void copy_text(bexta_rtctx *rt, char **where, const char *text) {
  if (!text) {
    *where = nullptr;
    return;
  }
  size_t size = std::strlen(text) + 1;
  auto *copy = static_cast<char *>(heap_alloc(rt, size));
  if (copy) std::memcpy(copy, text, size);
  *where = copy;
}

void copy_text_n(bexta_rtctx *rt, char **where, const char *text, int16_t count) {
  if (!text || count == 0 || count < -1) {
    *where = nullptr;
    return;
  }
  size_t size = count == -1 ? std::strlen(text) + 1 : static_cast<size_t>(count);
  auto *copy = static_cast<char *>(heap_alloc(rt, size));
  if (copy) std::strncpy(copy, text, size);
  *where = copy;
}

char *copy_span(bexta_rtctx *rt, const char *text, size_t length) {
  auto *copy = static_cast<char *>(heap_alloc(rt, length + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

void replace_span(bexta_rtctx *rt, char **field, const char *text, size_t length) {
  char *copy = copy_span(rt, text, length);
  if (!copy) return;
  char *old = *field;
  *field = copy;
  if (old) heap_free(rt, old);
}

const char *skip_blanks(const char *text) {
  if (!text) return nullptr;
  while (is_blank_char(*text)) ++text;
  return text;
}

const char *skip_blanks(const char *text, const char *end) {
  while (text < end && is_blank_char(*text)) ++text;
  return text;
}

int is_blank(const char *text) { return *skip_blanks(text) == '\0' ? 1 : 0; }

bool is_number_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int32_t parse_decimal(const char *text, const char *end) {
  const char *p = text;
  while (p < end && is_number_space(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  int64_t magnitude = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    if (magnitude < kMagnitudeLimit) magnitude = magnitude * 10 + (*p - '0');
  }
  if (negative) return magnitude >= kMagnitudeLimit ? INT32_MIN : static_cast<int32_t>(-magnitude);
  return magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
}

int32_t parse_decimal(const char *text) { return parse_decimal(text, text + std::strlen(text)); }

int32_t vsbuf_print(bexta_rtctx *rt, char **buf, int32_t *capacity, int32_t step, int32_t offset,
                    const char *format, const rt_targ *args) {
  if (offset < 0) offset = 0;
  if (step < 0) step = *capacity / 2;
  if (*capacity == 0) {
    if (step <= 0) return 0;
    *buf = static_cast<char *>(heap_alloc(rt, static_cast<size_t>(step)));
    if (!*buf) return 0;
    *capacity = step;
  }
  if (offset > *capacity) return 0;
  int32_t result = rt_fmt_print(rt->formatter, *buf + offset, *capacity - offset, format, args);
  while (step != 0 && result == kFmtNoRoom) {
    auto *grown = static_cast<char *>(heap_realloc(rt, *buf, static_cast<size_t>(*capacity) + step,
                                                   static_cast<size_t>(*capacity)));
    if (!grown) return result;
    *buf = grown;
    *capacity += step;
    result = rt_fmt_print(rt->formatter, *buf + offset, *capacity - offset, format, args);
  }
  return result;
}

void heap_free_quiet(bexta_rtctx *rt, void *block) {
  if (block) rt_mm_release(rt->heap, block, 0);
}
