/* Checking the URL and the proxy text before the library sees them. */
#ifndef BEXTA_GET_URL_H
#define BEXTA_GET_URL_H

#include <stddef.h>

typedef struct bg_url {
  char *plain; /* the URL without user information, for the library */
  char *user;  /* from http://user:password@host/, decoded; or null */
  char *password;
  char host[256]; /* without brackets; with the port, to tell a proxy from the server */
  int port;
} bg_url;

/* 0 when the URL can be used; otherwise prints why and returns the exit
 * status (kExitBadUrl, or kExitUnsupported for another scheme). */
int bg_check_url(const char *url, bg_url *out);
void bg_free_url(bg_url *url);
/* 0 when the port of a proxy text "[scheme://][user:password@]host[:port]"
 * can be used; otherwise prints why and returns 1. */
int bg_check_proxy(const char *proxy);
/* The host (an IPv6 address without its brackets) and the port of a peer
 * text the library gives, "host:port" or "[v6]:port"; host is empty and the
 * port 0 for a null text. */
void bg_split_peer(const char *peer, char *host, size_t size, int *port);

/* The last segment of the URL's path (query and fragment left out), for -O:
 * a copy, or null with a message when it is empty or not a safe file name
 * ("." or "..", a backslash, a control byte). */
char *bg_remote_name_of(const char *url);
/* A copy of the URL with the data added to its query ('?' or '&'), in front
 * of any fragment; null when memory ran out. */
char *bg_url_with_query(const char *url, const char *data, size_t length);

/* A copy of the URL, which ends in '/', with the last segment of the path
 * added (for -T DIR/FILE to http://host/dir/); null when memory ran out. */
char *bg_url_with_name(const char *url, const char *path);

#endif
