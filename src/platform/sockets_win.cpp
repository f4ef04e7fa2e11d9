// Windows Sockets behind the platform seam. The imports are Windows Sockets
// 1.1 (wsock32); ws2_32.dll, for name resolution over IPv4 and IPv6 and for
// IPv6 sockets, is loaded on first use, and a system without it resolves
// through gethostbyname, IPv4 only. The few ws2_32 records used are declared
// here from their documented layouts.
#include <winsock.h>

#include <cstring>

#include "platform/address_list.h"
#include "platform/dll_entry_win.h"
#include "platform/platform.h"

namespace {

constexpr WORD kWinsockVersion = MAKEWORD(1, 1);
constexpr int32_t kMsPerSecond = 1000;
constexpr int32_t kUsPerMs = 1000;

// SOCKET is pointer-sized, so 64-bit builds widen the 32-bit handle that plat_tcp_socket narrowed.
SOCKET sock_of(plat_socket s) { return static_cast<SOCKET>(s); }

enum wait_kind { kWaitRead, kWaitWrite, kWaitConnect };

// The time-out as select takes it, in limit: null for no limit.
timeval *select_limit(int32_t timeout_ms, timeval *limit) {
  if (timeout_ms <= 0) return nullptr;
  limit->tv_sec = timeout_ms / kMsPerSecond;
  limit->tv_usec = (timeout_ms % kMsPerSecond) * kUsPerMs;
  return limit;
}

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
  fd_set *reads = kind == kWaitRead ? &ready : nullptr;
  fd_set *writes = kind == kWaitRead ? nullptr : &ready;
  fd_set *errors = kind == kWaitConnect ? &failed : nullptr;
  int r = select(0, reads, writes, errors, select_limit(timeout_ms, &limit));
  if (r == SOCKET_ERROR) return -1;
  if (r == 0) return 0;
  return FD_ISSET(s, &ready) ? 1 : -1;
}

// Must run straight after the failed call, before another Winsock call can replace the thread's
// last error.
bool would_block() { return WSAGetLastError() == WSAEWOULDBLOCK; }

// Why a connect in progress failed; 0 when the socket cannot say.
int pending_error(SOCKET s) {
  int error = 0;
  int size = sizeof error;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &size) == SOCKET_ERROR)
    return 0;
  return error;
}

}  // namespace

void plat_net_startup() {
  WSADATA data;
  WSAStartup(kWinsockVersion, &data);
}

void plat_net_cleanup() { WSACleanup(); }

namespace {

constexpr int kFamilyInet6 = 23;  // AF_INET6 in Windows Sockets 2
constexpr size_t kIpv6Size = 16;

// ADDRINFOA.
struct addr_info {
  int flags;
  int family;
  int socktype;
  int protocol;
  size_t addrlen;
  char *canonname;
  sockaddr *addr;
  addr_info *next;
};

// SOCKADDR_IN6: 28 bytes.
struct sockaddr_in6_record {
  int16_t family;
  uint16_t port;
  uint32_t flowinfo;
  uint8_t addr[kIpv6Size];
  uint32_t scope_id;
};

typedef int(WINAPI *getaddrinfo_fn)(const char *, const char *, const addr_info *, addr_info **);
typedef void(WINAPI *freeaddrinfo_fn)(addr_info *);
typedef SOCKET(WINAPI *socket_fn)(int, int, int);

// The ws2_32 entry points, loaded once for the process and kept.
struct ws2_api {
  getaddrinfo_fn getaddrinfo;
  freeaddrinfo_fn freeaddrinfo;
  socket_fn socket;
};

bool load_ws2(ws2_api *api) {
  HMODULE ws2 = LoadLibraryA("ws2_32.dll");
  if (!ws2) return false;
  api->getaddrinfo = dll_entry<getaddrinfo_fn>(ws2, "getaddrinfo");
  api->freeaddrinfo = dll_entry<freeaddrinfo_fn>(ws2, "freeaddrinfo");
  api->socket = dll_entry<socket_fn>(ws2, "socket");
  return api->getaddrinfo && api->freeaddrinfo && api->socket;
}

const ws2_api *ws2() {
  static ws2_api loaded{};
  static const bool ready = load_ws2(&loaded);
  return ready ? &loaded : nullptr;
}

uint32_t resolve_ws2(const ws2_api *api, const char *host, plat_address_list *list) {
  addr_info hints;
  std::memset(&hints, 0, sizeof hints);
  hints.family = AF_UNSPEC;
  hints.socktype = SOCK_STREAM;
  addr_info *found = nullptr;
  if (api->getaddrinfo(host, nullptr, &hints, &found) != 0) return 0;
  for (const addr_info *at = found; at; at = at->next) {
    if (at->family == AF_INET && at->addrlen >= sizeof(sockaddr_in)) {
      const auto *in = reinterpret_cast<const sockaddr_in *>(at->addr);
      plat_add_address(list, kPlatIpv4, &in->sin_addr, 0);
    } else if (at->family == kFamilyInet6 && at->addrlen >= sizeof(sockaddr_in6_record)) {
      const auto *in6 = reinterpret_cast<const sockaddr_in6_record *>(at->addr);
      plat_add_address(list, kPlatIpv6, in6->addr, in6->scope_id);
    }
  }
  api->freeaddrinfo(found);
  return list->count;
}

// Windows Sockets 1.1: IPv4 only, every address of the host entry.
uint32_t resolve_v4(const char *host, plat_address_list *list) {
  hostent *entry = gethostbyname(host);
  if (!entry || entry->h_addrtype != AF_INET || entry->h_length < 4) return 0;
  for (char **at = entry->h_addr_list; *at; ++at) plat_add_address(list, kPlatIpv4, *at, 0);
  return list->count;
}

// The address record of a, with its port, in room of at least 28 bytes.
int socket_address(const plat_address *a, uint16_t port, sockaddr_in6_record *out) {
  std::memset(out, 0, sizeof *out);
  if (a->family == kPlatIpv4) {
    auto *in = reinterpret_cast<sockaddr_in *>(out);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    std::memcpy(&in->sin_addr, a->bytes, 4);
    return sizeof(sockaddr_in);
  }
  out->family = kFamilyInet6;
  out->port = htons(port);
  std::memcpy(out->addr, a->bytes, kIpv6Size);
  out->scope_id = a->scope;
  return sizeof *out;
}

}  // namespace

