/* Finding out whether a failed exchange did not resolve, did not connect, or
 * failed in the conversation itself. */
#include "diagnose.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

/* Narrows down a failed exchange by repeating its first steps: bg_split_host() takes host and port
   out of a URL or a host:port text, and bg_diagnose() has probe() look the name up and connect
   afresh, then words the result. If both steps work now, the conversation itself is blamed. */
enum { kResolved = 0, kNoName = 1, kRefused = 2 };

static int probe(const char *host, int port) {
  char service[16];
  struct addrinfo hints, *found = NULL;
  memset(&hints, 0, sizeof hints);
  /* Only IPv4 is asked for, so a name with nothing but IPv6 addresses counts as not resolved. */
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  snprintf(service, sizeof service, "%d", port);
#ifdef _WIN32
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
#endif
  if (getaddrinfo(host, service, &hints, &found) != 0 || !found) return kNoName;
  /* Holds unless the connect succeeds, so a socket that cannot be made is reported the same way.
     Only the first address found is tried. */
  int result = kRefused;
#ifdef _WIN32
  SOCKET s = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  if (s != INVALID_SOCKET) {
    if (connect(s, found->ai_addr, (int)found->ai_addrlen) == 0) result = kResolved;
    closesocket(s);
  }
#else
  int s = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  if (s >= 0) {
    if (connect(s, found->ai_addr, found->ai_addrlen) == 0) result = kResolved;
    close(s);
  }
#endif
  freeaddrinfo(found);
  return result;
}

void bg_split_host(const char *text, char *host, size_t size, int *port) {
  const char *at = strstr(text, "://");
  at = at ? at + 3 : text;
  size_t len = strcspn(at, "/");
  /* Cuts a long host to leave room for the terminator; size must be at least 1. */
  if (len >= size) len = size - 1;
  memcpy(host, at, len);
  host[len] = '\0';
  *port = 80;
  char *colon = strchr(host, ':');
  if (colon) {
    *colon = '\0';
    *port = atoi(colon + 1);
  }
}

void bg_diagnose(const char *host, int port, int via_proxy, char *out, size_t size) {
  const char *who = via_proxy ? "proxy " : "";
  /* Also catches a port text without digits, which atoi() turns into 0. */
  if (port < 1 || port > 65535) {
    snprintf(out, size, "port %d of %s%s is not a valid port", port, who, host);
    return;
  }
  switch (probe(host, port)) {
    case kNoName:
      snprintf(out, size, "%shost %s did not resolve", who, host);
      break;
    case kRefused:
      snprintf(out, size, "connection to %s%s:%d was refused or could not be made", who, host,
               port);
      break;
    default:
      snprintf(out, size,
               "the exchange with %s%s:%d failed (no valid HTTP response, a redirect that "
               "cannot be followed, or too many repeats)",
               who, host, port);
  }
}
