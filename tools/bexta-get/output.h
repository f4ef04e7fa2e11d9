/* Where the body goes: standard output or a file that is opened only when
 * there is something to write, with every write, flush and close checked. */
#ifndef BEXTA_GET_OUTPUT_H
#define BEXTA_GET_OUTPUT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

typedef struct bg_output {
  const char *path; /* null: standard output */
  FILE *file;       /* null until the first write */
  int failed;       /* a write failed and was reported */
  int append;       /* the file is continued, not rewritten (-C -) */
} bg_output;

void bg_output_init(bg_output *out, const char *path);
/* Writes the bytes (opening the file on the first write): 1, or 0 when the
 * output failed; the failure is reported once, and not at all for a pipe
 * whose reader has gone. */
int bg_output_write(bg_output *out, const void *bytes, size_t length);
/* Ends a complete download: creates the file of an empty body, then flushes
 * and closes. 1, or 0 when that failed (reported). */
int bg_output_finish(bg_output *out);
/* Ends a failed download, keeping whatever was written. */
void bg_output_abandon(bg_output *out);

#endif
