/* Where the body goes; see output.h. */
#include "output.h"

#include <errno.h>
#include <string.h>

#include "platform.h"

/* Sends a body to standard output or a file, opening the target only when needed, so a download
   that fails before its first byte leaves an existing file untouched. Writes open the stream on
   demand, and finish or abandon flushes it and closes a file. The failed flag is sticky: after the
   first error, later writes return 0 without touching the stream. */
void bg_output_init(bg_output *out, const char *path) {
  memset(out, 0, sizeof *out);
  out->path = path;
}

/* "standard output" or the file's name, for messages. */
static const char *output_name(const bg_output *out) {
  return out->path ? out->path : "standard output";
}

static int fail(bg_output *out, const char *doing, int error) {
  if (!out->failed && !bg_broken_pipe(error))
    fprintf(stderr, "bexta-get: cannot %s %s: %s\n", doing, output_name(out), strerror(error));
  out->failed = 1;
  return 0;
}

static int open_output(bg_output *out) {
  if (out->file) return 1;
  if (!out->path) {
    out->file = stdout;
    return 1;
  }
  out->file = fopen(out->path, out->append ? "ab" : "wb");
  return out->file ? 1 : fail(out, "open", errno);
}

int bg_output_write(bg_output *out, const void *bytes, size_t length) {
  if (out->failed) return 0;
  if (length == 0) return 1;
  if (!open_output(out)) return 0;
  errno = 0;
  if (fwrite(bytes, 1, length, out->file) != length) return fail(out, "write to", errno);
  return 1;
}

/* Flushes (and for a file closes) the output; 1, or 0 when that failed. */
static int close_output(bg_output *out) {
  if (!out->file) return 1;
  FILE *file = out->file;
  /* Cleared before closing, so a second close finds nothing to do. A write after this point would
     open the path again, and "wb" would empty the file. */
  out->file = NULL;
  errno = 0;
  int flushed = fflush(file) == 0 && !ferror(file);
  int error = errno;
  /* A stream error left by an earlier write can come with errno still 0; EIO then gives the
     message a cause. Standard output stays open. */
  if (file == stdout) return flushed ? 1 : fail(out, "write to", error ? error : EIO);
  errno = 0;
  int closed = fclose(file) == 0;
  if (!error) error = errno;
  return flushed && closed ? 1 : fail(out, "write to", error ? error : EIO);
}

int bg_output_finish(bg_output *out) {
  if (out->failed) {
    bg_output_abandon(out);
    return 0;
  }
  return open_output(out) && close_output(out);
}

void bg_output_abandon(bg_output *out) {
  int failed = out->failed;
  out->failed = 1; /* whatever the close says, the failure is already told */
  close_output(out);
  out->failed = failed;
}
