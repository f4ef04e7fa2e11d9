// The HTTP exchange engine: request composition, transport, response heads,
// chunked bodies and the exchange driver.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bexta.h"
#include "bexut.h"
#include "context/context.h"
#include "request/request.h"

constexpr uint32_t kHeadStep = 6144;
constexpr uint32_t kBodyStep = 6144;
constexpr int kRepeatLimit = 20;
// The first buffer of a piece larger than this, when the piece's length is
// not known before it is read (chunked, decoded), grows from this size.
constexpr uint32_t kPieceStart = uint32_t{1} << 20;
// A whole body is handed out with a 32-bit length.
constexpr uint32_t kWholeBodyLimit = INT32_MAX;
// A head or body buffer that is full grows by half again, and at least by a
// step: a block of n bytes is moved O(log n) times at most, and a platform
// realloc often grows it where it is.
constexpr uint32_t buffer_capacity_after(uint32_t capacity, uint32_t step) {
  return capacity + (capacity / 2 > step ? capacity / 2 : step);
}

// The result of a step whose allocation failed, beside its 1 and 0: the
// export fails, and nothing more is done (no byte sent, nothing stored, the
// connection left as it is).
constexpr int kNoMemory = -1;

// What a response head makes the exchange driver do next (interim heads are
// skipped before a decision is made).
enum class head_decision : uint8_t {
  kFail,             // the exchange fails; its reason is recorded
  kNoMemory,         // an allocation failed: the export fails, nothing more is done
  kDeliver,          // the final response's body follows
  kAuthRequired,     // a 401 that is not answered: the caller sees it
  kRedirect,         // the request has taken the target's URL: send it again
  kAnswerChallenge,  // an answer to a challenge is due: send again
};

constexpr char kContentLengthHeader[] = "Content-Length";

// How a body read ended; the driver turns it into the export's code.
enum class body_result : uint8_t {
  kFailed,    // the reason is recorded; the exchange ends
  kComplete,  // the body, or its last piece
  kMoreData,  // a full piece: the connection stays open for the next
  kNoMemory,  // an allocation failed: the export fails, nothing more is done
};

// The longest text a builder here makes: sends and the formatter count in
// int32_t (the heap refuses a block this large before it is reached).
constexpr size_t kTextLimit = INT32_MAX - 1;

// The most bytes of the host's body that one send carries, and so the size
// of the buffer a streamed body goes through.
constexpr size_t kUploadStep = size_t{64} << 10;

// Composition: the request text, owned by the caller, with its length in
// *length when asked (a body in it may hold zero bytes); null when an
// allocation failed.
char *compose_request(bexta_ctx *ctx, bexta_request *req, size_t *length = nullptr);
// Whether the host's body (bytes or source) goes with the current request:
// not once a redirect has made it a GET.
bool sends_host_body(const bexta_request *req);
// Whether the request text holds the host's bytes behind its head: a body
// of bytes no longer than a send; a longer one follows the text.
bool body_in_head_text(const bexta_request *req);
// The request target as the request line carries it (the GET form's pairs
// included), a heap text owned by the caller; null when it cannot be had.
char *request_target(bexta_ctx *ctx, bexta_request *req);
// Credentials follow their origin: they go only to the scheme, host and port they
// were given for, not to wherever a redirect leads.
bool at_credentials_origin(const bexta_request *req);
// The Authorization value the request carries now, a heap text at *value
// (null when it carries none): Basic, or the Digest answer due. False when
// a block could not be had.
bool authorization_for(bexta_ctx *ctx, bexta_request *req, char **value);
// The Proxy-Authorization value of a plain request through a proxy whose
// text named credentials (Basic, or the Digest answer due), as above.
bool proxy_authorization_for(bexta_ctx *ctx, bexta_request *req, char **value);
// The same for the CONNECT to authority (host:port) that opens a tunnel.
bool connect_authorization_for(bexta_ctx *ctx, bexta_request *req, const char *authority,
                               char **value);

