// The HTTP exchange engine: request composition, transport, response heads,
// chunked bodies and the exchange driver.
#pragma once

#include <cstdint>

#include "bexta.h"
#include "request/request.h"

constexpr uint32_t kHeadStep = 6144;
constexpr uint32_t kChunkStep = 6144;
constexpr uint32_t kBodyStep = 6144;
constexpr int kRepeatLimit = 20;

// Internal exchange codes beside the public ones.
constexpr bexta_status kRepeatDigest = 3;
constexpr bexta_status kRepeatRedirect = 5;

// Composition (the text is a "REQUEST" block owned by the caller).
char *compose_request(bexta_ctx *ctx, bexta_request *req);
uint16_t format_decimal(uint32_t value, char out[11]);

// Transport.
int connect_server(bexta_ctx *ctx, bexta_request *req);
int send_request(bexta_ctx *ctx, bexta_request *req);
int32_t receive_bytes(bexta_ctx *ctx, bexta_request *req, char *dest, uint32_t count);
// Like receive_bytes, but returns as soon as any bytes are there: the pending
// bytes alone when there are some, else one read of the socket (0: closed).
int32_t receive_available(bexta_ctx *ctx, bexta_request *req, char *dest, uint32_t count);
void close_connection(bexta_request *req);

// Response head.
int read_response_head(bexta_ctx *ctx, bexta_request *req);
int parse_response_head(bexta_ctx *ctx, bexta_request *req, char *head, char *end);
int parse_status_line(bexta_ctx *ctx, bexta_request *req, const char *line);

// Chunked bodies.
int decode_chunked_body(bexta_ctx *ctx, bexta_request *req);

// The exchange driver.
bexta_status run_exchange(bexta_ctx *ctx, bexta_request *req, char **body_out,
                          int32_t *length_out, int32_t piece_size);
bexta_status continue_exchange(bexta_ctx *ctx, bexta_request *req, char **body_out,
                               int32_t *length_out, int32_t piece_size);
bexta_status read_response(bexta_ctx *ctx, bexta_request *req, char **body_out,
                           int32_t *length_out, int32_t piece_size);
bexta_status apply_status(bexta_ctx *ctx, bexta_request *req);
