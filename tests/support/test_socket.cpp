// Test-side sockets for Linux (POSIX) and Windows (Winsock 2).
#include "support/test_socket.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// Wraps the TCP calls of both systems behind one handle type and one set of results: kNone, -1 or
// false for a failure, whatever its cause. The listening and connecting functions call startup()
// first, so the handles they give are ready for accept_for(), recv_for() and send_all(). Time-outs
// for accepting and receiving come from wait_readable(), which waits before the blocking call is
// made; connect_for() has its own wait because it needs writability instead. Whoever receives a
// handle closes it with close().
typedef int socklen_t;
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace testnet {

namespace {

// True means that the next accept or recv has something to report, which can also be the peer's
// close. kForever skips the wait and lets that call block; a time-out and an error both give
// false.
bool wait_readable(handle s, int timeout_ms) {
  if (timeout_ms == kForever) return true;
#ifdef _WIN32
  fd_set set;
  FD_ZERO(&set);
  FD_SET(static_cast<SOCKET>(s), &set);
  // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000.
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  // Winsock ignores the first argument of select, so 0 will do.
  return select(0, &set, nullptr, nullptr, &tv) > 0;
#else
  pollfd p{static_cast<int>(s), POLLIN, 0};
  return poll(&p, 1, timeout_ms) > 0;
#endif
}

// Network byte order throughout; port 0 makes bind choose a free one.
sockaddr_in loopback_address(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

}  // namespace

void startup() {
#ifdef _WIN32
  static bool started = false;
  // Winsock counts its startups, so later calls return before raising the count.
  if (started) return;
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  started = true;
#endif
}

handle listen_loopback(uint16_t *port, int backlog) {
  startup();
  auto s = static_cast<handle>(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  // Winsock's INVALID_SOCKET has all bits set and turns into -1 in the signed handle, so one test
  // serves both systems.
  if (s < 0) return kNone;
  sockaddr_in addr = loopback_address(0);
  if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(s, backlog) != 0) {
    close(s);
    return kNone;
  }
  socklen_t len = sizeof addr;
  // The port that bind chose can only be read back from the socket.
  getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return s;
}

// Here *port is read as well as written, unlike in listen_loopback(), so the caller must set it
// before the call.
handle listen_on(const char *address, uint16_t *port, int backlog) {
  startup();
  sockaddr_storage addr{};
  socklen_t size = 0;
  auto *in = reinterpret_cast<sockaddr_in *>(&addr);
  auto *in6 = reinterpret_cast<sockaddr_in6 *>(&addr);
  // inet_pton gives 1 only for an address of the family asked: "::1" fails here and matches below,
  // while a host name fails both and ends in kNone.
  if (inet_pton(AF_INET, address, &in->sin_addr) == 1) {
    in->sin_family = AF_INET;
    in->sin_port = htons(*port);
    size = sizeof *in;
  } else if (inet_pton(AF_INET6, address, &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(*port);
    size = sizeof *in6;
  } else {
    return kNone;
  }
  auto s = static_cast<handle>(socket(addr.ss_family, SOCK_STREAM, IPPROTO_TCP));
  if (s < 0) return kNone;
  if (bind(s, reinterpret_cast<sockaddr *>(&addr), size) != 0 || listen(s, backlog) != 0) {
    close(s);
    return kNone;
  }
  getsockname(s, reinterpret_cast<sockaddr *>(&addr), &size);
  *port = ntohs(addr.ss_family == AF_INET ? in->sin_port : in6->sin6_port);
  return s;
}

// Binds to a free port to learn its number, then lets it go. If listening fails the port stays 0,
// and close() accepts the kNone.
uint16_t closed_port() {
  uint16_t port = 0;
  close(listen_loopback(&port));
  return port;
}

handle connect_for(uint16_t port, int timeout_ms) {
  startup();
  auto s = static_cast<handle>(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (s < 0) return kNone;
  sockaddr_in addr = loopback_address(port);
  if (timeout_ms == kForever) {
    if (connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) return s;
    close(s);
    return kNone;
  }
#ifdef _WIN32
  u_long on = 1;
  ioctlsocket(static_cast<SOCKET>(s), FIONBIO, &on);
  // Non-blocking, so connect returns before the handshake is over and its result says nothing yet;
  // the wait below decides.
  connect(static_cast<SOCKET>(s), reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  fd_set writable;
  FD_ZERO(&writable);
  FD_SET(static_cast<SOCKET>(s), &writable);
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  // Winsock reports a failed connect in the except set, which is not watched, so a refusal shows
  // up as a time-out.
  bool connected = select(0, nullptr, &writable, nullptr, &tv) > 0;
#else
  fcntl(static_cast<int>(s), F_SETFL, fcntl(static_cast<int>(s), F_GETFL) | O_NONBLOCK);
  connect(static_cast<int>(s), reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  pollfd p{static_cast<int>(s), POLLOUT, 0};
  int error = 0;
  socklen_t size = sizeof error;
  // A failed connect also wakes poll, so SO_ERROR must tell the two apart: it is 0 when connected
  // and, say, ECONNREFUSED when refused.
  bool connected = poll(&p, 1, timeout_ms) > 0 &&
                   getsockopt(static_cast<int>(s), SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
                   error == 0;
#endif
  if (connected) return s;
  close(s);
  return kNone;
}

handle accept_for(handle listener, int timeout_ms) {
  if (!wait_readable(listener, timeout_ms)) return kNone;
  auto s = static_cast<handle>(accept(listener, nullptr, nullptr));
  return s < 0 ? kNone : s;
}

int recv_for(handle s, char *buf, int len, int timeout_ms) {
  if (!wait_readable(s, timeout_ms)) return -1;
  int n = static_cast<int>(recv(s, buf, len, 0));
  return n < 0 ? -1 : n;
}

bool send_all(handle s, const char *bytes, size_t length) {
  size_t at = 0;
  while (at < length) {
#ifdef _WIN32
    // Winsock's send takes an int length, so anything longer than INT_MAX goes out in several
    // rounds.
    int chunk = static_cast<int>(std::min<size_t>(length - at, INT_MAX));
    int n = send(s, bytes + at, chunk, 0);
#else
    auto n = send(static_cast<int>(s), bytes + at, length - at, MSG_NOSIGNAL);
#endif
    if (n <= 0) return false;
    // A send may take only part of the bytes; the loop goes on from there.
    at += static_cast<size_t>(n);
  }
  return true;
}

bool send_all(handle s, const std::string &bytes) {
  return send_all(s, bytes.data(), bytes.size());
}

// Ends only the sending side: the peer reads an end of stream, and its answer can still be
// received here.
void shutdown_write(handle s) {
#ifdef _WIN32
  shutdown(s, SD_SEND);
#else
  shutdown(static_cast<int>(s), SHUT_WR);
#endif
}

// Takes kNone, so a failed open needs no check before it. The "::" in the POSIX branch picks the
// system's close; without it this function would call itself.
void close(handle s) {
  if (s == kNone) return;
#ifdef _WIN32
  closesocket(static_cast<SOCKET>(s));
#else
  ::close(static_cast<int>(s));
#endif
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace testnet
