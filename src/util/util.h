// A chained hash table of fixed prime size and the doubly linked list that
// holds each bucket. Neither knows what it stores: routines are handed in.
#pragma once

#include <cstdint>

typedef uint32_t (*qevhs_hash_fn)(const void *key, int32_t length, uint32_t buckets);
typedef int (*qevhs_compare_fn)(const void *item, const void *key, int32_t length);
typedef void *(*qev_alloc_fn)(void *user, uint32_t size, const char *tag);
typedef void (*qev_free_fn)(void *user, void *block);
typedef void (*qev_destroy_fn)(void *user, void *item);

struct qevls_node {
  qevls_node *next;
  qevls_node *prev;
  void *item;
};

struct qevls_list {
  qevls_node *head;
  qevls_node *tail;
  uint32_t count;
  qev_alloc_fn alloc;
  qev_free_fn free;
  void *user;
};

struct qevhs_table {
  qevhs_hash_fn hash;
  qevhs_compare_fn compare;
  qev_alloc_fn alloc;
  qev_free_fn free;
  qev_destroy_fn destroy;
  void *user;
  uint32_t size;
  qevls_list **buckets;
  uint32_t count;
  uint32_t lowest;
  // One bit per bucket that holds a list (in the grid's block, behind the
  // bucket pointers), so that walks skip empty buckets a word at a time.
  uint32_t *occupied;
};

struct qevhs_cursor {
  uint32_t bucket;
  qevls_node *node;
};

uint32_t qevhs_prime_size(uint32_t requested);
qevhs_table *qevhs_create(uint32_t requested, qevhs_hash_fn hash, qevhs_compare_fn compare,
                          qev_alloc_fn alloc, qev_free_fn free, qev_destroy_fn destroy, void *user);
void qevhs_insert(qevhs_table *table, const void *key, int32_t length, void *item);
void *qevhs_find(qevhs_table *table, const void *key, int32_t length);
void *qevhs_first(qevhs_table *table, qevhs_cursor *cursor);
void *qevhs_next(qevhs_table *table, qevhs_cursor *cursor);
void qevhs_release(qevhs_table *table);

qevls_list *qevls_create(qev_alloc_fn alloc, qev_free_fn free, void *user);
qevls_node *qevls_insert(qevls_list *list, qevls_node *after, void *item);
void qevls_release(qevls_list *list, qev_destroy_fn destroy);
