// POSIX sockets behind the platform seam. Handles are descriptor + 1 so that
// 0 can mean "no socket" even when descriptor 0 is a socket.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace {

int fd_of(plat_socket s) { return static_cast<int>(s) - 1; }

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

int plat_connect(plat_socket s, const uint8_t address[4], uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  std::memcpy(&to.sin_addr, address, 4);
  int r;
  do {
    r = connect(fd_of(s), reinterpret_cast<const sockaddr *>(&to), sizeof to);
  } while (r < 0 && errno == EINTR);
  return r < 0 ? -1 : 0;
}

int32_t plat_send(plat_socket s, const char *data, int32_t length) {
  ssize_t n;
  do {
    n = send(fd_of(s), data, static_cast<size_t>(length), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<int32_t>(n);
}

int32_t plat_recv(plat_socket s, char *data, int32_t length) {
  ssize_t n;
  do {
    n = recv(fd_of(s), data, static_cast<size_t>(length), 0);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<int32_t>(n);
}

void plat_close(plat_socket s) {
  if (s != 0) close(fd_of(s));
}
