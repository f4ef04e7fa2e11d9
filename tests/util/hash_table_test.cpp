// The chained hash table: prime sizes, head insertion, lookup, iteration in
// bucket order with the remembered lowest bucket, and release.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

#include "util/util.h"

namespace {

// Allocator state handed in as the user pointer: counts live blocks and
// calls, and can give nothing (or throw) at the nth allocation.
struct test_heap {
  // Goes up for a block handed out and down for one freed, so a value of 0 means everything
  // allocated came back.
  long live = 0;
  // Failed attempts count too, so calls + 1 names the next allocation and calls + 2 the one after
  // it.
  long calls = 0;
  // Compared after calls has been raised, so the first allocation is number 1 and the default 0
  // matches none.
  long fail_at = 0;
  bool throw_on_fail = false;
  // Item pointers in the order the table gave them up. Duplicates are kept, so a test can tell one
  // destruction from two.
  std::vector<void *> destroyed;
};

// Raises the call count before anything else and the live count only once the failure check has
// passed, so a refused request leaves live unchanged.
void *heap_alloc_fn(void *user, uint32_t size) {
  auto *h = static_cast<test_heap *>(user);
  if (++h->calls == h->fail_at) {
    if (h->throw_on_fail) throw std::runtime_error("no memory");
    return nullptr;
  }
  ++h->live;
  return std::malloc(size);
}

void heap_free_fn(void *user, void *block) {
  --static_cast<test_heap *>(user)->live;
  std::free(block);
}

// Only records the pointer. The items are variables of the tests, so freeing them here would be an
// error.
void destroy_fn(void *user, void *item) {
  static_cast<test_heap *>(user)->destroyed.push_back(item);
}

// Items are ints; the key is the item's value and chooses bucket value % size.
uint32_t int_hash(const void *key, int32_t, uint32_t buckets) {
  return static_cast<uint32_t>(*static_cast<const int *>(key)) % buckets;
}

// Reads a single byte, which suits keys shorter than an int. With 37 buckets a key starting with
// 'a' (97) lands in bucket 23.
uint32_t first_byte_hash(const void *key, int32_t, uint32_t buckets) {
  return *static_cast<const unsigned char *>(key) % buckets;
}

// Follows the convention of memcmp for equality: 0 is a match, and 1 only says that the values
// differ.
int int_compare(const void *item, const void *key, int32_t) {
  return *static_cast<const int *>(item) == *static_cast<const int *>(key) ? 0 : 1;
}

// Gives each test its own heap and at most one table. The heap is passed as the user pointer, so
// the counters cover exactly that test's allocations.
class Table : public ::testing::Test {
 protected:
  // Releases whatever table the test left and then checks the balance. A test that releases the
  // table itself must set the pointer to null, or it would be released twice here.
  void TearDown() override {
    if (table) hash_table_release(table);
    EXPECT_EQ(heap.live, 0);
  }
  void make(uint32_t requested = 37, hash_table_compare_fn compare = int_compare,
            item_destroy_fn destroy = destroy_fn, hash_table_hash_fn hash = int_hash) {
    table =
        hash_table_create(requested, hash, compare, heap_alloc_fn, heap_free_fn, destroy, &heap);
    // A failed ASSERT returns from make() only; the test body that called it would carry on.
    ASSERT_NE(table, nullptr);
  }
  // The item serves as its own key, so the bucket follows from the int's value.
  bool insert(int *item) { return hash_table_insert(table, item, sizeof *item, item); }
  // Collects addresses, not values, so tests can tell equal items apart. It can also change the
  // table, since finding the first item may move table->lowest.
  std::vector<int *> walk() {
    std::vector<int *> items;
    hash_table_cursor cursor{};
    for (void *it = hash_table_first(table, &cursor); it; it = hash_table_next(table, &cursor))
      items.push_back(static_cast<int *>(it));
    return items;
  }

