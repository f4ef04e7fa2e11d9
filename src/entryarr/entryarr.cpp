// Entry arrays: the operations (made, added to, copied, searched), each
// saying by its outcome how it failed, and the exports, thin framed wrappers
// around them.
#include "entryarr/entryarr.h"

#include <cstring>

#include "bexut.h"

namespace {

constexpr uint32_t kRequestedBuckets = 100;

void *table_alloc(void *user, uint32_t size) {
  return heap_alloc(static_cast<bexta_rtctx *>(user), size);
}

void table_free(void *user, void *block) { heap_free(static_cast<bexta_rtctx *>(user), block); }

// Length -1 of a text means "measure it"; a missing text stays -1 and is refused.
int32_t measured(const char *text, int32_t length) {
  if (length == -1 && text) return static_cast<int32_t>(std::strlen(text));
  return length;
}

// A bad length (negative, over most, by default the 16-bit copy count, or a
// missing text with a length other than 0) is refused.
bool usable(const char *text, int32_t length, int32_t most = kEntryTextMax) {
  return length >= 0 && length <= most && (text || length == 0);
}

// Fills the length + 1 bytes at copy: the text up to a NUL among its first
// length bytes, NULs after it. Nothing behind the length is read, since a
// caller's text may end right there without a NUL.
void fill_copy(char *copy, const char *text, size_t length) {
  const auto *nul = static_cast<const char *>(std::memchr(text, '\0', length));
  size_t kept = nul ? static_cast<size_t>(nul - text) : length;
  std::memcpy(copy, text, kept);
  std::memset(copy + kept, 0, length + 1 - kept);
}

char *empty_text() { return const_cast<char *>(rt_empty_text); }

// A copy of length + 1 bytes in a block of its own, or null when the block
// cannot be had; an empty text needs no block and stays null.
char *copy_entry_text(bexta_rtctx *rt, const char *text, int32_t length) {
  if (length == 0) return nullptr;
  auto size = static_cast<size_t>(length);
  auto *copy = static_cast<char *>(heap_alloc(rt, size + 1));
  if (copy) fill_copy(copy, text, size);
  return copy;
}

// The bytes a packed entry's block holds for a text behind the record.
size_t packed_size(int32_t length) { return length == 0 ? 0 : static_cast<size_t>(length) + 1; }

// Where a packed entry's texts begin: right behind its record.
char *behind_record(bexen_entry *e) { return reinterpret_cast<char *>(e + 1); }

// A packed entry's texts are in its own block: its first non-empty text lies
// right behind the record, where no block of its own can start.
bool is_packed(bexen_entry *e) {
  if (e->name_len != 0) return e->name == behind_record(e);
  return e->value_len != 0 && e->value == behind_record(e);
}

// Places a copy of the text at *at in a packed block and steps past it.
char *place_text(char **at, const char *text, int32_t length) {
  if (length == 0) return empty_text();
  char *copy = *at;
  fill_copy(copy, text, static_cast<size_t>(length));
  *at += packed_size(length);
  return copy;
}

bool has_table(const bexen_entryarr *arr) { return arr && arr->table; }

}  // namespace

