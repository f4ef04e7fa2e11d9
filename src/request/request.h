// The request handle record, in the parts that each module owns, and the
// release of each part; the method table, the URL parser and encoder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bexta.h"
#include "entryarr/entryarr.h"
#include "platform/platform.h"
#include "platform/tls.h"
#include "util/address_text.h"

// Where the decoding of a chunked body stands between two reads.
struct bexta_chunk_state {
  uint64_t data_left;  // bytes of the current chunk's data still to come
  uint64_t decoded;    // body bytes decoded so far
  uint32_t scanned;    // bytes of the current line searched for its CR LF
  uint8_t phase;       // 0: no chunked body; the decoder's own phases follow
  uint8_t skip;        // bytes of the CR LF behind a chunk's data still to skip
};

struct inflater;

// A body in a content coding, decoded as it is read: the reader of its
// coding and the body's bytes, chunked framing taken off, waiting for it.
struct bexta_coding_state {
  inflater *reader;  // null: the body is handed out as it arrives
  char *input;
  uint32_t capacity;
  uint32_t pos;  // input[pos, end): body bytes the reader has not taken
  uint32_t end;
  uint32_t framed_end;  // input[end, framed_end): a chunked framing line not yet whole
  uint8_t body_read;    // the last byte of the body has been read
};

// The scheme, host and port that something the caller gave belongs to.
struct request_origin {
  char *host;  // null: no URL has this origin
  int32_t port;
  uint8_t secure;
};

// What the caller asked for: the URL and its parts, the method, the
// caller's headers and form, and the credentials it gave (request module).
struct request_settings {
  char *url;
  char *host;
  char *path;
  int32_t port;
  uint8_t method;
  // A method of the host's own naming (method is then kMethodNamed), or null.
  char *method_name;
  // 1 for an "https" URL: the connection runs TLS, through a tunnel when it
  // goes through the proxy.
  uint8_t secure;
  char mode;
  char *user;
  char *password;
  bexen_entryarr *headers;
  bexen_entryarr *form;
  int32_t post_length;
  // Where the request pointed when the caller set its headers: its
  // Authorization, Cookie, Proxy-Authorization and Host go only there.
  request_origin headers_origin;
};

// Room for a client nonce: 32 hex digits (128 random bits) and a NUL.
constexpr size_t kCnonceSize = 33;

// What a Digest answer needs of the challenge beside realm, nonce, opaque
// and stale: the algorithm (a digest_algorithm), whether the challenge named
// it, whether it offered qop=auth, and the client nonce made for it.
struct digest_terms {
  uint8_t algorithm;
  uint8_t algorithm_named;
  uint8_t qop_auth;
  char cnonce[kCnonceSize];
};

// The challenge being answered and the origin the credentials were given
// for: Authorization goes only there (auth module).
struct request_auth {
  char *realm;
  char *nonce;
  char *opaque;
  char *stale;
  uint8_t state;
  char *host;
  int32_t port;
  uint8_t secure;
  digest_terms terms;
  // 1 once a stale nonce was renewed in the current call: a second stale
  // challenge in the same call is the caller's to see.
  uint8_t renewed;
};

// The proxy's challenge being answered (Proxy-Authenticate), with the same
// meanings as for the server's; the credentials are the proxy's own, from
// the proxy text.
struct request_proxy_auth {
  char *realm;
  char *nonce;
  char *opaque;
  char *stale;
  uint8_t state;
  digest_terms terms;
  uint8_t renewed;
};

// The connection and where the current body stands on it (http module).
struct request_connection {
  plat_socket sock;
  // The TLS session over sock while there is one, else null; it lives in
  // tls_block, which the handle keeps for its next connections.
  plat_tls *tls;
  plat_tls *tls_block;
  uint8_t via_proxy;
  // The server answered before the request's body was all sent: what is
  // left of it never goes, so the connection cannot carry another request.
  uint8_t body_cut;
  // Bytes received beyond what has been read so far.
  char *pending_pos;
  char *pending_buf;
  uint32_t pending_len;
  // Where the current body ends, so that no read waits on a kept-alive
  // connection once the end is known. The count is 64-bit: a body read in
  // pieces may be longer than 4 GiB.
  uint8_t body_bounded;  // 1: body_left counts the bytes still to come
  uint64_t body_left;
  // A chunked body is decoded as it arrives; this is how far its framing has
  // come (a zeroed record: not chunked).
  bexta_chunk_state chunks;
  bexta_coding_state coding;
  // For the client context's pool: the connection was taken from it (a
  // failure before the first response byte is then retried once on a new
  // one); a byte of a response head arrived on it; bytes came behind the
  // end of a body (the connection is not kept).
  uint8_t reused;
  uint8_t answered;
  uint8_t surplus;
  // The address and port the socket was connected to.
  plat_address address;
  uint16_t address_port;
};

// The response as read so far (http module).
struct request_response {
  char status[4];
  char version[12];
  char *reason;
  int32_t content_length;
  char *transfer_encoding;
  bexen_entryarr *headers;
  char *body_buf;
  uint8_t more_data;
};

// The request body the host set, besides the form (request module; the http
// module sends it): none, a copy of bytes, or the host's source.
enum body_kind : uint8_t { kBodyNone = 0, kBodyBytes, kBodySource };
constexpr int64_t kBodyChunked = -1;  // a source's length when it is sent chunked
struct request_body {
  uint8_t kind;
  // The source has been asked for bytes since it last started: it must
  // start over before the body is sent again.
  uint8_t source_used;
  char *bytes;     // kBodyBytes: the copy (null for an empty body)
  int64_t length;  // the bytes' count; a source's length, or kBodyChunked
  bexta_body_source source;
  void *user;
};

