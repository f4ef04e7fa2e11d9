// Entry arrays: name/value collections with case-insensitive names on a
// hash_table of 131 buckets. The exports are in bexta.h; these are the
// internal lookups and the copy other modules use.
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

bexen_entry *bexen_find_entry(bexen_entryarr *arr, const char *name, int32_t length);
char *bexen_find_value(bexen_entryarr *arr, const char *name, int32_t length);
// A copy of every entry, in the source's runtime context; null when the new
// array cannot be made. An entry that cannot be added ends the copy there:
// the copy keeps the entries added before it.
bexen_entryarr *bexen_copy_entryarr(bexen_entryarr *arr);

// Adds a copy of the pair as bexenae_add_entry does (lengths as given, flags
// 0), the entry and both texts in one block: for arrays the library fills by
// the dozen, such as response headers. 0, or -1 when refused or out of memory.
int32_t bexen_add_packed_entry(bexen_entryarr *arr, const char *name, int32_t name_len,
                               const char *value, int32_t value_len);

uint32_t bexen_hash_name(const void *key, int32_t length, uint32_t buckets);
int bexen_compare_name(const void *entry, const void *key, int32_t length);
void bexen_free_entry(void *rtctx, void *entry);
