// A chained hash table: prime bucket count fixed at creation, items inserted
// at the head of their bucket, iteration in rising bucket order.
#include <cstring>

#include "util/util.h"

namespace {

const uint32_t kPrimeSizes[] = {37, 67, 131, 257, 521, 1031, 2053, 4099, 8209, 16411, 32771, 65537};

// A negative length has no bytes to compare and matches nothing.
int byte_compare(const void *item, const void *key, int32_t length) {
  if (length < 0) return 1;
  return std::memcmp(item, key, static_cast<size_t>(length)) == 0 ? 0 : 1;
}

constexpr uint32_t kWordBits = 32;

uint32_t occupancy_words(uint32_t size) { return (size + kWordBits - 1) / kWordBits; }

// The index of the lowest set bit of a word that has one.
uint32_t lowest_bit(uint32_t bits) { return static_cast<uint32_t>(__builtin_ctz(bits)); }

// The occupancy bits, behind the bucket pointers in the grid's block.
uint32_t *occupancy_bits(const hash_table *table) {
  return reinterpret_cast<uint32_t *>(table->buckets + table->size);
}

// The first bucket at or after from that holds a list; the size when none does.
uint32_t next_occupied(const hash_table *table, uint32_t from) {
  const uint32_t *occupied = occupancy_bits(table);
  uint32_t words = occupancy_words(table->size);
  uint32_t w = from / kWordBits;
  if (w >= words) return table->size;
  uint32_t bits = occupied[w] & (~0u << (from % kWordBits));
  while (bits == 0) {
    if (++w >= words) return table->size;
    bits = occupied[w];
  }
  return w * kWordBits + lowest_bit(bits);
}

// The first item at or after the bucket, the cursor on it; null, the cursor
// past the end, when there is none. A bucket with its bit set has a list,
// which may be empty (its node could not be had).
void *scan_from(hash_table *table, hash_table_cursor *cursor, uint32_t bucket) {
  for (bucket = next_occupied(table, bucket); bucket < table->size;
       bucket = next_occupied(table, bucket + 1)) {
    linked_list *list = table->buckets[bucket];
    if (list->count == 0) continue;
    cursor->bucket = bucket;
    cursor->node = list->head;
    return list->head->item;
  }
  cursor->bucket = table->size;
  cursor->node = nullptr;
  return nullptr;
}

// The table's record, rounded up so that the grid behind it stays aligned
// for its pointers.
constexpr size_t kRecordRoom = (sizeof(hash_table) + alignof(linked_list *) - 1) /
                               alignof(linked_list *) * alignof(linked_list *);

}  // namespace

uint32_t hash_table_prime_size(uint32_t requested) {
  for (uint32_t size : kPrimeSizes)
    if (size >= requested) return size;
  return kPrimeSizes[sizeof kPrimeSizes / sizeof kPrimeSizes[0] - 1];
}

hash_table *hash_table_create(uint32_t requested, hash_table_hash_fn hash,
                              hash_table_compare_fn compare, block_alloc_fn alloc,
                              block_free_fn free, item_destroy_fn destroy, void *user) {
  uint32_t size = hash_table_prime_size(requested);
  size_t grid = size * sizeof(linked_list *) + occupancy_words(size) * sizeof(uint32_t);
  // The record and its grid in one block: one allocation less for every
  // table, and a header's table is made for every response.
  size_t total = kRecordRoom + grid;
  auto *block = static_cast<char *>(alloc(user, static_cast<uint32_t>(total)));
  if (!block) return nullptr;
  auto *table = reinterpret_cast<hash_table *>(block);
  auto *buckets = reinterpret_cast<linked_list **>(block + kRecordRoom);
  std::memset(buckets, 0, grid);
  *table = {hash, compare ? compare : byte_compare, alloc, free, destroy, user, size, buckets, 0,
            size};
  return table;
}

bool hash_table_insert(hash_table *table, const void *key, int32_t length, void *item) {
  uint32_t index = table->hash(key, length, table->size);
  if (!table->buckets[index]) {
    table->buckets[index] = list_create(table->alloc, table->free, table->user);
    if (!table->buckets[index]) return false;
    occupancy_bits(table)[index / kWordBits] |= 1u << (index % kWordBits);
  }
  // A list made for an item whose node then cannot be is kept (empty).
  if (index < table->lowest) table->lowest = index;
  if (!list_insert(table->buckets[index], nullptr, item)) return false;
  ++table->count;
  return true;
}

void *hash_table_find(hash_table *table, const void *key, int32_t length) {
  linked_list *list = table->buckets[table->hash(key, length, table->size)];
  if (!list) return nullptr;
  for (list_node *node = list->head; node; node = node->next)
    if (table->compare(node->item, key, length) == 0) return node->item;
  return nullptr;
}

void *hash_table_first(hash_table *table, hash_table_cursor *cursor) {
  if (table->lowest >= table->size) return nullptr;
  // Empty lists below the first item are not looked at again.
  void *item = scan_from(table, cursor, table->lowest);
  table->lowest = cursor->bucket;
  return item;
}

void *hash_table_next(hash_table *table, hash_table_cursor *cursor) {
  if (cursor->node) {
    cursor->node = cursor->node->next;
    if (cursor->node) return cursor->node->item;
  }
  if (cursor->bucket >= table->size) return nullptr;
  return scan_from(table, cursor, cursor->bucket + 1);
}

void hash_table_release(hash_table *table) {
  for (uint32_t i = next_occupied(table, 0); i < table->size; i = next_occupied(table, i + 1))
    list_release(table->buckets[i], table->destroy);
  table->free(table->user, table);  // the grid with it
}
