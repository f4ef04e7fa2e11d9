/* -w's format; see writeout.h. */
#include "writeout.h"

#include <stdlib.h>
#include <string.h>

#include "url.h"

void bg_report_free(bg_report *report) {
  free(report->content_type);
  free(report->url_effective);
  free(report->peer_address);
  memset(report, 0, sizeof *report);
}

void bg_report_set(char **field, const char *text) {
  free(*field);
  *field = NULL;
  if (!text) return;
  size_t length = strlen(text);
  *field = malloc(length + 1);
  if (*field) memcpy(*field, text, length + 1);
}

static int same(const char *name, size_t length, const char *known) {
  return strlen(known) == length && memcmp(name, known, length) == 0;
}

/* Writes one variable; 0 when its name is not known. */
static int write_variable(const char *name, size_t length, const bg_report *r, FILE *to) {
  char host[300], port_text[12] = "";
  int port;
  bg_split_peer(r->peer_address, host, sizeof host, &port);
  if (port) snprintf(port_text, sizeof port_text, "%d", port);
  if (same(name, length, "http_code") || same(name, length, "response_code"))
    fprintf(to, "%03d", r->status);
  else if (same(name, length, "url_effective"))
    fputs(r->url_effective ? r->url_effective : "", to);
  else if (same(name, length, "remote_ip"))
    fputs(host, to);
  else if (same(name, length, "remote_port"))
    fputs(port_text, to);
  else if (same(name, length, "size_download"))
    fprintf(to, "%llu", (unsigned long long)r->size_download);
  else if (same(name, length, "time_total"))
    fprintf(to, "%.6f", r->seconds);
  else if (same(name, length, "num_redirects"))
    fprintf(to, "%d", r->redirects);
  else if (same(name, length, "content_type"))
    fputs(r->content_type ? r->content_type : "", to);
  else if (same(name, length, "exitcode"))
    fprintf(to, "%d", r->exit_code);
  else if (same(name, length, "errormsg"))
    fputs(r->errormsg, to);
  else
    return 0;
  return 1;
}

static const char *write_escape(const char *p, FILE *to) {
  static const char kFrom[] = "nrt\\";
  static const char kTo[] = "\n\r\t\\";
  const char *found = p[1] ? strchr(kFrom, p[1]) : NULL;
  if (!found) {
    fputc('\\', to);
    return p + 1;
  }
  fputc(kTo[found - kFrom], to);
  return p + 2;
}

void bg_write_out(const char *format, const bg_report *report, FILE *to) {
  for (const char *p = format; *p;) {
    const char *close = p[0] == '%' && p[1] == '{' ? strchr(p + 2, '}') : NULL;
    if (close) {
      size_t length = (size_t)(close - p - 2);
      if (!write_variable(p + 2, length, report, to))
        fprintf(stderr, "bexta-get: unknown --write-out variable: '%.*s'\n", (int)length, p + 2);
      p = close + 1;
    } else if (p[0] == '%' && p[1] == '%') {
      fputc('%', to);
      p += 2;
    } else if (p[0] == '\\') {
      p = write_escape(p, to);
    } else {
      fputc(*p++, to);
    }
  }
  fflush(to);
}