// Whether the host's request headers may go on the wire as they are: every
// name a token, no value holding a control byte but tab, and no
// Content-Length or Transfer-Encoding (the library frames every body it
// sends). A null array holds nothing to refuse.
bool host_headers_sendable(bexen_entryarr *headers);

// Transport (transport.cpp): connecting to the server or the proxy, reading
// response bytes, pending ones first; sending a request (body_upload.cpp).
int connect_server(bexta_ctx *ctx, bexta_request *req);
// Notes where the request's connection goes (BEXTA_INFO_PEER), as
// connect_server does: for a connection taken from the pool. False when the
// block cannot be had.
bool note_connection_peer(bexta_ctx *ctx, bexta_request *req);
// Notes the address the request's connection was made to
// (BEXTA_INFO_PEER_ADDRESS), as connect_addresses does when it connects.
void note_peer_address(bexta_request *req);
// Connects a new socket to the first of the addresses that takes it, each
// given the whole connect time-out: 1 with the socket in the request, or 0
// with the most telling reason of the failures (a time-out over a refusal).
int connect_addresses(bexta_ctx *ctx, bexta_request *req, const plat_address_list &addresses,
                      uint16_t port);
// Sends the request: its text, then the host's body, if any, as it comes.
// 1 when sent, or when the server answered before the whole body was sent
// (conn.body_cut is then set: that connection must not be used again); 0
// with the reason recorded. A source that has given bytes before is first
// asked to start over (restart_body), so every resend calls this again.
int send_request(bexta_ctx *ctx, bexta_request *req);
// Before the host's source is read again: true when it has not been read
// yet or has started over, false (BEXTA_E_BODY_SOURCE) when it cannot.
bool restart_body(bexta_ctx *ctx, bexta_request *req);
int32_t receive_bytes(bexta_ctx *ctx, bexta_request *req, char *dest, uint32_t count);
// Like receive_bytes, but returns as soon as any bytes are there: the pending
// bytes alone when there are some, else one read of the socket (0: closed).
int32_t receive_available(bexta_ctx *ctx, bexta_request *req, char *dest, uint32_t count);
// Puts bytes read too early back in front of the pending ones (one block of
// exactly their size): the next receive hands them out first. False when
// the block cannot be had; the pending bytes are then as they were.
bool put_back_pending(bexta_ctx *ctx, bexta_request *req, const char *bytes, uint32_t count);

// Kept-alive connections (connection_reuse.cpp). Opens the request's
// connection: an idle one of its route from the context's pool when
// connections are kept and fresh is false, else a new one (connect_server).
int open_connection(bexta_ctx *ctx, bexta_request *req, bool fresh);
// The exchange is over and its body read: the connection goes back to the
// pool when it may serve another request of its route, else it closes.
void finish_connection(bexta_ctx *ctx, bexta_request *req);
// What the connection is fit for before a status is applied: a redirect
// changes the route and drops the response's headers and pending bytes.
struct reuse_note {
  bool noted;        // kept-alive, the server keeps it, the route known
  uint32_t pending;  // bytes that came behind the head
  char route[kRouteRoom];
};
void note_for_repeat(const bexta_ctx *ctx, const bexta_request *req, reuse_note *note);
// The request is sent again (a redirect, a Digest answer): the rest of a
// short body of known length is read and dropped, and the connection goes
// back to the pool under the route it served; otherwise it closes.
void keep_for_repeat(bexta_ctx *ctx, bexta_request *req, const reuse_note &note);

// The tunnel (tunnel.cpp). Sends CONNECT for the request's host and port over
// the connection to the proxy and reads the reply head, and nothing behind
// it: 1 when the proxy opened the tunnel, 0 (the reason recorded),
// kNoMemory, or kTunnelAnswerDue when the proxy's challenge is to be
// answered on a new connection; the request's status and headers are the
// proxy's.
constexpr int kTunnelAnswerDue = 2;
int open_tunnel(bexta_ctx *ctx, bexta_request *req);

