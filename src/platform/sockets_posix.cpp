// POSIX sockets behind the platform seam. Handles are descriptor + 1 so that
// 0 can mean "no socket" even when descriptor 0 is a socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace {

constexpr int kPollForever = -1;

int fd_of(plat_socket s) { return static_cast<int>(s) - 1; }

int poll_timeout(int32_t timeout_ms) { return timeout_ms > 0 ? timeout_ms : kPollForever; }

// 1 when the socket is ready for events, 0 when the time ran out, -1 on error.
int wait_for(int fd, short events, int32_t timeout_ms) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = poll(&p, 1, poll_timeout(timeout_ms));
  } while (r < 0 && errno == EINTR);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

bool set_non_blocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

void plat_net_startup() {}

void plat_net_cleanup() {}

int plat_resolve_ipv4(const char *host, uint8_t address[4]) {
  if (!host) return 0;
  // A dotted address is its own answer: the resolver would only parse it, at
  // many times the cost.
  in_addr dotted{};
  if (inet_pton(AF_INET, host, &dotted) == 1) {
    std::memcpy(address, &dotted, 4);
    return 1;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return 0;
  const auto *in = reinterpret_cast<const sockaddr_in *>(found->ai_addr);
  std::memcpy(address, &in->sin_addr, 4);
  freeaddrinfo(found);
  return 1;
}

plat_socket plat_tcp_socket() {
  int fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  return fd < 0 ? 0 : static_cast<plat_socket>(fd + 1);
}

int plat_connect(plat_socket s, const uint8_t address[4], uint16_t port, int32_t timeout_ms) {
  int fd = fd_of(s);
  if (!set_non_blocking(fd)) return kPlatFailed;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  std::memcpy(&to.sin_addr, address, 4);
  if (connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0) return 0;
  // An interrupted connect goes on in the background, like one in progress.
  if (errno != EINPROGRESS && errno != EINTR) return kPlatFailed;
  int ready = wait_for(fd, POLLOUT, timeout_ms);
  if (ready == 0) return kPlatTimedOut;
  int error = 0;
  socklen_t size = sizeof error;
  if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
    return kPlatFailed;
  return 0;
}

int32_t plat_send(plat_socket s, const char *data, int32_t length, int32_t timeout_ms) {
  for (;;) {
    ssize_t n = send(fd_of(s), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int32_t>(n);
    if (errno == EINTR) continue;
    if (!would_block(errno)) return kPlatFailed;
    int ready = wait_for(fd_of(s), POLLOUT, timeout_ms);
    if (ready <= 0) return ready == 0 ? kPlatTimedOut : kPlatFailed;
  }
}

int32_t plat_recv(plat_socket s, char *data, int32_t length, int32_t timeout_ms) {
  for (;;) {
    ssize_t n = recv(fd_of(s), data, static_cast<size_t>(length), 0);
    if (n >= 0) return static_cast<int32_t>(n);
    if (errno == EINTR) continue;
    if (!would_block(errno)) return kPlatFailed;
    int ready = wait_for(fd_of(s), POLLIN, timeout_ms);
    if (ready <= 0) return ready == 0 ? kPlatTimedOut : kPlatFailed;
  }
}

bool plat_readable(plat_socket s) {
  pollfd p{fd_of(s), POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

int32_t plat_wait_writable_or_readable(plat_socket s, int32_t timeout_ms) {
  pollfd p{fd_of(s), POLLIN | POLLOUT, 0};
  int r;
  do {
    r = poll(&p, 1, poll_timeout(timeout_ms));
  } while (r < 0 && errno == EINTR);
  if (r < 0) return kPlatFailed;
  if (r == 0) return kPlatTimedOut;
  // A reset or an error shows itself to the read that follows.
  if (p.revents & (POLLIN | POLLHUP | POLLERR)) return kPlatReadable;
  return kPlatWritable;
}

void plat_close(plat_socket s) {
  if (s != 0) close(fd_of(s));
}