uint32_t bexen_hash_name(const void *key, int32_t length, uint32_t buckets) {
  const auto *bytes = static_cast<const unsigned char *>(key);
  if (length == -1) length = static_cast<int32_t>(std::strlen(static_cast<const char *>(key)));
  uint32_t sum = 0;
  for (int32_t i = 0; i < length; ++i) {
    unsigned char c = bytes[i];
    sum += (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  }
  return sum % buckets;
}

int bexen_compare_name(const void *entry, const void *key, int32_t length) {
  const auto *e = static_cast<const bexen_entry *>(entry);
  if (!e) return -1;
  const char *k = static_cast<const char *>(key);
  if (length == -1) length = static_cast<int32_t>(std::strlen(k));
  if (e->name_len != length) return -1;
  return rt_strnicmp(e->name, k, static_cast<size_t>(length)) == 0 ? 0 : -1;
}

void bexen_free_entry(void *rtctx, void *entry) {
  auto *rt = static_cast<bexta_rtctx *>(rtctx);
  auto *e = static_cast<bexen_entry *>(entry);
  if (!e) return;
  if (is_packed(e)) {
    heap_free(rt, e);
    return;
  }
  if (e->name_len != 0) heap_free(rt, e->name);
  if (e->value_len != 0) heap_free(rt, e->value);
  heap_free(rt, e);
}

bexen_entryarr *bexen_new_entryarr(bexta_rtctx *rt) {
  auto arr = heap_new<bexen_entryarr>(rt);
  if (!arr) return nullptr;
  arr->rtctx = rt;
  arr->table = hash_table_create(kRequestedBuckets, bexen_hash_name, bexen_compare_name,
                                 table_alloc, table_free, bexen_free_entry, rt);
  if (!arr->table) return nullptr;
  return arr.take();
}

entry_outcome bexen_add_copied_entry(bexen_entryarr *arr, const char *name, int32_t name_len,
                                     const char *value, int32_t value_len, uint16_t flags) {
  if (!has_table(arr)) return entry_outcome::kRefused;
  name_len = measured(name, name_len);
  value_len = measured(value, value_len);
  if (!usable(name, name_len) || !usable(value, value_len)) return entry_outcome::kRefused;
  bexta_rtctx *rt = arr->rtctx;
  // Until the entry is in the table, its blocks are released on the way out.
  auto e = heap_new<bexen_entry>(rt);
  if (!e) return entry_outcome::kNoMemory;
  heap_owned<char> name_copy(rt, copy_entry_text(rt, name, name_len));
  if (name_len != 0 && !name_copy) return entry_outcome::kNoMemory;
  heap_owned<char> value_copy(rt, copy_entry_text(rt, value, value_len));
  if (value_len != 0 && !value_copy) return entry_outcome::kNoMemory;
  *e.get() = {name_copy ? name_copy.get() : empty_text(), name_len,
              value_copy ? value_copy.get() : empty_text(), value_len, flags};
  // The copy is the key: it holds name_len readable bytes even when the
  // caller's text ends before the length it gave.
  if (!hash_table_insert(arr->table, e->name, name_len, e.get())) return entry_outcome::kNoMemory;
  name_copy.take();
  value_copy.take();
  e.take();
  return entry_outcome::kAdded;
}

entry_outcome bexen_add_packed_entry(bexen_entryarr *arr, const char *name, int32_t name_len,
                                     const char *value, int32_t value_len) {
  if (!usable(name, name_len) || !usable(value, value_len)) return entry_outcome::kRefused;
  return bexen_add_long_entry(arr, name, name_len, value, value_len);
}

// The entry, with its texts, is one block; the table holds it once it is in.
entry_outcome bexen_add_long_entry(bexen_entryarr *arr, const char *name, int32_t name_len,
                                   const char *value, int32_t value_len) {
  if (!has_table(arr)) return entry_outcome::kRefused;
  if (!usable(name, name_len, kLongEntryTextMax) || !usable(value, value_len, kLongEntryTextMax))
    return entry_outcome::kRefused;
  // Both texts and their NULs behind the record must be a size a block can have.
  if (static_cast<uint64_t>(name_len) + static_cast<uint64_t>(value_len) + 2 >
      SIZE_MAX - sizeof(bexen_entry))
    return entry_outcome::kRefused;
  bexta_rtctx *rt = arr->rtctx;
  auto e = heap_new<bexen_entry>(
      rt, sizeof(bexen_entry) + packed_size(name_len) + packed_size(value_len));
  if (!e) return entry_outcome::kNoMemory;
  char *at = behind_record(e.get());
  e->name = place_text(&at, name, name_len);
  e->name_len = name_len;
  e->value = place_text(&at, value, value_len);
  e->value_len = value_len;
  e->flags = 0;
  if (!hash_table_insert(arr->table, e->name, name_len, e.get())) return entry_outcome::kNoMemory;
  e.take();
  return entry_outcome::kAdded;
}

entry_outcome bexen_copy_entryarr(bexen_entryarr *src, bexen_entryarr **copy) {
  *copy = nullptr;
  if (!has_table(src)) return entry_outcome::kRefused;
  *copy = bexen_new_entryarr(src->rtctx);
  if (!*copy) return entry_outcome::kNoMemory;
  hash_table_cursor cursor{};
  for (auto *e = static_cast<bexen_entry *>(hash_table_first(src->table, &cursor)); e;
       e = static_cast<bexen_entry *>(hash_table_next(src->table, &cursor))) {
    entry_outcome added =
        bexen_add_copied_entry(*copy, e->name, e->name_len, e->value, e->value_len, e->flags);
    if (added != entry_outcome::kAdded) return added;
  }
  return entry_outcome::kAdded;
}

bexen_entry *bexen_find_entry(bexen_entryarr *arr, const char *name, int32_t length) {
  if (!has_table(arr) || !name) return nullptr;
  return static_cast<bexen_entry *>(hash_table_find(arr->table, name, length));
}

char *bexen_find_value(bexen_entryarr *arr, const char *name, int32_t length) {
  bexen_entry *e = bexen_find_entry(arr, name, length);
  return e ? e->value : nullptr;
}

// The exports: each runs its operation in a frame of the array's runtime
// context, which ends a raise there.
extern "C" {

BEXTA_API bexen_entryarr *BEXTA_CALL bexence_create_entryarr(bexta_rtctx *rt) {
  if (!rt) return nullptr;
  return run_in_frame(rt, static_cast<bexen_entryarr *>(nullptr),
                      [&] { return bexen_new_entryarr(rt); });
}

BEXTA_API int32_t BEXTA_CALL bexenae_add_entry(bexen_entryarr *arr, const char *name,
                                               int32_t name_len, const char *value,
                                               int32_t value_len, uint16_t flags) {
  if (!has_table(arr)) return -1;
  return run_in_frame(arr->rtctx, int32_t{-1}, [&] {
    entry_outcome added = bexen_add_copied_entry(arr, name, name_len, value, value_len, flags);
    return added == entry_outcome::kAdded ? int32_t{0} : int32_t{-1};
  });
}

BEXTA_API int32_t BEXTA_CALL bexenfe_free_entryarr(bexen_entryarr *arr) {
  if (!has_table(arr)) return -1;
  bexta_rtctx *rt = arr->rtctx;
  return run_in_frame(rt, int32_t{-1}, [&] {
    hash_table_release(arr->table);
    heap_free(rt, arr);
    return int32_t{0};
  });
}

BEXTA_API bexen_entry *BEXTA_CALL bexenfr_first(bexen_entryarr *arr, bexen_cursor *cursor) {
  if (!has_table(arr) || !cursor) return nullptr;
  return static_cast<bexen_entry *>(
      hash_table_first(arr->table, reinterpret_cast<hash_table_cursor *>(cursor)));
}

BEXTA_API bexen_entry *BEXTA_CALL bexennx_next(bexen_entryarr *arr, bexen_cursor *cursor) {
  if (!has_table(arr) || !cursor) return nullptr;
  return static_cast<bexen_entry *>(
      hash_table_next(arr->table, reinterpret_cast<hash_table_cursor *>(cursor)));
}

}  // extern "C"
