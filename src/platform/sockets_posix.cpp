// POSIX name resolution and sockets behind the platform seam. Handles are descriptor + 1 so
// that 0 can mean "no socket" even when descriptor 0 is a socket. A socket connects without
// blocking and blocks once connected: a read without a time limit is then one call that waits
// in the kernel, and every other read or write says MSG_DONTWAIT and waits in poll.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/address_list.h"
#include "platform/platform.h"

namespace {

constexpr int kPollForever = -1;

int fd_of(plat_socket s) { return static_cast<int>(s) - 1; }

int poll_timeout(int32_t timeout_ms) { return timeout_ms > 0 ? timeout_ms : kPollForever; }

// poll for one socket, taken up again after a signal: its result.
int poll_one(pollfd *p, int32_t timeout_ms) {
  int r;
  do {
    r = poll(p, 1, poll_timeout(timeout_ms));
  } while (r < 0 && errno == EINTR);
  return r;
}

// 1 when the socket is ready for events, 0 when the time ran out, -1 on error.
int wait_for(int fd, short events, int32_t timeout_ms) {
  pollfd p{fd, events, 0};
  int r = poll_one(&p, timeout_ms);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// A connected socket blocks, so that a read without a time limit waits
// inside recv instead of in a poll before it.
bool make_blocking(int fd) {
  int non_blocking = 0;
  return ioctl(fd, FIONBIO, &non_blocking) == 0;
}

// Enough room to tell bytes, a close and an empty queue apart.
constexpr size_t kPeekSize = 1;

}  // namespace

void plat_net_startup() {}

void plat_net_cleanup() {}

namespace {

// An address literal is its own answer: the resolver would only parse it,
// at many times the cost.
bool take_literal(const char *host, plat_address_list *list) {
  uint8_t bytes[16];
  if (inet_pton(AF_INET, host, bytes) == 1) {
    plat_add_address(list, kPlatIpv4, bytes, 0);
  } else if (inet_pton(AF_INET6, host, bytes) == 1) {
    plat_add_address(list, kPlatIpv6, bytes, 0);
  }
  return list->count > 0;
}

// The address record of a, with its port.
socklen_t socket_address(const plat_address *a, uint16_t port, sockaddr_storage *out) {
  *out = sockaddr_storage{};
  if (a->family == kPlatIpv4) {
    auto *in = reinterpret_cast<sockaddr_in *>(out);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    std::memcpy(&in->sin_addr, a->bytes, 4);
    return sizeof *in;
  }
  auto *in6 = reinterpret_cast<sockaddr_in6 *>(out);
  in6->sin6_family = AF_INET6;
  in6->sin6_port = htons(port);
  std::memcpy(&in6->sin6_addr, a->bytes, 16);
  in6->sin6_scope_id = a->scope;
  return sizeof *in6;
}

}  // namespace

uint32_t plat_resolve(const char *host, plat_address_list *list) {
  list->count = 0;
  if (!host) return 0;
  if (take_literal(host, list)) return list->count;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0) return 0;
  for (const addrinfo *at = found; at; at = at->ai_next) {
    if (at->ai_family == AF_INET) {
      const auto *in = reinterpret_cast<const sockaddr_in *>(at->ai_addr);
      plat_add_address(list, kPlatIpv4, &in->sin_addr, 0);
    } else if (at->ai_family == AF_INET6) {
      const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(at->ai_addr);
      plat_add_address(list, kPlatIpv6, &in6->sin6_addr, in6->sin6_scope_id);
    }
  }
  freeaddrinfo(found);
  return list->count;
}

plat_socket plat_tcp_socket(plat_family family) {
  // Non-blocking from the start, so that the connect can have a time-out.
  int fd = socket(family == kPlatIpv6 ? AF_INET6 : AF_INET,
                  SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  return fd < 0 ? 0 : static_cast<plat_socket>(fd + 1);
}

int plat_connect(plat_socket s, const plat_address *address, uint16_t port, int32_t timeout_ms) {
  int fd = fd_of(s);
  // A request, or a TLS record behind the handshake's last one, goes out at
  // once instead of waiting for the peer's delayed acknowledgement.
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_storage to;
  socklen_t size = socket_address(address, port, &to);
  if (connect(fd, reinterpret_cast<const sockaddr *>(&to), size) == 0)
    return make_blocking(fd) ? 0 : kPlatFailed;
  // An interrupted connect goes on in the background, like one in progress.
  if (errno != EINPROGRESS && errno != EINTR) return plat_connect_failure(errno);
  int ready = wait_for(fd, POLLOUT, timeout_ms);
  if (ready == 0) return kPlatTimedOut;
  int error = 0;
  socklen_t error_size = sizeof error;
  if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_size) != 0)
    return kPlatFailed;
  if (error != 0) return plat_connect_failure(error);
  return make_blocking(fd) ? 0 : kPlatFailed;
}

int plat_connect_failure(int error) { return error == ETIMEDOUT ? kPlatTimedOut : kPlatFailed; }

int32_t plat_send(plat_socket s, const char *data, int32_t length, int32_t timeout_ms) {
  for (;;) {
    // Never a blocking send: it would wait until all of data fits, while an
    // upload watches for the server's early answer between sends.
    ssize_t n = send(fd_of(s), data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<int32_t>(n);
    if (errno == EINTR) continue;
    if (!would_block(errno)) return kPlatFailed;
    int ready = wait_for(fd_of(s), POLLOUT, timeout_ms);
    if (ready <= 0) return ready == 0 ? kPlatTimedOut : kPlatFailed;
  }
}

int32_t plat_recv(plat_socket s, char *data, int32_t length, int32_t timeout_ms) {
  // Without a limit the read itself waits; with one, poll keeps the time.
  int flags = timeout_ms > 0 ? MSG_DONTWAIT : 0;
  for (;;) {
    ssize_t n = recv(fd_of(s), data, static_cast<size_t>(length), flags);
    if (n >= 0) return static_cast<int32_t>(n);
    if (errno == EINTR) continue;
    if (!would_block(errno)) return kPlatFailed;
    int ready = wait_for(fd_of(s), POLLIN, timeout_ms);
    if (ready <= 0) return ready == 0 ? kPlatTimedOut : kPlatFailed;
  }
}

bool plat_readable(plat_socket s) {
  // A peek costs less than a poll and tells the same: bytes (> 0), the
  // peer's close (0) or an error such as a reset are there to be read.
  char byte;
  ssize_t n;
  do {
    n = recv(fd_of(s), &byte, kPeekSize, MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return n >= 0 || !would_block(errno);
}

int32_t plat_wait_writable_or_readable(plat_socket s, int32_t timeout_ms) {
  pollfd p{fd_of(s), POLLIN | POLLOUT, 0};
  int r = poll_one(&p, timeout_ms);
  if (r < 0) return kPlatFailed;
  if (r == 0) return kPlatTimedOut;
  // A reset or an error shows itself to the read that follows.
  if (p.revents & (POLLIN | POLLHUP | POLLERR)) return kPlatReadable;
  return kPlatWritable;
}

int plat_await_recv(plat_socket s, int32_t timeout_ms) {
  // plat_recv without a limit waits by itself: a poll first would only add a
  // system call to every exchange.
  if (timeout_ms <= 0) return 1;
  int ready = wait_for(fd_of(s), POLLIN, timeout_ms);
  return ready < 0 ? kPlatFailed : ready;
}

void plat_close(plat_socket s) {
  if (s != 0) close(fd_of(s));
}