// The connection (connection.cpp). One socket call moves at most kMaxIo
// bytes: the seam counts in int32_t.
constexpr uint32_t kMaxIo = 0x7fffffff;
constexpr int32_t io_size(size_t count) {
  return static_cast<int32_t>(count < kMaxIo ? count : kMaxIo);
}
// Runs the TLS handshake over the connection for the request's host: 1 when
// the server's certificate verified, and the request then reads and writes
// through the session.
int start_tls(bexta_ctx *ctx, bexta_request *req);
// One send or receive over the request's connection, plain or TLS, waiting
// no longer than the context's I/O time-out: bytes moved, 0 (receive) once
// the peer has ended the stream; on failure the reason is recorded and the
// result is -1 (kPlatTimedOut for a send that timed out).
int32_t connection_send(bexta_ctx *ctx, bexta_request *req, const char *data, int32_t length);
int32_t connection_recv(bexta_ctx *ctx, bexta_request *req, char *data, int32_t length);
// Waits, no longer than the I/O time-out, until the connection has bytes to
// read (a response just asked for is seldom there at once, and a read that
// finds nothing costs a call more than the wait; without a time-out the
// platform may leave the wait to the read): 1, or -1 with the reason
// recorded.
int32_t connection_wait(bexta_ctx *ctx, bexta_request *req);
// Sends every byte over the request's connection: 1, or 0 with the reason
// recorded (a time-out also closes the connection).
int connection_send_all(bexta_ctx *ctx, bexta_request *req, const char *data, size_t length);

// Response head. A head longer than this fails the exchange rather than
// growing until the heap refuses.
constexpr uint32_t kHeadLimit = uint32_t{1} << 20;
// Reads the next head: 1, 0 with the reason recorded, or kNoMemory.
int read_response_head(bexta_ctx *ctx, bexta_request *req);
// The search for the empty line that ends a head, fed the bytes read so far
// (data[0, used), growing between calls): each call looks only at the bytes
// that arrived since the last, and a zero byte ends the search for good.
// Start from a zeroed record.
struct head_search {
  uint32_t searched;  // bytes before this hold no empty line
  bool zero_seen;
};
// The position of the CR LF CR LF, or -1 while there is none.
int64_t find_head_end(head_search *search, const char *data, uint32_t used);
// The status line into version, status and reason: 1, 0 when it is no HTTP
// status line, or kNoMemory.
int parse_status_line(bexta_ctx *ctx, bexta_request *req, const char *line);
// One header line [line, end) without its CR LF, as heads and chunked
// trailers both have them: the name before the first colon and the value
// behind it, each with leading blanks, tabs and line feeds skipped. False
// when the line has no colon.
struct header_field {
  const char *name;
  size_t name_len;
  const char *value;
  size_t value_len;
};
bool split_header_line(const char *line, const char *end, header_field *field);
// Adds a field to an entry array: refused for a text over the array's limit.
entry_outcome add_header_field(bexen_entryarr *headers, const header_field &field);
// Parses a head cut behind its last line's CR LF: 1, 0 when it is no head
// (or the header array refuses a field), or kNoMemory. length, when given,
// gets the field of the last Content-Length line (letter case ignored, as
// the header lookup finds it), or stays as it is when there is none.
int parse_response_head(bexta_ctx *ctx, bexta_request *req, char *head, char *end,
                        header_field *length = nullptr);

// Chunked bodies, decoded in place as their bytes arrive: each chunk's data
// is moved down over the framing in the same block.
// kChunksNoMemory: a trailer field could not be stored.
enum chunk_result : uint8_t { kChunksNeedMore, kChunksEnded, kChunksBroken, kChunksNoMemory };
// The decoding of a new chunked body starts.
void start_chunked_body(bexta_chunk_state *state);
bool chunked_body_started(const bexta_chunk_state *state);
bool chunked_body_ended(const bexta_chunk_state *state);
// Decodes the raw bytes buf[*in, end): chunk data goes to buf[*out...] (never
// past *in, nor past out_limit), framing is consumed, trailer fields join
// trailers. Stops at the end of the bytes, at a line not yet whole (left at
// *in), at out_limit, at the end of the stream, or at broken framing. A chunk
// that would take the decoded total past total_limit is broken.
chunk_result decode_chunks(bexta_chunk_state *state, bexen_entryarr *trailers, char *buf,
                           uint32_t *out, uint32_t *in, uint32_t end, uint32_t out_limit,
                           uint64_t total_limit);
