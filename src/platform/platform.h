// The seam to the operating system: name resolution and TCP sockets over
// IPv4 and IPv6 with time-outs (Windows Sockets, or POSIX), a monotonic
// clock, the process environment, random bytes, the registry (Windows only; elsewhere
// every key is absent), and advice on large heap blocks. Nothing else in the
// library asks which system it runs on.
#pragma once

#include <cstddef>
#include <cstdint>

// A socket handle; 0 is never a valid one.
typedef uint32_t plat_socket;

void plat_net_startup();  // Windows Sockets 1.1; nothing on POSIX
void plat_net_cleanup();

// One address of a host, in network byte order.
enum plat_family : uint8_t { kPlatIpv4 = 4, kPlatIpv6 = 6 };
struct plat_address {
  plat_family family;
  uint8_t bytes[16];  // the first 4 for IPv4
  uint32_t scope;     // the zone (interface index) of a link-local IPv6 address, else 0
};
// A name's addresses in the resolver's order; more than this are not tried.
constexpr uint32_t kPlatAddressLimit = 16;
struct plat_address_list {
  uint32_t count;
  plat_address items[kPlatAddressLimit];
};
// Fills list with the addresses of host (an address literal is its own one
// address; an IPv6 literal comes without brackets): their count, 0 when the
// name does not resolve.
uint32_t plat_resolve(const char *host, plat_address_list *list);
// A new TCP socket for addresses of the family, or 0. Its blocking mode is
// the seam's own: send and recv below wait as their time-outs say, and a
// send takes what fits at once rather than waiting for all of it.
plat_socket plat_tcp_socket(plat_family family);
// The failure results of the socket calls below.
constexpr int32_t kPlatFailed = -1;
constexpr int32_t kPlatTimedOut = -2;

// A time-out of 0 waits as long as it takes; otherwise it is the longest
// wait, in milliseconds, for the call to make any progress.
//
// 0 when connected; kPlatFailed when refused or unreachable, kPlatTimedOut
// when the time-out ran out or the system gave up waiting for the server.
int plat_connect(plat_socket s, const plat_address *address, uint16_t port, int32_t timeout_ms);
// What plat_connect gives for a connect that failed with the system's error
// code (errno, or the Windows Sockets error): the system's own time-out (its
// retries of the opening handshake ran out) is a time-out like the caller's;
// anything else, a refusal or no route included, is a failure.
int plat_connect_failure(int error);
// Bytes taken (at least one) or read; recv gives 0 when the peer has closed;
// kPlatFailed on error, kPlatTimedOut when nothing moved in time.
int32_t plat_send(plat_socket s, const char *data, int32_t length, int32_t timeout_ms);
int32_t plat_recv(plat_socket s, char *data, int32_t length, int32_t timeout_ms);
// Whether bytes, or the peer's close, are waiting to be read right now.
bool plat_readable(plat_socket s);
// Waits until the socket takes bytes or has some to read (the peer's close
// too): kPlatReadable when there is something to read, whether or not it
// also takes bytes; else kPlatWritable, kPlatTimedOut or kPlatFailed.
constexpr int32_t kPlatReadable = 1;
constexpr int32_t kPlatWritable = 2;
int32_t plat_wait_writable_or_readable(plat_socket s, int32_t timeout_ms);
// Waits, before a read of bytes that have not had time to come (an answer to
// what was just sent), until bytes or the peer's close are there: 1, 0 when
// timeout_ms ran out, kPlatFailed on error. Without a limit (0) it may return
// 1 at once where plat_recv waits inside the read itself (POSIX), so that
// the wait costs no call of its own.
int plat_await_recv(plat_socket s, int32_t timeout_ms);
void plat_close(plat_socket s);

// Milliseconds from some fixed point, never going back.
int64_t plat_now_ms();

// How long socket calls may wait: at most idle_ms for progress (0: no
// limit), and never past deadline_ms of plat_now_ms (0: none).
struct plat_wait_limit {
  int32_t idle_ms;
  int64_t deadline_ms;
};

// The wait one socket call may take now under limit (0: no limit). Near or
// past the deadline it is 1 ms, never 0, so that a wait ending with the
// deadline is one that timed out, not one without a limit.
inline int32_t plat_wait_ms(plat_wait_limit limit) {
  if (limit.deadline_ms == 0) return limit.idle_ms;
  int64_t left = limit.deadline_ms - plat_now_ms();
  if (left < 1) left = 1;
  if (limit.idle_ms > 0 && limit.idle_ms < left) return limit.idle_ms;
  return left < INT32_MAX ? static_cast<int32_t>(left) : INT32_MAX;
}

// The environment as the operating system keeps it: the length of the value
// (0 when the name is unset, the size needed with its NUL when buf is too small).
uint32_t plat_env_get(const char *name, char *buf, uint32_t size);
// The standard library's copy of the environment (getenv), or null.
const char *plat_env_crt(const char *name);

// A large block about to be filled front to back (a body of known length):
// where the system can, it is backed by large pages, which take far fewer
// faults to fill. Advice only; nothing changes for the block's owner.
void plat_advise_large_block(void *block, size_t size);

// Fills size bytes at out from the system's cryptographic random source:
// true, or false when the source gave nothing (out is then not to be used).
bool plat_random_bytes(unsigned char *out, size_t size);

// Reads the string value name under HKEY_LOCAL_MACHINE\subkey into buf.
// 1 when the key opened, the value exists and fits with its NUL; else 0.
int plat_registry_read(const char *subkey, const char *name, char *buf, uint32_t size);
