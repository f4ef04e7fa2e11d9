/* -T's body source; see upload.h. */
#include "upload.h"

#include <errno.h>
#include <string.h>

#include "platform.h"

int bg_upload_open(bg_upload *upload, const char *path) {
  memset(upload, 0, sizeof *upload);
  upload->path = path;
  upload->length = -1;
  if (strcmp(path, "-") == 0) {
    upload->file = stdin;
    bg_binary_input();
    return 0;
  }
  upload->file = fopen(path, "rb");
  if (!upload->file) {
    fprintf(stderr, "bexta-get: cannot read the upload %s: %s\n", path, strerror(errno));
    return 1;
  }
  upload->length = bg_file_length(upload->file);
  return 0;
}

void bg_upload_close(bg_upload *upload) {
  if (upload->file && upload->file != stdin) fclose(upload->file);
  upload->file = NULL;
}

int32_t BEXTA_CALL bg_upload_source(void *user, char *buffer, int32_t room) {
  bg_upload *upload = user;
  /* A resend (a redirect keeping the body, an authentication challenge)
   * starts again from the first byte; a stream cannot. */
  if (!buffer) return upload->length >= 0 && bg_file_rewind(upload->file) ? 0 : -1;
  size_t count = fread(buffer, 1, (size_t)room, upload->file);
  if (count == 0 && ferror(upload->file)) {
    upload->failed = 1;
    return -1;
  }
  return (int32_t)count;
}