// What the host can read of where the last exchange went (http module).
struct request_outcome {
  char *url;   // the URL of the last request sent, without its fragment
  char *peer;  // "host:port" of the last connection (the proxy's)
  // The current exchange follows a redirect that made it a GET without the
  // body; the handle's own method and body stay for the next exchange.
  uint8_t as_get;
  // The redirects the current or last call followed, and their count as
  // decimal text (empty before the first call).
  uint8_t redirects;
  char redirects_text[4];
  // "address:port" of the last connection made, numeric; empty while none.
  char peer_address[kAddressTextRoom];
};

struct bexta_request {
  request_settings settings;
  request_auth auth;
  request_proxy_auth proxy_auth;
  request_connection conn;
  request_response resp;
  request_body body;
  request_outcome outcome;
};

constexpr char kModeDispatch = 'd';
constexpr char kModeEngine = 'e';
constexpr uint8_t kMethodCount = 7;
// The method index of a request whose method has a name of the host's.
constexpr uint8_t kMethodNamed = kMethodCount;
constexpr size_t kMethodNameLimit = 32;
constexpr int32_t kDefaultPort = 80;
constexpr int32_t kSecureDefaultPort = 443;

// Where the request stands with a challenge. kAuthNoDigestDue: a Basic
// challenge came, or a redirect led away from the server whose Digest
// challenge was answered; the next request carries Basic credentials (unless
// they wait for a challenge), and a new Digest challenge may be answered
// once. kAuthBasicDue: a Basic challenge is being answered (credentials that
// wait for a challenge).
enum auth_state_value : uint8_t {
  kAuthNone = 0,
  kAuthDigestDue = 1,
  kAuthNoDigestDue = 2,
  kAuthBasicDue = 3,
};

// "OPTIONS", "GET", "HEAD", "POST", "PUT", "DELETE", "TRACE".
extern const char *const kMethodNames[kMethodCount];
// The method the request is sent with now: GET while a redirect made it one,
// else the method index (kMethodNamed for a name of the host's).
uint8_t current_method(const bexta_request *req);
// The method text of the request line and of a Digest answer.
const char *method_text(const bexta_request *req);

// What parse_url made of a URL.
enum url_parse_result : int {
  kUrlNoMemory = -1,  // a copy could not be made: host and path are null
  kUrlRefused = 0,    // neither an "http://" nor an "https://" URL
  kUrlParsed = 1,
};
// Splits the request's url into host, port and path and notes whether it is
// secure. Host and path are replaced together: null unless kUrlParsed.
url_parse_result parse_url(bexta_ctx *ctx, bexta_request *req);
// Whether the request's URL has the scheme, host (letter case ignored) and
// port given.
bool at_origin(const request_settings *settings, const char *host, int32_t port, uint8_t secure);

// The URL that ref leads to from the absolute URL base (null when the block
// cannot be had): a copy of ref when it names a scheme of its own, else ref
// resolved against base (RFC 3986 section 5: merged paths, dot segments
// removed, no fragment).
char *resolve_reference(bexta_rtctx *rt, const char *base, const char *ref);
// Removes the "." and ".." segments of the path [p, p + n) in place (RFC
// 3986 section 5.2.4); the new length.
size_t remove_dot_segments(char *p, size_t n);

// Which bytes url_for_target %-encodes: the host's own URL only its spaces;
// a Location every byte a request target cannot hold (space, the marks
// " < > \ ^ ` { | }, and bytes from 0x80 on).
enum class target_escapes : uint8_t { kSpaces, kUnsafe };
// A copy of the URL [text, text + length) as a request keeps it: its fragment
// dropped, the chosen bytes %-encoded; null when the block cannot be had.
char *url_for_target(bexta_rtctx *rt, const char *text, size_t length, target_escapes escapes);
// The length of [text, text + length) without the blanks (spaces, tabs, line
// feeds) at its end.
size_t trimmed_length(const char *text, size_t length);

// The form-urlencoding of text (null encodes as the empty text); null when
// the block cannot be had.
char *form_urlencode(bexta_rtctx *rt, const char *text);

// Releasing the parts (request_parts.cpp). Each clears every field as it
// goes, so that a release that fails part way leaves a record that can be
// released again.
//
// Releases an owned text or block and leaves the field null.
void release_owned(bexta_rtctx *rt, char **field);
// Frees an owned entry array (null allowed) and leaves the field null.
void release_entryarr(bexen_entryarr **field);
void release_settings(bexta_rtctx *rt, request_settings *settings);
void release_auth_state(bexta_rtctx *rt, request_auth *auth);
void release_proxy_auth_state(bexta_rtctx *rt, request_proxy_auth *auth);
// Drops the pending bytes, ends the TLS session (before the socket closes:
// it says goodbye over it), releases the session's block, closes the socket.
void release_connection(bexta_rtctx *rt, request_connection *conn);
void release_response(bexta_rtctx *rt, request_response *resp);
void release_body(bexta_rtctx *rt, request_body *body);
void release_outcome(bexta_rtctx *rt, request_outcome *outcome);
// Releases the reader of a content coding and its bytes (a zeroed record).
void release_coding(bexta_rtctx *rt, bexta_coding_state *coding);
// Releases the pending bytes (fields to null and 0).
void drop_pending(bexta_ctx *ctx, bexta_request *req);
// Ends the request's TLS session, if any; the socket stays open.
void end_tls(bexta_request *req);
// Ends the TLS session, if any, and closes the socket, if any.
void close_connection(bexta_request *req);
