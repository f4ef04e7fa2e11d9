/* Checking the URL and the proxy text before the library sees them: bytes
 * that cannot go on a request line, credentials in the URL (which the library
 * refuses), IPv6 literals and ports out of range. */
#include "url.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "exit_code.h"
#include "options.h"

static const char kScheme[] = "http://";
static const char kSecureScheme[] = "https://";
enum {
  kSchemeLength = sizeof kScheme - 1,
  kSecureSchemeLength = sizeof kSecureScheme - 1,
  kPortMax = 65535,
  kDefaultPort = 80,
  kSecureDefaultPort = 443
};

static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* A copy of [text, text + length) with %XX escapes decoded. */
static char *decoded_copy(const char *text, size_t length) {
  char *out = malloc(length + 1);
  if (!out) return NULL;
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '%' && i + 2 < length && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out[n++] = (char)(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out[n++] = text[i];
    }
  }
  out[n] = '\0';
  return out;
}

/* The end of the host of [text, end): the colon before the port, or end; an
 * IPv6 literal in brackets ends after its ']'. Null when a bracket is not
 * closed or something other than a port follows it. */
static const char *host_end_of(const char *text, const char *end) {
  if (text == end || *text != '[') {
    const char *colon = memchr(text, ':', (size_t)(end - text));
    return colon ? colon : end;
  }
  const char *close = memchr(text, ']', (size_t)(end - text));
  if (!close || close == text + 1 || (close + 1 < end && close[1] != ':')) return NULL;
  return close + 1;
}

/* "host[:port]" of [text, end), an IPv6 host in brackets (kept without
 * them): 0, or 1 when it cannot be used, with a message naming what is
 * wrong when whose ("the URL") is given. */
static int split_host_port(const char *text, const char *end, const char *whose, char *host,
                           size_t size, int *port, int default_port) {
  const char *host_end = host_end_of(text, end);
  if (!host_end) {
    if (whose)
      fprintf(stderr, "bexta-get: the IPv6 address %.*s of %s is not closed by ']'\n",
              (int)(end - text), text, whose);
    return 1;
  }
  const char *colon = host_end < end ? host_end : NULL;
  int bracketed = *text == '[';
  size_t length = (size_t)(host_end - text) - (bracketed ? 2 : 0);
  if (length >= size) length = size - 1;
  memcpy(host, text + bracketed, length);
  host[length] = '\0';
  *port = default_port;
  if (!colon) return 0;
  long value = 0;
  const char *digit = colon + 1;
  for (; digit < end && *digit >= '0' && *digit <= '9' && value <= kPortMax; ++digit)
    value = value * 10 + (*digit - '0');
  if (digit == end && digit > colon + 1 && value >= 1 && value <= kPortMax) {
    *port = (int)value;
    return 0;
  }
  if (whose)
    fprintf(stderr, "bexta-get: port '%.*s' of %s is out of range (1 to %d)\n",
            (int)(end - colon - 1), colon + 1, whose, kPortMax);
  return 1;
}

static int check_bytes(const char *url) {
  for (const unsigned char *p = (const unsigned char *)url; *p; ++p) {
    if (*p > ' ' && *p != 0x7f) continue;
    fprintf(stderr,
            "bexta-get: the URL holds a %s at byte %d; write it %%-encoded (a space is %%20)\n",
            *p == ' ' ? "space" : "control byte", (int)((const char *)p - url) + 1);
    return 1;
  }
  return 0;
}

/* Takes "user:password@" out of the authority [start, at). */
static int take_credentials(const char *start, const char *at, bg_url *out) {
  const char *colon = memchr(start, ':', (size_t)(at - start));
  if (!colon) {
    fprintf(stderr,
            "bexta-get: the URL names a user but no password; write "
            "http://USER:PASSWORD@HOST/ (bexta-get never prompts)\n");
    return 1;
  }
  out->user = decoded_copy(start, (size_t)(colon - start));
  out->password = decoded_copy(colon + 1, (size_t)(at - colon - 1));
  if (out->user && out->password) return 0;
  fprintf(stderr, "bexta-get: out of memory\n");
  return 1;
}

