// A chained hash table of fixed prime size and the doubly linked list that
// holds each bucket. Neither knows what it stores: routines are handed in.
#pragma once

#include <cstdint>

typedef uint32_t (*hash_table_hash_fn)(const void *key, int32_t length, uint32_t buckets);
typedef int (*hash_table_compare_fn)(const void *item, const void *key, int32_t length);
// Gives a block of size bytes, or null.
typedef void *(*block_alloc_fn)(void *user, uint32_t size);
typedef void (*block_free_fn)(void *user, void *block);
typedef void (*item_destroy_fn)(void *user, void *item);

struct list_node {
  list_node *next;
  list_node *prev;
  void *item;
};

struct linked_list {
  list_node *head;
  list_node *tail;
  uint32_t count;
  block_alloc_fn alloc;
  block_free_fn free;
  void *user;
};

struct hash_table {
  hash_table_hash_fn hash;
  hash_table_compare_fn compare;
  block_alloc_fn alloc;
  block_free_fn free;
  item_destroy_fn destroy;
  void *user;
  uint32_t size;
  // The grid: size bucket pointers, then one bit per bucket that holds a list
  // (so that walks skip empty buckets a word at a time), in the table's own
  // block behind this record.
  linked_list **buckets;
  uint32_t count;
  uint32_t lowest;
};

struct hash_table_cursor {
  uint32_t bucket;
  list_node *node;
};

uint32_t hash_table_prime_size(uint32_t requested);
// A table of the first prime size not below requested (compare null: the
// first length bytes of item and key); null when a block cannot be had.
hash_table *hash_table_create(uint32_t requested, hash_table_hash_fn hash,
                              hash_table_compare_fn compare, block_alloc_fn alloc,
                              block_free_fn free, item_destroy_fn destroy, void *user);
// Puts item at the head of its key's bucket: false, and the table without
// it, when a block cannot be had.
bool hash_table_insert(hash_table *table, const void *key, int32_t length, void *item);
void *hash_table_find(hash_table *table, const void *key, int32_t length);
void *hash_table_first(hash_table *table, hash_table_cursor *cursor);
void *hash_table_next(hash_table *table, hash_table_cursor *cursor);
void hash_table_release(hash_table *table);

linked_list *list_create(block_alloc_fn alloc, block_free_fn free, void *user);
// Inserts item after the node (at the head for null): the new node, or null
// when its block cannot be had.
list_node *list_insert(linked_list *list, list_node *after, void *item);
void list_release(linked_list *list, item_destroy_fn destroy);
