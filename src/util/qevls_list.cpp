// The doubly linked list that holds one bucket of a hash table.
#include "util/util.h"

// Each allocation passes a text label as its third argument; the free routine takes none. The
// routines are stored for qevls_insert and qevls_release.
qevls_list *qevls_create(qev_alloc_fn alloc, qev_free_fn free, void *user) {
  auto *list = static_cast<qevls_list *>(alloc(user, sizeof(qevls_list), "QEVLS memory"));
  if (!list) return nullptr;
  *list = {nullptr, nullptr, 0, alloc, free, user};
  return list;
}

qevls_node *qevls_insert(qevls_list *list, qevls_node *after, void *item) {
  auto *node =
      static_cast<qevls_node *>(list->alloc(list->user, sizeof(qevls_node), "QEVLS memory"));
  // Nothing is linked or counted yet, so a failed allocation leaves the list as it was.
  if (!node) return nullptr;
  node->item = item;
  if (after) {
    node->next = after->next;
    node->prev = after;
    if (after->next)
      after->next->prev = node;
    else
      list->tail = node;
    // Set last, since the lines above still need the old successor.
    after->next = node;
  } else {
    node->next = list->head;
    node->prev = nullptr;
    if (list->head)
      list->head->prev = node;
    else
      list->tail = node;
    list->head = node;
  }
  ++list->count;
  return node;
}

void qevls_release(qevls_list *list, qev_destroy_fn destroy) {
  qevls_node *node = list->head;
  while (node) {
    qevls_node *next = node->next;
    // The item goes first, while its node still exists; a null destroy leaves items to their
    // owner.
    if (destroy) destroy(list->user, node->item);
    list->free(list->user, node);
    node = next;
  }
  list->free(list->user, list);
}
