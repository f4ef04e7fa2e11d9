/* -T: the request body streamed from a file, or from standard input, as a
 * body source of the library. */
#ifndef BEXTA_GET_UPLOAD_H
#define BEXTA_GET_UPLOAD_H

#include <stdint.h>
#include <stdio.h>

#include "bexta.h"

typedef struct bg_upload {
  const char *path; /* "-": standard input */
  FILE *file;
  int64_t length; /* -1: not known (standard input, a pipe): sent chunked */
  int failed;     /* a read failed */
} bg_upload;

/* Opens the file and measures it; 0, or 1 with a message. */
int bg_upload_open(bg_upload *upload, const char *path);
void bg_upload_close(bg_upload *upload);
/* The body source: the next bytes of the file; with no buffer, back to the
 * first byte when the file can seek. */
int32_t BEXTA_CALL bg_upload_source(void *user, char *buffer, int32_t room);

#endif
