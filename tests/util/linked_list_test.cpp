// The doubly linked bucket list: insertion at the head and after a node, and
// release with or without a destroy routine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "util/util.h"

namespace {

// Checks a doubly linked list against an allocator that counts: list_heap travels as the user
// pointer through alloc_fn, free_fn and destroy_fn, so block counts and the order of destroyed
// items end up in the fixture. SetUp makes the list, the tests insert and compare what items()
// reads back, and TearDown releases the list and expects no live block. A test that releases the
// list itself must then set it to null.
struct list_heap {
  long live = 0;
  std::vector<void *> destroyed;
};

void *alloc_fn(void *user, uint32_t size) {
  ++static_cast<list_heap *>(user)->live;
  return std::malloc(size);
}

void free_fn(void *user, void *block) {
  --static_cast<list_heap *>(user)->live;
  std::free(block);
}

void destroy_fn(void *user, void *item) {
  static_cast<list_heap *>(user)->destroyed.push_back(item);
}

class List : public ::testing::Test {
 protected:
  void SetUp() override { list = list_create(alloc_fn, free_fn, &heap); }
  void TearDown() override {
    // The items are members of the fixture, so no destroy routine is passed.
    if (list) list_release(list, nullptr);
    EXPECT_EQ(heap.live, 0);
  }
  // The items head to tail, checking the links both ways.
  std::vector<void *> items() {
    std::vector<void *> out;
    list_node *prev = nullptr;
    for (list_node *n = list->head; n; n = n->next) {
      EXPECT_EQ(n->prev, prev);
      out.push_back(n->item);
      prev = n;
    }
    // prev is now the last node visited, or null for an empty list, which is what tail must be in
    // both cases.
    EXPECT_EQ(list->tail, prev);
    EXPECT_EQ(list->count, out.size());
    return out;
  }

  list_heap heap;
  linked_list *list = nullptr;
  // Only the addresses matter; the values are all equal.
  int a = 0, b = 0, c = 0, d = 0;
};

}  // namespace

TEST_F(List, InsertIntoAnEmptyListMakesHeadAndTail) {
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count, 0u);
  list_node *n = list_insert(list, nullptr, &a);
  EXPECT_EQ(list->head, n);
  EXPECT_EQ(list->tail, n);
  EXPECT_EQ(items(), (std::vector<void *>{&a}));
}

TEST_F(List, InsertAtTheHead) {
  list_insert(list, nullptr, &a);
  list_insert(list, nullptr, &b);
  EXPECT_EQ(items(), (std::vector<void *>{&b, &a}));
}

TEST_F(List, InsertAfterTheTailMakesTheNewTail) {
  list_node *tail = list_insert(list, nullptr, &a);
  list_node *n = list_insert(list, tail, &b);
  EXPECT_EQ(list->tail, n);
  EXPECT_EQ(items(), (std::vector<void *>{&a, &b}));
}

TEST_F(List, InsertAfterAMiddleNode) {
  list_node *first = list_insert(list, nullptr, &a);
  list_insert(list, first, &c);
  // Going in after first again, b lands between a and c.
  list_insert(list, first, &b);
  EXPECT_EQ(items(), (std::vector<void *>{&a, &b, &c}));
}

TEST_F(List, ReleaseDestroysItemsHeadToTail) {
  list_insert(list, nullptr, &c);
  list_insert(list, nullptr, &b);
  list_insert(list, nullptr, &a);
  list_release(list, destroy_fn);
  list = nullptr;
  EXPECT_EQ(heap.destroyed, (std::vector<void *>{&a, &b, &c}));
}
