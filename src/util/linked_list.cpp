// The doubly linked list that holds one bucket of a hash table.
#include "util/util.h"

// The list keeps the routines and user it was made with, because list_insert and list_release take
// their blocks from and return them to the same source.
linked_list *list_create(block_alloc_fn alloc, block_free_fn free, void *user) {
  auto *list = static_cast<linked_list *>(alloc(user, sizeof(linked_list)));
  if (!list) return nullptr;
  *list = {nullptr, nullptr, 0, alloc, free, user};
  return list;
}

list_node *list_insert(linked_list *list, list_node *after, void *item) {
  auto *node = static_cast<list_node *>(list->alloc(list->user, sizeof(list_node)));
  if (!node) return nullptr;
  node->item = item;
  // Null after means the head. In an empty list next is then null too, so the node becomes both
  // head and tail.
  list_node *next = after ? after->next : list->head;
  node->prev = after;
  node->next = next;
  (next ? next->prev : list->tail) = node;
  (after ? after->next : list->head) = node;
  ++list->count;
  return node;
}

void list_release(linked_list *list, item_destroy_fn destroy) {
  list_node *node = list->head;
  while (node) {
    // Read before the node is freed.
    list_node *next = node->next;
    if (destroy) destroy(list->user, node->item);
    list->free(list->user, node);
    node = next;
  }
  list->free(list->user, list);
}
