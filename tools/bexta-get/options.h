/* Command-line options of bexta-get and their parser. */
#ifndef BEXTA_GET_OPTIONS_H
#define BEXTA_GET_OPTIONS_H

#include <stdint.h>
#include <stdio.h>

#include "data.h"

/* A growable list of texts; the texts belong to argv or to the options. */
typedef struct bg_list {
  const char **items;
  int count;
  int capacity;
} bg_list;

/* The item of the outputs list that -O puts in the place of a file name. */
extern const char bg_remote_name[];

typedef struct bg_options {
  bg_list urls;            /* in the order given */
  bg_list outputs;         /* -o FILE or bg_remote_name, matched to urls in order */
  int method;              /* BEXTA_METHOD_*, or -1: from the other options */
  const char *method_name; /* -X of another name than the seven numbered ones */
  const char *credentials; /* USER:PASSWORD */
  bg_list headers;         /* "Name: value", or "Name:" to drop a header */
  bg_data data;            /* -d and the other data options */
  int data_in_query;       /* -G */
  const char *upload;      /* -T FILE, "-" for standard input */
  const char *user_agent;
  const char *proxy;
  const char *proxy_user; /* -U USER:PASSWORD */
  const char *no_proxy;
  const char *cacert;
  const char *write_out; /* -w, with @FILE already read */
  bg_buffer write_out_file;
  int compressed; /* --compressed: ask for gzip and deflate, write decoded */
  int include_head;
  int head_only;
  int fail;               /* -f: a status of 400 or more is a failure */
  int resume;             /* -C -: continue from the size of the output file */
  int retries;            /* --retry */
  int32_t retry_delay_ms; /* -1: doubling from one second */
  int32_t max_redirs;     /* -1: the library's most (see bg_redirect_limit) */
  int32_t piece;          /* bytes per piece; 0 with --whole */
  int whole;
  int progress;
  int verbose;
  int32_t connect_timeout_ms; /* -1: not given */
  int32_t max_time_ms;        /* -m: 0 no limit */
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