  test_heap heap;
  hash_table *table = nullptr;
};

}  // namespace

TEST(QevhsPrimeSize, FirstPrimeNotSmallerThanTheRequest) {
  // Covers both ends of the range: small requests are raised to 37, and requests above 65537 are
  // held at 65537, where the result is smaller than the request.
  const std::map<uint32_t, uint32_t> cases = {
      {0, 37},
      {1, 37},
      {37, 37},
      {38, 67},
      {100, 131},
      {131, 131},
      {32772, 65537},
      {65536, 65537},
      {65537, 65537},
      {70000, 65537},
      {0xFFFFFFFFu, 65537},
  };
  for (const auto &c : cases) EXPECT_EQ(hash_table_prime_size(c.first), c.second) << c.first;
}

TEST_F(Table, CreateGivesAnEmptyTableOfPrimeSize) {
  make(100);
  EXPECT_EQ(table->size, 131u);
  EXPECT_EQ(table->count, 0u);
  // With nothing inserted, lowest equals the size, one past the last bucket.
  EXPECT_EQ(table->lowest, 131u);
  for (uint32_t i = 0; i < table->size; ++i) ASSERT_EQ(table->buckets[i], nullptr) << i;
  EXPECT_EQ(heap.live, 1) << "the record with the grid, one block";
  int item = 5;
  EXPECT_TRUE(insert(&item));
  EXPECT_EQ(heap.live, 3) << "and the bucket's list and node";
  EXPECT_EQ(table->count, 1u);
  EXPECT_EQ(table->lowest, 5u);
}

TEST_F(Table, EqualKeysAreBothKeptAndTheLaterComesFirst) {
  make();
  int first = 7, second = 7, other = 44;  // 44 % 37 == 7: same bucket, other key
  insert(&first);
  insert(&other);
  insert(&second);
  EXPECT_EQ(table->count, 3u);
  int key = 7;
  EXPECT_EQ(hash_table_find(table, &key, sizeof key), &second);
  // All three share bucket 7, and each insertion goes to the head of the chain, so the walk gives
  // them in reverse order of insertion.
  EXPECT_EQ(walk(), (std::vector<int *>{&second, &other, &first}));
  key = 8;
  EXPECT_EQ(hash_table_find(table, &key, sizeof key), nullptr) << "a bucket without a list";
  // 81 % 37 is 7, so this lookup walks the whole chain and must reject 7, 44 and 7 by comparison.
  key = 81;  // bucket 7, no such item
  EXPECT_EQ(hash_table_find(table, &key, sizeof key), nullptr);
}

TEST_F(Table, IteratesInRisingBucketOrder) {
  make();
  int items[] = {30, 2, 36, 0, 39};  // buckets 30, 2, 36, 0, 2
  for (int &i : items) insert(&i);
  EXPECT_EQ(table->lowest, 0u);
  // Buckets 0, 2, 30 and 36 in turn. Within bucket 2 the 39 precedes the 2 because it was inserted
  // later.
  EXPECT_EQ(walk(), (std::vector<int *>{&items[3], &items[4], &items[1], &items[0], &items[2]}));
}

TEST_F(Table, FirstOnAnEmptyTableLeavesTheCursor) {
  make();
  int marker = 0;
  // Values that no walk over 37 buckets would produce, so any write to the cursor shows up below.
  hash_table_cursor cursor{12345, reinterpret_cast<list_node *>(&marker)};
  EXPECT_EQ(hash_table_first(table, &cursor), nullptr);
  EXPECT_EQ(cursor.bucket, 12345u);
  EXPECT_EQ(cursor.node, reinterpret_cast<list_node *>(&marker));
}

TEST_F(Table, NextAfterTheEndKeepsGivingNull) {
  make();
  int a = 36;  // the last bucket
  insert(&a);
  hash_table_cursor cursor{};
  EXPECT_EQ(hash_table_first(table, &cursor), &a);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(hash_table_next(table, &cursor), nullptr);
}

