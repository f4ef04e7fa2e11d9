// A few socket calls for test servers, the same on Linux and Windows: the
// tests' own, so the library's platform seam stays the library's. The
// benchmark and the fuzz targets use them too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testnet {

using handle = intptr_t;
constexpr handle kNone = -1;
// As a time-out: no wait of its own; the blocking call itself waits, as long
// as it takes.
constexpr int kForever = -1;

void startup();
// A listening socket on 127.0.0.1 with a free port.
handle listen_loopback(uint16_t *port, int backlog = 16);
// A listening socket on address (dotted IPv4, or IPv6 such as "::1") and
// port (0: a free one, written back), or kNone (no IPv6 here, say).
handle listen_on(const char *address, uint16_t *port, int backlog = 16);
// A port on 127.0.0.1 where nothing listens (a listener's, closed again).
uint16_t closed_port();
// A client socket connected to 127.0.0.1:port within timeout_ms, or kNone.
// With a time-out the socket is left non-blocking; with kForever it is a
// plain blocking connect.
handle connect_for(uint16_t port, int timeout_ms);
// Waits up to timeout_ms for a connection; kNone on time-out.
handle accept_for(handle listener, int timeout_ms);
// One recv with a time-out: bytes read, 0 when the peer closed, -1 on time-out or error.
int recv_for(handle s, char *buf, int len, int timeout_ms);
// Sends every byte; false once a send fails (a peer that has gone raises no
// signal).
bool send_all(handle s, const char *bytes, size_t length);
bool send_all(handle s, const std::string &bytes);
void shutdown_write(handle s);
void close(handle s);
void sleep_ms(int ms);

}  // namespace testnet
