// Windows Sockets 1.1 behind the platform seam.
#include <winsock.h>

#include <cstring>

#include "platform/platform.h"

namespace {

constexpr WORD kWinsockVersion = MAKEWORD(1, 1);
constexpr int32_t kMsPerSecond = 1000;
constexpr int32_t kUsPerMs = 1000;

SOCKET sock_of(plat_socket s) { return static_cast<SOCKET>(s); }

enum wait_kind { kWaitRead, kWaitWrite, kWaitConnect };

// 1 when the socket is ready, 0 when the time ran out, -1 on error. A connect
// in progress shows its success as writable and its failure as an exception.
int wait_for(SOCKET s, wait_kind kind, int32_t timeout_ms) {
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  FD_SET(s, &failed);
  timeval limit;
  limit.tv_sec = timeout_ms / kMsPerSecond;
  limit.tv_usec = (timeout_ms % kMsPerSecond) * kUsPerMs;
  fd_set *reads = kind == kWaitRead ? &ready : nullptr;
  fd_set *writes = kind == kWaitRead ? nullptr : &ready;
  fd_set *errors = kind == kWaitConnect ? &failed : nullptr;
  int r = select(0, reads, writes, errors, timeout_ms > 0 ? &limit : nullptr);
  if (r == SOCKET_ERROR) return -1;
  if (r == 0) return 0;
  return FD_ISSET(s, &ready) ? 1 : -1;
}

bool would_block() { return WSAGetLastError() == WSAEWOULDBLOCK; }

}  // namespace

void plat_net_startup() {
  WSADATA data;
  WSAStartup(kWinsockVersion, &data);
}

void plat_net_cleanup() { WSACleanup(); }

int plat_resolve_ipv4(const char *host, uint8_t address[4]) {
  if (!host) return 0;
  hostent *entry = gethostbyname(host);
  if (!entry || entry->h_addrtype != AF_INET || entry->h_length < 4 || !entry->h_addr_list[0])
    return 0;
  std::memcpy(address, entry->h_addr_list[0], 4);
  return 1;
}

plat_socket plat_tcp_socket() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  return s == INVALID_SOCKET ? 0 : static_cast<plat_socket>(s);
}

int plat_connect(plat_socket s, const uint8_t address[4], uint16_t port, int32_t timeout_ms) {
  u_long non_blocking = 1;
  if (ioctlsocket(sock_of(s), FIONBIO, &non_blocking) == SOCKET_ERROR) return kPlatFailed;
  sockaddr_in to;
  std::memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  std::memcpy(&to.sin_addr, address, 4);
  if (connect(sock_of(s), reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0) return 0;
  if (!would_block()) return kPlatFailed;
  int ready = wait_for(sock_of(s), kWaitConnect, timeout_ms);
  if (ready == 0) return kPlatTimedOut;
  return ready > 0 ? 0 : kPlatFailed;
}

int32_t plat_send(plat_socket s, const char *data, int32_t length, int32_t timeout_ms) {
  for (;;) {
    int n = send(sock_of(s), data, length, 0);
    if (n != SOCKET_ERROR) return n;
    if (!would_block()) return kPlatFailed;
    int ready = wait_for(sock_of(s), kWaitWrite, timeout_ms);
    if (ready <= 0) return ready == 0 ? kPlatTimedOut : kPlatFailed;
  }
}

int32_t plat_recv(plat_socket s, char *data, int32_t length, int32_t timeout_ms) {
  for (;;) {
    int n = recv(sock_of(s), data, length, 0);
    if (n != SOCKET_ERROR) return n;
    if (!would_block()) return kPlatFailed;
    int ready = wait_for(sock_of(s), kWaitRead, timeout_ms);
    if (ready <= 0) return ready == 0 ? kPlatTimedOut : kPlatFailed;
  }
}

bool plat_readable(plat_socket s) {
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(sock_of(s), &ready);
  timeval now{0, 0};
  return select(0, &ready, nullptr, nullptr, &now) > 0;
}

int32_t plat_wait_writable_or_readable(plat_socket s, int32_t timeout_ms) {
  fd_set reads;
  fd_set writes;
  FD_ZERO(&reads);
  FD_ZERO(&writes);
  FD_SET(sock_of(s), &reads);
  FD_SET(sock_of(s), &writes);
  timeval limit;
  limit.tv_sec = timeout_ms / kMsPerSecond;
  limit.tv_usec = (timeout_ms % kMsPerSecond) * kUsPerMs;
  int r = select(0, &reads, &writes, nullptr, timeout_ms > 0 ? &limit : nullptr);
  if (r == SOCKET_ERROR) return kPlatFailed;
  if (r == 0) return kPlatTimedOut;
  return FD_ISSET(sock_of(s), &reads) ? kPlatReadable : kPlatWritable;
}

void plat_close(plat_socket s) {
  if (s != 0) closesocket(sock_of(s));
}
