/* What a transfer left behind for -w and for the exit status, and -w's
 * format with curl's variables. */
#ifndef BEXTA_GET_WRITEOUT_H
#define BEXTA_GET_WRITEOUT_H

#include <stdint.h>
#include <stdio.h>

enum { kErrorMessageMax = 600 };

typedef struct bg_report {
  int exit_code;
  char errormsg[kErrorMessageMax]; /* empty after a success */
  int status;                      /* the HTTP status; 0 when no response came */
  char *content_type;              /* copies; null when unknown */
  char *url_effective;
  char *peer_address; /* "address:port" connected to, IPv6 in brackets */
  uint64_t size_download;
  double seconds;
  int redirects;
} bg_report;

void bg_report_free(bg_report *report);
/* Replaces a copy field of the report by a copy of text (null allowed). */
void bg_report_set(char **field, const char *text);
/* Writes the format with %{name} variables and \n, \r, \t, \\ escapes
 * replaced; an unknown variable is written as nothing, with a warning. */
void bg_write_out(const char *format, const bg_report *report, FILE *to);

#endif