uint32_t plat_resolve(const char *host, plat_address_list *list) {
  list->count = 0;
  if (!host) return 0;
  if (const ws2_api *api = ws2()) return resolve_ws2(api, host, list);
  return resolve_v4(host, list);
}

plat_socket plat_tcp_socket(plat_family family) {
  SOCKET s = INVALID_SOCKET;
  if (family == kPlatIpv4) {
    s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  } else if (const ws2_api *api = ws2()) {
    s = api->socket(kFamilyInet6, SOCK_STREAM, IPPROTO_TCP);
  }
  return s == INVALID_SOCKET ? 0 : static_cast<plat_socket>(s);
}

int plat_connect(plat_socket s, const plat_address *address, uint16_t port, int32_t timeout_ms) {
  u_long non_blocking = 1;
  if (ioctlsocket(sock_of(s), FIONBIO, &non_blocking) == SOCKET_ERROR) return kPlatFailed;
  // A request, or a TLS record behind the handshake's last one, goes out at
  // once instead of waiting for the peer's delayed acknowledgement.
  BOOL on = TRUE;
  setsockopt(sock_of(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
  sockaddr_in6_record to;
  int size = socket_address(address, port, &to);
  if (connect(sock_of(s), reinterpret_cast<const sockaddr *>(&to), size) == 0) return 0;
  if (!would_block()) return plat_connect_failure(WSAGetLastError());
  int ready = wait_for(sock_of(s), kWaitConnect, timeout_ms);
  if (ready == 0) return kPlatTimedOut;
  return ready > 0 ? 0 : plat_connect_failure(pending_error(sock_of(s)));
}

int plat_connect_failure(int error) { return error == WSAETIMEDOUT ? kPlatTimedOut : kPlatFailed; }

int32_t plat_send(plat_socket s, const char *data, int32_t length, int32_t timeout_ms) {
  for (;;) {
    int n = send(sock_of(s), data, length, 0);
    // This may be less than length; the caller sends the rest.
    if (n != SOCKET_ERROR) return n;
    if (!would_block()) return kPlatFailed;
    int ready = wait_for(sock_of(s), kWaitWrite, timeout_ms);
    if (ready <= 0) return ready == 0 ? kPlatTimedOut : kPlatFailed;
  }
}

int32_t plat_recv(plat_socket s, char *data, int32_t length, int32_t timeout_ms) {
  for (;;) {
    int n = recv(sock_of(s), data, length, 0);
    // Zero passes through here too, as the peer's orderly close.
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
  int r = select(0, &reads, &writes, nullptr, select_limit(timeout_ms, &limit));
  if (r == SOCKET_ERROR) return kPlatFailed;
  if (r == 0) return kPlatTimedOut;
  return FD_ISSET(sock_of(s), &reads) ? kPlatReadable : kPlatWritable;
}

int plat_await_recv(plat_socket s, int32_t timeout_ms) {
  int ready = wait_for(sock_of(s), kWaitRead, timeout_ms);
  return ready < 0 ? kPlatFailed : ready;
}

void plat_close(plat_socket s) {
  if (s != 0) closesocket(sock_of(s));
}
