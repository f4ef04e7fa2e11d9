// Windows Sockets 1.1 behind the platform seam.
#include <winsock.h>

#include <cstring>

#include "platform/platform.h"

namespace {

constexpr WORD kWinsockVersion = MAKEWORD(1, 1);

SOCKET sock_of(plat_socket s) { return static_cast<SOCKET>(s); }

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

int plat_connect(plat_socket s, const uint8_t address[4], uint16_t port) {
  sockaddr_in to;
  std::memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  std::memcpy(&to.sin_addr, address, 4);
  return connect(sock_of(s), reinterpret_cast<const sockaddr *>(&to), sizeof to) < 0 ? -1 : 0;
}

int32_t plat_send(plat_socket s, const char *data, int32_t length) {
  int n = send(sock_of(s), data, length, 0);
  return n == SOCKET_ERROR ? -1 : n;
}

int32_t plat_recv(plat_socket s, char *data, int32_t length) {
  int n = recv(sock_of(s), data, length, 0);
  return n == SOCKET_ERROR ? -1 : n;
}

void plat_close(plat_socket s) {
  if (s != 0) closesocket(sock_of(s));
}
