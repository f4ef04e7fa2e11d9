// Entry arrays: name/value collections with case-insensitive names on a
// hash_table of 131 buckets. The exports are in bexta.h; these are the
// operations behind them that other modules use.
#pragma once

#include "bexta.h"
#include "runtime/runtime.h"
#include "util/util.h"

struct bexen_entryarr {
  bexta_rtctx *rtctx;
  hash_table *table;
};

// Longest name or value: a copy of length + 1 bytes keeps within a 16-bit count.
constexpr int32_t kEntryTextMax = 32766;

// What an operation on an entry array came to. The operations run in the
// caller's frame: a block that cannot be had raises there, and kNoMemory says
// so to the caller as well.
enum class entry_outcome : uint8_t {
  kAdded,
  kRefused,   // no array, or a text the array does not take: nothing changed
  kNoMemory,  // a block could not be had: nothing added
};

// A new empty array in rt; null when it cannot be made.
bexen_entryarr *bexen_new_entryarr(bexta_rtctx *rt);
// Adds a copy of the pair as bexenae_add_entry does: a length of -1
// measures the text; the entry and each text have blocks of their own.
entry_outcome bexen_add_copied_entry(bexen_entryarr *arr, const char *name, int32_t name_len,
                                     const char *value, int32_t value_len, uint16_t flags);
// The same with the lengths as given (flags 0), the entry and both texts in
// one block: for arrays the library fills by the dozen, such as response
// headers.
entry_outcome bexen_add_packed_entry(bexen_entryarr *arr, const char *name, int32_t name_len,
                                     const char *value, int32_t value_len);
// Longest name or value of an array the library keeps for itself and never
// hands out, such as a form's encoded pairs: a text whose length and NUL are
// counted in 32 bits.
constexpr int32_t kLongEntryTextMax = INT32_MAX - 1;
// Adds a packed entry as bexen_add_packed_entry does, but with texts up to
// kLongEntryTextMax each.
entry_outcome bexen_add_long_entry(bexen_entryarr *arr, const char *name, int32_t name_len,
                                   const char *value, int32_t value_len);
// A copy of every entry at *copy, in the source's runtime context; *copy is
// null when the new array cannot be made. An entry that cannot be added ends
// the copy there (kNoMemory): the copy keeps the entries added before it.
entry_outcome bexen_copy_entryarr(bexen_entryarr *src, bexen_entryarr **copy);
bexen_entry *bexen_find_entry(bexen_entryarr *arr, const char *name, int32_t length);
char *bexen_find_value(bexen_entryarr *arr, const char *name, int32_t length);

uint32_t bexen_hash_name(const void *key, int32_t length, uint32_t buckets);
int bexen_compare_name(const void *entry, const void *key, int32_t length);
void bexen_free_entry(void *rtctx, void *entry);
