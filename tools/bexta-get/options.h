/* Command-line options of bexta-get. */
#ifndef BEXTA_GET_OPTIONS_H
#define BEXTA_GET_OPTIONS_H

#include <stdint.h>
#include <stdio.h>

#define BG_MAX_LIST 64

typedef struct bg_options {
  const char *url;
  int method; /* -1: GET, or POST when form fields are given */
  const char *credentials;
  const char *headers[BG_MAX_LIST];
  int header_count;
  const char *fields[BG_MAX_LIST];
  int field_count;
  const char *proxy;
  const char *no_proxy;
  const char *output;
  int include_head;
  int32_t piece;
  int help;
} bg_options;

/* 0 when the arguments are usable; otherwise prints why and returns 1. */
int bg_parse_options(int argc, char **argv, bg_options *opt);
void bg_usage(FILE *to);
/* The method index of a name such as "POST", or -1. */
int bg_method_index(const char *name);

#endif
