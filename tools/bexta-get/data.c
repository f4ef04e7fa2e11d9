/* The request body of the data options; see data.h. */
#include "data.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

/* The first is the smallest block a buffer allocates, from which it grows by doubling; the second
   is how much one fread asks for. */
enum { kFirstCapacity = 256, kReadStep = 65536 };

/* Keeps one byte beyond the length for the terminator, so 250 bytes plus 10 need 261 and capacity
   goes from 256 to 512. When realloc fails, the old block and the fields stay as they were, and
   the caller still has to free the buffer. */
int bg_buffer_add(bg_buffer *buffer, const void *bytes, size_t length) {
  if (buffer->length + length + 1 > buffer->capacity) {
    size_t capacity = buffer->capacity ? buffer->capacity : kFirstCapacity;
    while (capacity < buffer->length + length + 1) capacity *= 2;
    char *grown = realloc(buffer->bytes, capacity);
    if (!grown) {
      fprintf(stderr, "bexta-get: out of memory\n");
      return 1;
    }
    buffer->bytes = grown;
    buffer->capacity = capacity;
  }
  if (length) memcpy(buffer->bytes + buffer->length, bytes, length);
  buffer->length += length;
  buffer->bytes[buffer->length] = '\0';
  return 0;
}

/* Leaves the buffer zeroed, which is also its valid empty state, so it can be filled or freed
   again. */
void bg_buffer_free(bg_buffer *buffer) {
  free(buffer->bytes);
  memset(buffer, 0, sizeof *buffer);
}

int bg_read_file(const char *path, const char *reader, bg_buffer *buffer) {
  int from_stdin = strcmp(path, "-") == 0;
  FILE *file = from_stdin ? stdin : fopen(path, "rb");
  if (!file) {
    fprintf(stderr, "bexta-get: cannot read %s from %s: %s\n", reader, path, strerror(errno));
    return 1;
  }
  char step[kReadStep];
  size_t n;
  /* Adding nothing still allocates and terminates, so an empty file gives an empty string, not a
     null pointer. */
  int failed = bg_buffer_add(buffer, "", 0);
  while (!failed && (n = fread(step, 1, sizeof step, file)) > 0)
    failed = bg_buffer_add(buffer, step, n);
  if (!failed && ferror(file)) {
    fprintf(stderr, "bexta-get: cannot read %s from %s: %s\n", reader, path, strerror(errno));
    failed = 1;
  }
  /* Standard input was not opened here, so it is left open. */
  if (!from_stdin) fclose(file);
  return failed;
}

int bg_urlencode(bg_buffer *out, const char *text, size_t length) {
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = (unsigned char)text[i];
    int plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                strchr("-._~", c) != NULL;
    /* High half first: '/' is 0x2F and becomes %2F. */
    char escaped[3] = {'%', kHex[c >> 4], kHex[c & 15]};
    if (plain ? bg_buffer_add(out, &text[i], 1) : bg_buffer_add(out, escaped, 3)) return 1;
  }
  return 0;
}

/* -d @FILE: the file without its carriage returns and line feeds. */
static int add_ascii_file(bg_buffer *out, const char *path) {
  bg_buffer file = {0};
  int failed = bg_read_file(path, "data", &file);
  for (size_t i = 0; !failed && i < file.length; ++i)
    if (file.bytes[i] != '\r' && file.bytes[i] != '\n')
      failed = bg_buffer_add(out, &file.bytes[i], 1);
  bg_buffer_free(&file);
  return failed;
}

/* --data-urlencode: "text" and "=text" encode the text, "name=text" keeps
 * the name, "@FILE" and "name@FILE" encode the file (an '=' anywhere wins
 * over an '@'). */
static int add_urlencoded(bg_buffer *out, const char *value) {
  /* The '=' is looked for first, so "a@b=c" keeps "a@b" as the name and encodes "c". */
  const char *split = strchr(value, '=');
  if (!split) split = strchr(value, '@');
  if (!split) return bg_urlencode(out, value, strlen(value));
  /* A split at the very start means there is no name, and then no '=' is written either. */
  if (split > value &&
      (bg_buffer_add(out, value, (size_t)(split - value)) || bg_buffer_add(out, "=", 1)))
    return 1;
  if (*split == '=') return bg_urlencode(out, split + 1, strlen(split + 1));
  bg_buffer file = {0};
  int failed = bg_read_file(split + 1, "data", &file) || bg_urlencode(out, file.bytes, file.length);
  bg_buffer_free(&file);
  return failed;
}

int bg_data_add(bg_data *data, bg_data_kind kind, const char *value) {
  bg_buffer *out = &data->body;
  int json = kind == kDataJson;
  /* The first part gets no separator. After that only JSON following JSON goes without one; JSON
     after a -d value still gets the '&'. */
  if (data->parts++ && !(json && data->last_json) && bg_buffer_add(out, "&", 1)) return 1;
  data->json |= json;
  data->last_json = json;
  switch (kind) {
    case kDataAscii:
      if (value[0] == '@') return add_ascii_file(out, value + 1);
      break;
    case kDataBinary:
    case kDataJson:
      if (value[0] == '@') return bg_read_file(value + 1, "data", out);
      break;
    case kDataUrlencode:
      return add_urlencoded(out, value);
    case kDataRaw:
      break;
  }
  /* Reached by raw values, whatever they begin with, and by the other kinds when there is no
     leading '@'. */
  return bg_buffer_add(out, value, strlen(value));
}

/* Also resets the part count, so a reused body starts without a '&'. */
void bg_data_free(bg_data *data) {
  bg_buffer_free(&data->body);
  memset(data, 0, sizeof *data);
}
