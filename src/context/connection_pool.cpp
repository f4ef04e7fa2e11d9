// The client context's pool of idle connections: kept after a response that
// ended cleanly, taken again by the next request for the same route, closed
// when they are too many, too old, no longer quiet, or the context goes.
#include <cstring>

#include "bexut.h"
#include "context/context.h"
#include "platform/tls.h"

struct pooled_connection {
  char route[kRouteRoom];
  plat_socket sock;
  plat_tls *tls;  // the live session in tls_block, or null
  plat_tls *tls_block;
  plat_address address;  // where the socket was connected to
  uint16_t address_port;
  int64_t idle_since;
};

// Oldest first: a new connection goes at the end, the first one closes
// when there is no room.
struct connection_pool {
  uint32_t count;
  pooled_connection idle[kPoolIdleLimit];
};

namespace {

void close_pooled(bexta_rtctx *rt, pooled_connection *c) {
  // The session says goodbye over the socket, so it ends first.
  if (c->tls) plat_tls_close(c->tls);
  if (c->tls_block) heap_free(rt, c->tls_block);
  plat_close(c->sock);
  *c = pooled_connection{};
}

void remove_at(connection_pool *pool, uint32_t at) {
  std::memmove(&pool->idle[at], &pool->idle[at + 1],
               (pool->count - at - 1) * sizeof(pooled_connection));
  --pool->count;
}

connection_pool *pool_of(bexta_rtctx *rt) {
  if (!rt->pool) {
    auto *pool = static_cast<connection_pool *>(heap_alloc(rt, sizeof(connection_pool)));
    if (!pool) return nullptr;
    pool->count = 0;
    rt->pool = pool;
  }
  return rt->pool;
}

// A connection left idle too long, or one whose server has since written or
// closed, is not offered to a request.
bool fit_for_reuse(const pooled_connection &c, int64_t now) {
  return now - c.idle_since < kPoolIdleAgeMs && !plat_readable(c.sock);
}

// The connection's socket and session leave the request.
void hand_over(request_connection *from, pooled_connection *to) {
  to->sock = from->sock;
  to->tls = from->tls;
  to->tls_block = from->tls ? from->tls_block : nullptr;
  to->address = from->address;
  to->address_port = from->address_port;
  from->sock = 0;
  from->tls = nullptr;
  if (to->tls_block) from->tls_block = nullptr;
}

}  // namespace

bool pool_put(bexta_rtctx *rt, const char *route, request_connection *conn) {
  size_t length = std::strlen(route);
  connection_pool *pool = length < kRouteRoom ? pool_of(rt) : nullptr;
  if (!pool) return false;
  int64_t now = plat_now_ms();
  for (uint32_t i = pool->count; i-- > 0;) {
    if (now - pool->idle[i].idle_since < kPoolIdleAgeMs) continue;
    close_pooled(rt, &pool->idle[i]);
    remove_at(pool, i);
  }
  if (pool->count == kPoolIdleLimit) {
    close_pooled(rt, &pool->idle[0]);
    remove_at(pool, 0);
  }
  pooled_connection *slot = &pool->idle[pool->count++];
  std::memcpy(slot->route, route, length + 1);
  hand_over(conn, slot);
  slot->idle_since = now;
  return true;
}

bool pool_take(bexta_rtctx *rt, const char *route, request_connection *conn) {
  connection_pool *pool = rt->pool;
  if (!pool) return false;
  int64_t now = plat_now_ms();
  // The newest of the route first: it is the least likely to have gone stale.
  for (uint32_t i = pool->count; i-- > 0;) {
    pooled_connection *c = &pool->idle[i];
    if (std::strcmp(c->route, route) != 0) continue;
    if (!fit_for_reuse(*c, now)) {
      close_pooled(rt, c);
      remove_at(pool, i);
      continue;
    }
    // The request's own session block, unused while it has no connection,
    // gives way to the one the session lives in.
    if (c->tls_block && conn->tls_block) {
      heap_free(rt, conn->tls_block);
      conn->tls_block = nullptr;
    }
    conn->sock = c->sock;
    conn->tls = c->tls;
    if (c->tls_block) conn->tls_block = c->tls_block;
    conn->address = c->address;
    conn->address_port = c->address_port;
    *c = pooled_connection{};
    remove_at(pool, i);
    return true;
  }
  return false;
}

uint32_t pool_idle_count(const bexta_rtctx *rt) { return rt->pool ? rt->pool->count : 0; }

void release_pool(bexta_rtctx *rt) {
  connection_pool *pool = rt->pool;
  if (!pool) return;
  rt->pool = nullptr;
  for (uint32_t i = 0; i < pool->count; ++i) close_pooled(rt, &pool->idle[i]);
  heap_free(rt, pool);
}
