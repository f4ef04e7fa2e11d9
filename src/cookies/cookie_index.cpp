// The indexes that keep storing into the jar linear: a balanced search tree
// over the path entries of a domain (beside their ordered list), and an index
// by name over the cookies of a path entry (beside their sending order).
#include <cstring>

#include "bexut.h"
#include "cookies/cookies.h"

namespace {

// Below this many cookies a path entry is searched along its list.
constexpr uint32_t kIndexFromCount = 8;
constexpr uint32_t kFirstCapacity = 16;
// Slots per cookie at least, so that probe runs stay short.
constexpr uint32_t kSlotsPerCookie = 2;
constexpr uint32_t kFnvBasis = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;

// ---- the path tree (AVL; entries only come, never go) ----

// child[kBefore] holds the paths that sort before the node, child[kAfter]
// those after it.
constexpr int kBefore = 0;
constexpr int kAfter = 1;

int32_t height_of(const bexta_cookie_path *node) { return node ? node->height : 0; }

void update_height(bexta_cookie_path *node) {
  int32_t before = height_of(node->child[kBefore]);
  int32_t after = height_of(node->child[kAfter]);
  node->height = (before > after ? before : after) + 1;
}

// Lifts the node's child on side into the node's place; the subtree's new top.
bexta_cookie_path *rotate(bexta_cookie_path *node, int side) {
  bexta_cookie_path *top = node->child[side];
  node->child[side] = top->child[!side];
  top->child[!side] = node;
  update_height(node);
  update_height(top);
  return top;
}

bexta_cookie_path *rebalance(bexta_cookie_path *node) {
  update_height(node);
  int32_t balance = height_of(node->child[kBefore]) - height_of(node->child[kAfter]);
  if (balance >= -1 && balance <= 1) return node;
  int heavy = balance > 1 ? kBefore : kAfter;
  bexta_cookie_path *child = node->child[heavy];
  // A child leaning the other way is turned first, so that one lift evens out.
  if (height_of(child->child[heavy]) < height_of(child->child[!heavy]))
    node->child[heavy] = rotate(child, !heavy);
  return rotate(node, heavy);
}

// The depth is logarithmic, so the recursion stays shallow.
bexta_cookie_path *tree_insert(bexta_cookie_path *node, bexta_cookie_path *entry) {
  if (!node) {
    entry->child[kBefore] = entry->child[kAfter] = nullptr;
    entry->height = 1;
    return entry;
  }
  int side = std::strcmp(entry->path, node->path) < 0 ? kBefore : kAfter;
  node->child[side] = tree_insert(node->child[side], entry);
  return rebalance(node);
}

// ---- the name index (linear probing) ----

uint32_t name_hash(const char *name) {
  uint32_t h = kFnvBasis;
  for (const char *p = name; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * kFnvPrime;
  return h;
}

uint32_t home_slot(const cookie_name_index &index, const char *name) {
  return name_hash(name) & (index.capacity - 1);
}

// The slot holding a cookie of that name, or the empty slot ending its run.
uint32_t probe(const cookie_name_index &index, const char *name) {
  uint32_t mask = index.capacity - 1;
  uint32_t i = home_slot(index, name);
  while (index.slots[i] && std::strcmp(index.slots[i]->name, name) != 0) i = (i + 1) & mask;
  return i;
}

void index_put(cookie_name_index &index, bexta_cookie *cookie) {
  index.slots[probe(index, cookie->name)] = cookie;
}

// Empties the slot and moves later members of its run back, so that no
// search stops early at the hole.
void index_remove(cookie_name_index &index, uint32_t hole) {
  uint32_t mask = index.capacity - 1;
  for (uint32_t j = (hole + 1) & mask; index.slots[j]; j = (j + 1) & mask) {
    uint32_t home = home_slot(index, index.slots[j]->name);
    // The member at j may fill the hole unless its home lies after the hole
    // and no later than j (cyclically).
    bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (stays) continue;
    index.slots[hole] = index.slots[j];
    hole = j;
  }
  index.slots[hole] = nullptr;
}

uint32_t capacity_for(uint32_t cookies) {
  uint32_t capacity = kFirstCapacity;
  while (capacity < cookies * kSlotsPerCookie) capacity *= 2;
  return capacity;
}

}  // namespace

bexta_cookie_path *find_path_entry(const bexta_cookie_domain *domain, const char *path,
                                   cookie_path_place *place) {
  place->prev = place->next = nullptr;
  for (bexta_cookie_path *node = domain->path_root; node;) {
    int order = std::strcmp(path, node->path);
    if (order == 0) return node;
    if (order < 0) {
      place->next = node;
      node = node->child[kBefore];
    } else {
      place->prev = node;
      node = node->child[kAfter];
    }
  }
  return nullptr;
}

bexta_cookie_path *last_path_entry(const bexta_cookie_domain *domain) {
  bexta_cookie_path *node = domain->path_root;
  while (node && node->child[kAfter]) node = node->child[kAfter];
  return node;
}

void add_path_to_tree(bexta_cookie_domain *domain, bexta_cookie_path *entry) {
  domain->path_root = tree_insert(domain->path_root, entry);
}

bexta_cookie *find_named_cookie(const bexta_cookie_path *entry, const char *name) {
  if (entry->names.slots) return entry->names.slots[probe(entry->names, name)];
  for (bexta_cookie *c = entry->cookies; c; c = c->next)
    if (std::strcmp(c->name, name) == 0) return c;
  return nullptr;
}

bool reserve_named_cookie(bexta_ctx *ctx, bexta_cookie_path *entry) {
  uint32_t wanted = entry->cookie_count + 1;
  if (wanted < kIndexFromCount) return true;
  cookie_name_index &index = entry->names;
  if (index.slots && wanted * kSlotsPerCookie <= index.capacity) return true;
  bexta_rtctx *rt = ctx->rtctx;
  cookie_name_index grown{nullptr, capacity_for(wanted)};
  size_t bytes = sizeof(bexta_cookie *) * grown.capacity;
  grown.slots = static_cast<bexta_cookie **>(heap_alloc(rt, bytes));
  if (!grown.slots) return false;
  std::memset(grown.slots, 0, bytes);
  for (bexta_cookie *c = entry->cookies; c; c = c->next) index_put(grown, c);
  bexta_cookie **old = index.slots;
  index = grown;
  if (old) heap_free(rt, old);
  return true;
}

void put_named_cookie(bexta_cookie_path *entry, bexta_cookie *cookie, bexta_cookie *old) {
  if (old) {
    cookie->prev = old->prev;
    cookie->next = old->next;
    if (old->prev) {
      old->prev->next = cookie;
    } else {
      entry->cookies = cookie;
    }
    if (old->next) old->next->prev = cookie;
    old->next = old->prev = nullptr;
    if (entry->names.slots) entry->names.slots[probe(entry->names, old->name)] = cookie;
    return;
  }
  cookie->prev = nullptr;
  cookie->next = entry->cookies;
  if (entry->cookies) entry->cookies->prev = cookie;
  entry->cookies = cookie;
  ++entry->cookie_count;
  if (entry->names.slots) index_put(entry->names, cookie);
}

void take_out_cookie(bexta_cookie_path *entry, bexta_cookie *cookie) {
  if (entry->names.slots) index_remove(entry->names, probe(entry->names, cookie->name));
  if (cookie->prev) {
    cookie->prev->next = cookie->next;
  } else {
    entry->cookies = cookie->next;
  }
  if (cookie->next) cookie->next->prev = cookie->prev;
  cookie->next = cookie->prev = nullptr;
  --entry->cookie_count;
}

void release_name_index(bexta_ctx *ctx, bexta_cookie_path *entry) {
  bexta_cookie **slots = entry->names.slots;
  entry->names = {nullptr, 0};
  if (slots) heap_free(ctx->rtctx, slots);
}
