// The HTTP exchange engine: request composition, transport, response heads,
// chunked bodies and the exchange driver.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bexta.h"
#include "request/request.h"

constexpr uint32_t kHeadStep = 6144;
constexpr uint32_t kChunkStep = 6144;
constexpr uint32_t kBodyStep = 6144;
constexpr int kRepeatLimit = 20;

// The exchange codes the exports hand out, and the internal repeat codes
// beside them.
constexpr bexta_status kExchangeFailed = BEXTA_FAILED;
constexpr bexta_status kExchangeComplete = BEXTA_COMPLETE;
constexpr bexta_status kExchangeMoreData = BEXTA_MORE_DATA;
constexpr bexta_status kExchangeAuthRequired = BEXTA_AUTH_REQUIRED;
constexpr bexta_status kRepeatDigest = 3;
constexpr bexta_status kRepeatRedirect = 5;

constexpr char kContentLengthHeader[] = "Content-Length";
// A line of a head, a chunk size line and a chunk's data each end in CR LF.
constexpr uint32_t kCrlfLength = 2;

// Composition (the text is a "REQUEST" block owned by the caller).
char *compose_request(bexta_ctx *ctx, bexta_request *req);
// The ten digits a 32-bit count may need, and a NUL.
constexpr size_t kDecimalTextSize = 11;
uint16_t format_decimal(uint32_t value, char out[kDecimalTextSize]);
// Credentials follow their origin: they go only to the scheme, host and port they
// were given for, not to wherever a redirect leads.
bool at_credentials_origin(const bexta_request *req);

// Transport.
int connect_server(bexta_ctx *ctx, bexta_request *req);
int send_request(bexta_ctx *ctx, bexta_request *req);
int32_t receive_bytes(bexta_ctx *ctx, bexta_request *req, char *dest, uint32_t count);
// Like receive_bytes, but returns as soon as any bytes are there: the pending
// bytes alone when there are some, else one read of the socket (0: closed).
int32_t receive_available(bexta_ctx *ctx, bexta_request *req, char *dest, uint32_t count);
void close_connection(bexta_request *req);

// Secure connections. Sends CONNECT for the request's host and port over the
// connection to the proxy and reads the reply head, and nothing behind it:
// 1 when the proxy opened the tunnel; the request's status is the proxy's.
int open_tunnel(bexta_ctx *ctx, bexta_request *req);
// Runs the TLS handshake over the connection for the request's host: 1 when
// the server's certificate verified, and the request then reads and writes
// through the session.
int start_tls(bexta_ctx *ctx, bexta_request *req);
// Ends the request's TLS session, if any; the socket stays open.
void end_tls(bexta_request *req);
// One send or receive over the request's connection, plain or TLS, waiting
// no longer than the context's I/O time-out: bytes moved, 0 (receive) once
// the peer has ended the stream; on failure the reason is recorded and the
// result is -1 (kPlatTimedOut for a send that timed out).
int32_t connection_send(bexta_ctx *ctx, bexta_request *req, const char *data, int32_t length);
int32_t connection_recv(bexta_ctx *ctx, bexta_request *req, char *data, int32_t length);

// Response head.
int read_response_head(bexta_ctx *ctx, bexta_request *req);
int parse_response_head(bexta_ctx *ctx, bexta_request *req, char *head, char *end);
int parse_status_line(bexta_ctx *ctx, bexta_request *req, const char *line);

// Chunked bodies.
int decode_chunked_body(bexta_ctx *ctx, bexta_request *req);
// Decodes a collected chunk stream (no socket involved): the body becomes the
// pending bytes, the trailer fields and a computed "Content-Length" join
// resp_headers. 1, or 0 when the bytes do not decode.
int decode_chunks(bexta_ctx *ctx, bexta_request *req, const char *raw, uint32_t count);
// Follows a chunk stream's framing while it is collected, each byte looked at
// once, to tell when the bytes still to come can no longer change what
// decode_chunks makes of it (the last chunk and its trailer are in, or the
// stream has already failed). Start from a zeroed record.
struct chunk_scan {
  uint32_t line;      // start of the size or trailer line looked at
  uint32_t search;    // where the search for that line's CR LF goes on
  uint64_t data_end;  // behind the current chunk's data and its CR LF
  uint8_t state;
};
bool chunk_scan_feed(chunk_scan *scan, const char *raw, uint32_t count);

// The exchange driver.
bexta_status run_exchange(bexta_ctx *ctx, bexta_request *req, char **body_out, int32_t *length_out,
                          int32_t piece_size);
bexta_status continue_exchange(bexta_ctx *ctx, bexta_request *req, char **body_out,
                               int32_t *length_out, int32_t piece_size);
// Forgets the last response: its pending bytes, headers and length, and
// that its body went on.
void discard_response(bexta_ctx *ctx, bexta_request *req);
bexta_status read_response(bexta_ctx *ctx, bexta_request *req, char **body_out, int32_t *length_out,
                           int32_t piece_size);
bexta_status apply_status(bexta_ctx *ctx, bexta_request *req);