// The connection closed with the decoder where it is: true, and the stream
// ended, when the last chunk had come (a trailer line cut short is not read).
bool end_chunks_at_close(bexta_chunk_state *state);
// The "Content-Length" entry that a chunked body adds once it has ended.
entry_outcome add_decoded_length(bexen_entryarr *headers, uint64_t length);

// The body buffer and the ends of a read, shared by the readers
// (read_response.cpp).
char *new_body_buffer(bexta_ctx *ctx, bexta_request *req, char **body_out, uint32_t size);
char *grow_body_buffer(bexta_ctx *ctx, bexta_request *req, char **body_out, uint32_t *capacity);
body_result fail_body(bexta_ctx *ctx, bexta_request *req, char **body_out, int32_t *length_out,
                      int32_t reason);
// The chunked stream has ended: its computed length joins the response
// headers, and whatever came behind it is not part of this body.
entry_outcome end_chunked(bexta_ctx *ctx, bexta_request *req);

// Content codings (decoded_body.cpp). With the context's decoding on, the
// body of a final response whose Content-Encoding is gzip, x-gzip or deflate
// is decoded as it is read: false when the reader cannot be had.
bool start_decoding(bexta_ctx *ctx, bexta_request *req);
bool body_decoded(const bexta_request *req);
// The decoded body, whole or one piece of at most piece_size bytes.
body_result read_decoded(bexta_ctx *ctx, bexta_request *req, char **body_out, int32_t *length_out,
                         int32_t piece_size);

// Challenges. What became of one: an answer is due (send again), it is not
// answered (the caller sees it), no challenge could be read, only a Digest
// challenge of an algorithm or qop the library does not answer, or a block
// could not be had.
enum class challenge_outcome : uint8_t {
  kAnswer,
  kNotAnswered,
  kUnreadable,
  kUnsupported,
  kNoMemory
};
// A call begins: each side may renew a stale nonce once in it.
void start_answers(bexta_request *req);
// The 401's challenge, for the handle's credentials.
challenge_outcome answer_server_challenge(bexta_ctx *ctx, bexta_request *req);
// The 407's challenge, for the credentials of the proxy text.
challenge_outcome answer_proxy_challenge(bexta_ctx *ctx, bexta_request *req);

// The exchange driver.
bexta_status run_exchange(bexta_ctx *ctx, bexta_request *req, char **body_out, int32_t *length_out,
                          int32_t piece_size);
bexta_status continue_exchange(bexta_ctx *ctx, bexta_request *req, char **body_out,
                               int32_t *length_out, int32_t piece_size);
// Forgets the last response: its pending bytes, headers and length, and
// that its body went on.
void discard_response(bexta_ctx *ctx, bexta_request *req);
// Reads the next response head and settles what its status asks for; on
// kDeliver the body's bound is known and read_response may follow.
head_decision begin_response(bexta_ctx *ctx, bexta_request *req);
// Reads the body of the response whose head is in: whole, or one piece.
body_result read_response(bexta_ctx *ctx, bexta_request *req, char **body_out, int32_t *length_out,
                          int32_t piece_size);
head_decision apply_status(bexta_ctx *ctx, bexta_request *req);
// The redirects the running call has followed (BEXTA_INFO_REDIRECTS).
void note_redirects(bexta_request *req, uint8_t count);
static_assert(kMostRedirects <= kRepeatLimit, "the redirects of a call are among its repeats");
// Whether the response whose head is in has no body whatever its headers say
// (RFC 9112 section 6.3): a response to HEAD, or a 1xx, 204 or 304.
bool response_is_bodiless(const bexta_request *req);
