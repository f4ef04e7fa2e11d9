/* The request body of -d, --data-urlencode and the other data options,
 * joined as curl joins them, and the growable byte buffer it is kept in. */
#ifndef BEXTA_GET_DATA_H
#define BEXTA_GET_DATA_H

#include <stddef.h>
#include <stdio.h>

typedef struct bg_buffer {
  char *bytes; /* NUL-terminated for convenience; may hold NUL bytes */
  size_t length;
  size_t capacity;
} bg_buffer;

/* Appends the bytes; 0, or 1 with a message when memory ran out. */
int bg_buffer_add(bg_buffer *buffer, const void *bytes, size_t length);
void bg_buffer_free(bg_buffer *buffer);
/* The whole of the file ("-" is standard input) appended to buffer; 0, or 1
 * with a message naming what reads it. */
int bg_read_file(const char *path, const char *reader, bg_buffer *buffer);

typedef enum bg_data_kind {
  kDataAscii,     /* -d: @FILE with its line breaks removed */
  kDataBinary,    /* --data-binary: @FILE as it is */
  kDataRaw,       /* --data-raw: no @ meaning */
  kDataUrlencode, /* --data-urlencode: [name]=text, name@FILE, @FILE */
  kDataJson       /* --json: as --data-binary, parts joined without '&' */
} bg_data_kind;

typedef struct bg_data {
  bg_buffer body;
  int parts; /* how many data options were given */
  int json;  /* one of them was --json */
  int last_json;
} bg_data;

/* Adds one data option's value, joined to the earlier ones with '&' (two
 * --json parts are joined as they are). 0, or 1 with a message. */
int bg_data_add(bg_data *data, bg_data_kind kind, const char *value);
void bg_data_free(bg_data *data);
/* Appends text %-encoded as curl encodes a form value: letters, digits and
 * "-._~" as they are, every other byte as %XX. */
int bg_urlencode(bg_buffer *out, const char *text, size_t length);

#endif
