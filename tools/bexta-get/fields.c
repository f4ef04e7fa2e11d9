/* Form fields read from a file for -d @FILE. */
#include "fields.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The whole file as a NUL-terminated block, or null with a message. */
static char *read_file(const char *path) {
  FILE *file = fopen(path, "rb");
  if (!file) {
    fprintf(stderr, "bexta-get: cannot read form fields from %s: %s\n", path, strerror(errno));
    return NULL;
  }
  size_t size = 0, capacity = 4096;
  char *text = malloc(capacity);
  while (text) {
    size += fread(text + size, 1, capacity - size - 1, file);
    if (size < capacity - 1) break;
    capacity *= 2;
    char *grown = realloc(text, capacity);
    if (!grown) free(text);
    text = grown;
  }
  int failed = ferror(file);
  fclose(file);
  if (!text || failed) {
    fprintf(stderr, "bexta-get: cannot read form fields from %s\n", path);
    free(text);
    return NULL;
  }
  text[size] = '\0';
  return text;
}

int bg_load_fields(const char *path, bg_list *fields, bg_list *loaded) {
  char *text = read_file(path);
  if (!text) return 1;
  if (bg_list_add(loaded, text)) {
    free(text);
    return 1;
  }
  for (char *line = text; *line;) {
    char *end = line + strcspn(line, "\n");
    char *next = *end ? end + 1 : end;
    if (end > line && end[-1] == '\r') --end;
    *end = '\0';
    if (line[strspn(line, " \t")] && bg_list_add(fields, line)) return 1;
    line = next;
  }
  return 0;
}
