/* Command-line options of bexta-get and their parser. */
#ifndef BEXTA_GET_OPTIONS_H
#define BEXTA_GET_OPTIONS_H

#include <stdint.h>
#include <stdio.h>

/* A growable list of texts; the texts belong to argv or to loaded files. */
typedef struct bg_list {
  const char **items;
  int count;
  int capacity;
} bg_list;

typedef struct bg_options {
  const char *url;
  int method;              /* BEXTA_METHOD_*: by default GET, or POST with form fields */
  const char *credentials; /* USER:PASSWORD */
  bg_list headers;         /* "Name: value", or "Name:" to drop a header */
  bg_list fields;          /* name=value */
  bg_list loaded;          /* blocks read by -d @FILE, released with the options */
  const char *user_agent;
  const char *proxy;
  const char *no_proxy;
  const char *output;
  int include_head;
  int head_only;
  int32_t piece; /* bytes per piece; 0 with --whole */
  int whole;
  int progress;
  int verbose;
  int32_t connect_timeout_ms; /* -1: not given */
  int32_t read_timeout_ms;
  int help;
  int version;
} bg_options;

enum { kBgDefaultPiece = 65536 };

/* The build names the version; a compile by hand still builds. */
#ifndef BG_VERSION
#define BG_VERSION "unknown"
#endif

/* 0 when the arguments are usable; otherwise prints why and returns 1. */
int bg_parse_options(int argc, char **argv, bg_options *opt);
void bg_free_options(bg_options *opt);
void bg_help(FILE *to);
void bg_version(FILE *to);
/* The method's name as it goes on the wire. */
const char *bg_method_name(int method);
/* Appends an item; 1 (with a message) when memory ran out. */
int bg_list_add(bg_list *list, const char *item);
/* Letter case ignored for ASCII; like strcmp otherwise. */
int bg_text_equal_nocase(const char *a, const char *b, size_t length);

#endif