TEST_F(Table, FirstSkipsAnEmptyListAndRemembersWhereItFoundOne) {
  make();
  int later = 20;
  insert(&later);
  // The list for bucket 3 is made, then its node cannot be: bucket 3 keeps an
  // empty list and is the lowest.
  int lost = 3;
  // The next allocation is the list and the second its node, so only the node fails.
  heap.fail_at = heap.calls + 2;
  EXPECT_FALSE(insert(&lost));
  heap.fail_at = 0;
  EXPECT_EQ(table->count, 1u);
  ASSERT_EQ(table->lowest, 3u);
  ASSERT_NE(table->buckets[3], nullptr);
  EXPECT_EQ(walk(), (std::vector<int *>{&later}));
  // The walk started at bucket 3, passed its empty list and stored the bucket where it found an
  // item.
  EXPECT_EQ(table->lowest, 20u);
}

TEST_F(Table, NullCompareMatchesTheFirstBytes) {
  make(37, nullptr, destroy_fn, first_byte_hash);
  static char item[] = "abcdef";
  hash_table_insert(table, item, 3, item);
  EXPECT_EQ(hash_table_find(table, "abcxyz", 3), item);
  // Same first byte and so the same bucket as the item; it is the comparison of the third byte
  // that rejects it.
  EXPECT_EQ(hash_table_find(table, "abdxyz", 3), nullptr);
  EXPECT_EQ(hash_table_find(table, "abcxyz", -1), nullptr) << "no bytes to compare";
}

TEST_F(Table, ReleaseDestroysEachItemOnce) {
  make();
  // 38 % 37 is 1, so two items share a chain and release has to follow it beyond its head.
  int items[] = {1, 38, 5};
  for (int &i : items) insert(&i);
  hash_table_release(table);
  table = nullptr;
  EXPECT_EQ(heap.destroyed.size(), 3u);
  for (int &i : items) EXPECT_EQ(std::count(heap.destroyed.begin(), heap.destroyed.end(), &i), 1);
}

TEST_F(Table, NullDestroyReleasesListsAndNodesOnly) {
  make(37, int_compare, nullptr);
  int items[] = {1, 38, 5};
  for (int &i : items) insert(&i);
  EXPECT_EQ(heap.live, 6);  // table with its grid, lists of buckets 1 and 5, three nodes
  hash_table_release(table);
  table = nullptr;
  EXPECT_TRUE(heap.destroyed.empty());
}

TEST_F(Table, AllocatorGivingNothing) {
  heap.fail_at = heap.calls + 1;  // the table with its grid
  EXPECT_EQ(
      hash_table_create(37, int_hash, int_compare, heap_alloc_fn, heap_free_fn, destroy_fn, &heap),
      nullptr);
  EXPECT_EQ(heap.live, 0);
  heap.fail_at = 0;
  make();
  int item = 4;
  heap.fail_at = heap.calls + 1;  // the bucket's list
  EXPECT_FALSE(insert(&item));
  EXPECT_EQ(table->count, 0u);
  EXPECT_EQ(table->buckets[4], nullptr);
  // A failed list allocation must not lower the mark, unlike a failed node allocation, which
  // leaves a list behind.
  EXPECT_EQ(table->lowest, table->size);
  heap.fail_at = 0;
}

TEST_F(Table, RaisingAllocatorLeavesNothingBehind) {
  heap.throw_on_fail = true;
  // The heap is new in this test, so the very first allocation is the one that throws. The
  // fixture's table stays null and TearDown has nothing to release.
  heap.fail_at = 1;  // the table with its grid
  EXPECT_THROW(
      hash_table_create(37, int_hash, int_compare, heap_alloc_fn, heap_free_fn, destroy_fn, &heap),
      std::runtime_error);
  EXPECT_EQ(heap.live, 0);
}
