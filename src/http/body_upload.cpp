// Sending one request: its text, then the host's body as it comes (bytes too
// long for the text in sends of their own, a source through one buffer, with
// its Content-Length or in chunks), stopping once the server has answered
// before the whole body went; and the source's start-over before a resend.
#include <cstring>

#include "bexut.h"
#include "context/context.h"
#include "http/http.h"
#include "runtime/last_error.h"

namespace {

// A chunk's size line: up to 16 hexadecimal digits and its CR LF.
constexpr size_t kChunkLineRoom = 16 + kCrlfLength;
constexpr char kLastChunk[] = "0\r\n\r\n";
constexpr size_t kLastChunkLength = sizeof kLastChunk - 1;
constexpr char kHexDigits[] = "0123456789abcdef";
constexpr int kHexBits = 4;

// How sending a part of the request went.
enum class part_sent : uint8_t { kSent, kAnswered, kFailed };

// The server has something to say (an answer, or the close) while the body
// is still going.
bool answer_waiting(const bexta_request *req) {
  return req->conn.sock != 0 && plat_readable(req->conn.sock);
}

// A send that failed on an answer that came meanwhile is that answer.
part_sent failed_or_answered(const bexta_request *req) {
  return answer_waiting(req) ? part_sent::kAnswered : part_sent::kFailed;
}

// On a plain connection each send waits for the socket to take bytes or for
// the server to answer: a server that answers and stops reading is heard
// rather than waited on.
part_sent send_plain_body_part(bexta_ctx *ctx, bexta_request *req, const char *data,
                               size_t length) {
  while (length > 0) {
    int32_t ready = plat_wait_writable_or_readable(req->conn.sock, io_timeout_of(ctx));
    if (ready == kPlatReadable) return part_sent::kAnswered;
    if (ready != kPlatWritable) {
      // The server may yet read what is stuck in the socket: a time-out
      // ends the connection.
      if (ready == kPlatTimedOut) close_connection(req);
      return fail_with(ctx, ready == kPlatTimedOut ? BEXTA_E_TIMEOUT : BEXTA_E_SEND,
                       part_sent::kFailed);
    }
    size_t step = length < kUploadStep ? length : kUploadStep;
    int32_t n = connection_send(ctx, req, data, static_cast<int32_t>(step));
    if (n <= 0) {
      if (n == kPlatTimedOut) close_connection(req);
      return failed_or_answered(req);
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return part_sent::kSent;
}

// Sends a part that follows the head, unless the server has answered. A TLS
// session may hold records of its own (tickets) that are no answer, so there
// only a failed send shows one.
part_sent send_body_part(bexta_ctx *ctx, bexta_request *req, const char *data, size_t length) {
  if (!req->conn.tls) return send_plain_body_part(ctx, req, data, length);
  if (connection_send_all(ctx, req, data, length)) return part_sent::kSent;
  return failed_or_answered(req);
}

// The first part carries the head: the server has nothing to answer yet.
part_sent send_part(bexta_ctx *ctx, bexta_request *req, const char *data, size_t length,
                    bool after_head) {
  if (after_head) return send_body_part(ctx, req, data, length);
  return connection_send_all(ctx, req, data, length) ? part_sent::kSent : part_sent::kFailed;
}

// The result of send_request for the way the body ended: the server's early
// answer is read as any answer is, but the connection it came on carries a
// body cut short.
int body_end(bexta_ctx *ctx, bexta_request *req, part_sent sent) {
  if (sent == part_sent::kFailed) return 0;
  if (sent == part_sent::kAnswered) {
    req->conn.body_cut = 1;
    set_last_error(ctx, BEXTA_E_NONE);
  }
  return 1;
}

// A source that aborted, broke its promise, or cannot start over: the body
// on the connection is cut short, so the connection goes.
int source_failed(bexta_ctx *ctx, bexta_request *req) {
  close_connection(req);
  return fail_with(ctx, BEXTA_E_BODY_SOURCE, 0);
}

// Asks the source for at most room bytes: their count, 0 at its end, or -1
// when it aborted or said it wrote more than there was room for.
int32_t ask_source(request_body *body, char *at, size_t room) {
  body->source_used = 1;
  int32_t n = body->source(body->user, at, static_cast<int32_t>(room));
  return n < 0 || static_cast<size_t>(n) > room ? -1 : n;
}

size_t write_hex(uint64_t value, char *out) {
  char digits[16];
  size_t n = 0;
  do {
    digits[n++] = kHexDigits[value & 0xf];
    value >>= kHexBits;
  } while (value != 0);
  for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

// The buffer a source's bytes go through, with the head in front of the
// first of them so that a short request goes in one send.
struct upload_buffer {
  char *data;
  size_t used;
};

// A source of known length: each answer is sent as it comes, the last one
// only once the source has said it has no more.
int send_counted(bexta_ctx *ctx, bexta_request *req, upload_buffer *buf, size_t step) {
  request_body *body = &req->body;
  auto remaining = static_cast<uint64_t>(body->length);
  bool head_sent = false;
  for (;;) {
    size_t room = remaining < step ? static_cast<size_t>(remaining) : step;
    bool probing = room == 0;
    // The source must end where its length does: one byte of room shows
    // whether it would give more.
    int32_t n = ask_source(body, buf->data + buf->used, probing ? 1 : room);
    if (n < 0 || (probing && n > 0) || (!probing && n == 0)) return source_failed(ctx, req);
    buf->used += static_cast<size_t>(n);
    remaining -= static_cast<uint64_t>(n);
    if (remaining > 0 || probing) {
      part_sent sent = send_part(ctx, req, buf->data, buf->used, head_sent);
      if (sent != part_sent::kSent || probing) return body_end(ctx, req, sent);
      head_sent = true;
      buf->used = 0;
    }
  }
}

// A source of unknown length: each answer goes as one chunk, and its end as
// the last chunk.
int send_chunked(bexta_ctx *ctx, bexta_request *req, upload_buffer *buf) {
  request_body *body = &req->body;
  bool head_sent = false;
  for (;;) {
    char *at = buf->data + buf->used + kChunkLineRoom;
    int32_t n = ask_source(body, at, kUploadStep);
    if (n < 0) return source_failed(ctx, req);
    if (n == 0) {
      std::memcpy(buf->data + buf->used, kLastChunk, kLastChunkLength);
      buf->used += kLastChunkLength;
    } else {
      char line[kChunkLineRoom];
      size_t digits = write_hex(static_cast<uint64_t>(n), line);
      std::memcpy(line + digits, "\r\n", kCrlfLength);
      size_t line_length = digits + kCrlfLength;
      std::memmove(buf->data + buf->used + line_length, at, static_cast<size_t>(n));
      std::memcpy(buf->data + buf->used, line, line_length);
      buf->used += line_length + static_cast<size_t>(n);
      std::memcpy(buf->data + buf->used, "\r\n", kCrlfLength);
      buf->used += kCrlfLength;
    }
    part_sent sent = send_part(ctx, req, buf->data, buf->used, head_sent);
    if (sent != part_sent::kSent || n == 0) return body_end(ctx, req, sent);
    head_sent = true;
    buf->used = 0;
  }
}

// The head, then the source's bytes through one buffer of the head and a
// send's worth of body.
int send_from_source(bexta_ctx *ctx, bexta_request *req, const char *head, size_t head_length) {
  bool chunked = req->body.length == kBodyChunked;
  size_t step = kUploadStep;
  if (!chunked && static_cast<uint64_t>(req->body.length) < step)
    step = static_cast<size_t>(req->body.length);
  size_t framing = chunked ? kChunkLineRoom + kCrlfLength + kLastChunkLength : 1;
  heap_owned<char> block(ctx->rtctx,
                         static_cast<char *>(heap_alloc(ctx->rtctx, head_length + step + framing)));
  if (!block) return 0;
  upload_buffer buf{block.get(), head_length};
  std::memcpy(buf.data, head, head_length);
  return chunked ? send_chunked(ctx, req, &buf) : send_counted(ctx, req, &buf, step);
}

// Bytes too long for the request text follow it, a send's worth at a time.
int send_long_bytes(bexta_ctx *ctx, bexta_request *req) {
  const char *at = req->body.bytes;
  auto left = static_cast<size_t>(req->body.length);
  while (left > 0) {
    size_t n = left < kUploadStep ? left : kUploadStep;
    part_sent sent = send_body_part(ctx, req, at, n);
    if (sent != part_sent::kSent) return body_end(ctx, req, sent);
    at += n;
    left -= n;
  }
  return 1;
}

// The URL the request goes to, as the host reads it back: without its
// fragment, which is never sent. False when the copy cannot be had.
bool note_sent_url(bexta_ctx *ctx, bexta_request *req) {
  const char *url = req->settings.url;
  const char *mark = std::strchr(url, '#');
  char *copy =
      copy_span(ctx->rtctx, url, mark ? static_cast<size_t>(mark - url) : std::strlen(url));
  if (!copy) return false;
  release_owned(ctx->rtctx, &req->outcome.url);
  req->outcome.url = copy;
  return true;
}

}  // namespace

bool restart_body(bexta_ctx *ctx, bexta_request *req) {
  request_body *body = &req->body;
  if (body->kind != kBodySource || !body->source_used || !sends_host_body(req)) return true;
  if (body->source(body->user, nullptr, 0) != 0) return fail_with(ctx, BEXTA_E_BODY_SOURCE, false);
  body->source_used = 0;
  return true;
}

int send_request(bexta_ctx *ctx, bexta_request *req) {
  req->conn.body_cut = 0;
  if (!note_sent_url(ctx, req)) return 0;
  if (!restart_body(ctx, req)) return 0;
  size_t length = 0;
  heap_owned<char> text(ctx->rtctx, compose_request(ctx, req, &length));
  if (!text) return 0;
  if (sends_host_body(req) && req->body.kind == kBodySource)
    return send_from_source(ctx, req, text.get(), length);
  if (!connection_send_all(ctx, req, text.get(), length)) return 0;
  if (sends_host_body(req) && !body_in_head_text(req)) return send_long_bytes(ctx, req);
  return 1;
}