int bg_check_url(const char *url, bg_url *out) {
  memset(out, 0, sizeof *out);
  if (check_bytes(url)) return kExitBadUrl;
  size_t scheme = 0;
  int default_port = kDefaultPort;
  if (strlen(url) >= kSchemeLength && bg_text_equal_nocase(url, kScheme, kSchemeLength)) {
    scheme = kSchemeLength;
  } else if (strlen(url) >= kSecureSchemeLength &&
             bg_text_equal_nocase(url, kSecureScheme, kSecureSchemeLength)) {
    scheme = kSecureSchemeLength;
    default_port = kSecureDefaultPort;
  } else {
    fprintf(stderr, "bexta-get: %s is not an http:// or https:// URL\n", url);
    return kExitUnsupported;
  }
  const char *authority = url + scheme;
  const char *end = authority + strcspn(authority, "/?#");
  const char *at = NULL;
  for (const char *p = authority; p < end; ++p)
    if (*p == '@') at = p;
  const char *host_start = at ? at + 1 : authority;
  if (at && take_credentials(authority, at, out)) return kExitBadUrl;
  if (split_host_port(host_start, end, "the URL", out->host, sizeof out->host, &out->port,
                      default_port))
    return kExitBadUrl;
  size_t rest = strlen(host_start);
  out->plain = malloc(scheme + rest + 1);
  if (!out->plain) {
    fprintf(stderr, "bexta-get: out of memory\n");
    return kExitNoMemory;
  }
  memcpy(out->plain, url, scheme);
  memcpy(out->plain + scheme, host_start, rest + 1);
  return 0;
}

void bg_free_url(bg_url *url) {
  free(url->plain);
  free(url->user);
  free(url->password);
  memset(url, 0, sizeof *url);
}

int bg_check_proxy(const char *proxy) {
  const char *start = strstr(proxy, "://");
  start = start ? start + 3 : proxy;
  start += strspn(start, " \t");
  const char *end = start + strcspn(start, "/");
  /* Credentials before the host: its port comes after the last '@'. */
  for (const char *p = start; p < end; ++p)
    if (*p == '@') start = p + 1;
  char host[256];
  int port;
  return split_host_port(start, end, "the proxy", host, sizeof host, &port, kDefaultPort);
}

/* The library's peer texts are well formed: no message, and no check
 * beyond what the split needs. */
void bg_split_peer(const char *peer, char *host, size_t size, int *port) {
  host[0] = '\0';
  *port = 0;
  if (peer) split_host_port(peer, peer + strlen(peer), NULL, host, size, port, 0);
}

/* The path of an absolute URL: after the authority, up to the query. */
static void path_of(const char *url, const char **start, size_t *length) {
  const char *authority = strstr(url, "://");
  authority = authority ? authority + 3 : url;
  *start = authority + strcspn(authority, "/?#");
  *length = **start == '/' ? strcspn(*start, "?#") : 0;
}

static int is_safe_name(const char *name, size_t length) {
  if (length == 0 || (length == 1 && name[0] == '.') ||
      (length == 2 && name[0] == '.' && name[1] == '.'))
    return 0;
  for (size_t i = 0; i < length; ++i)
    if ((unsigned char)name[i] < ' ' || name[i] == 0x7f || name[i] == '\\') return 0;
  return 1;
}

char *bg_remote_name_of(const char *url) {
  const char *path;
  size_t length;
  path_of(url, &path, &length);
  const char *name = path + length;
  while (name > path && name[-1] != '/') --name;
  size_t name_length = (size_t)(path + length - name);
  if (!is_safe_name(name, name_length)) {
    fprintf(stderr,
            "bexta-get: -O: %s names no file (its path must end in a name, not '/', '.' or "
            "'..'); use -o FILE\n",
            url);
    return NULL;
  }
  char *copy = malloc(name_length + 1);
  if (!copy) {
    fprintf(stderr, "bexta-get: out of memory\n");
    return NULL;
  }
  memcpy(copy, name, name_length);
  copy[name_length] = '\0';
  return copy;
}

char *bg_url_with_query(const char *url, const char *data, size_t length) {
  size_t before = strcspn(url, "#");
  size_t total = strlen(url);
  char *out = malloc(total + length + 2);
  if (!out) return NULL;
  memcpy(out, url, before);
  size_t at = before;
  out[at++] = memchr(url, '?', before) ? '&' : '?';
  memcpy(out + at, data, length);
  memcpy(out + at + length, url + before, total - before + 1);
  return out;
}

char *bg_url_with_name(const char *url, const char *path) {
  const char *name = path + strlen(path);
  while (name > path && name[-1] != '/' && name[-1] != '\\') --name;
  size_t url_length = strlen(url), name_length = strlen(name);
  char *out = malloc(url_length + name_length + 1);
  if (!out) return NULL;
  memcpy(out, url, url_length);
  memcpy(out + url_length, name, name_length + 1);
  return out;
}
