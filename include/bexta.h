/* bexta: an HTTP/1.1 client library with a plain C interface.
 * This is the one public header; it is valid C99 and C++. */
#ifndef BEXTA_H
#define BEXTA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define BEXTA_CALL __cdecl
#define BEXTA_API
#elif defined(__GNUC__)
#define BEXTA_CALL
#define BEXTA_API __attribute__((visibility("default")))
#else
#define BEXTA_CALL
#define BEXTA_API
#endif

/* 16-bit result of most exports: 0 failure, 1 success, or an exchange code. */
typedef uint16_t bexta_status;

/* Exchange codes of bextamr_make_request and bextafmd_fetch_more_data. */
#define BEXTA_FAILED 0        /* failure: no buffer, 0 bytes */
#define BEXTA_COMPLETE 1      /* the body, or its last piece; connection closed */
#define BEXTA_MORE_DATA 2     /* a full piece; call bextafmd_fetch_more_data */
#define BEXTA_AUTH_REQUIRED 4 /* 401 not answered; realm via bextagi_get_info */
#define BEXTA_NOT_HANDLED 101 /* a host dispatch routine declines the request */

/* Method indexes of bextasm_set_method. */
#define BEXTA_METHOD_OPTIONS 0
#define BEXTA_METHOD_GET 1
#define BEXTA_METHOD_HEAD 2
#define BEXTA_METHOD_POST 3
#define BEXTA_METHOD_PUT 4
#define BEXTA_METHOD_DELETE 5
#define BEXTA_METHOD_TRACE 6

/* Information types of bextagi_get_info. */
#define BEXTA_INFO_STATUS 0
#define BEXTA_INFO_VERSION 1
#define BEXTA_INFO_REASON 2
#define BEXTA_INFO_REALM 3
#define BEXTA_INFO_URL 4  /* the URL of the last request sent (after redirects), or null */
#define BEXTA_INFO_PEER 5 /* "host:port" the last connection went to (the proxy's), or null */
/* The number of redirects the last bextamr_make_request followed, as decimal
 * text ("0" after none; the pieces read after it keep it); null before any
 * request was sent. */
#define BEXTA_INFO_REDIRECTS 6
/* The numeric address and port the last connection was made to (the proxy's
 * when there was one), "127.0.0.1:8080" or "[::1]:8080"; null when none. */
#define BEXTA_INFO_PEER_ADDRESS 7

typedef struct bexta_rtctx bexta_rtctx;       /* runtime context (opaque) */
typedef struct bexta_request bexta_request;   /* request handle (opaque) */
typedef struct bexen_entryarr bexen_entryarr; /* entry array (opaque) */
typedef struct bexta_ctx bexta_ctx;

/* A host routine: serves a request itself, or answers BEXTA_NOT_HANDLED. */
typedef bexta_status(BEXTA_CALL *bexta_host_routine)(bexta_ctx *ctx, bexta_request *req,
                                                     char **body_out, int32_t *length_out,
                                                     int32_t piece_size);

/* The client context. The host reads and writes it directly; the order and
 * widths of its fields are part of the interface. */
struct bexta_ctx {
  bexta_rtctx *rtctx;            /* runtime context, set at creation */
  uint32_t reserved1;            /* zero; never touched by the library */
  char *proxy_host;              /* owned: proxy host name, or null */
  char *no_proxy;                /* owned: no-proxy list, or null */
  int32_t proxy_port;            /* proxy port */
  void *owned_extra;             /* owned block released by bextaclf_cleanf */
  bexta_host_routine dispatch;   /* host dispatch routine, or null */
  bexta_host_routine fetch_more; /* host fetch routine, or null */
  void *cookie_domains;          /* the cookie jar */
  uint32_t reserved2;            /* zero; never touched by the library */
};

/* One name/value entry of an entry array; read it, never change or free it. */
typedef struct bexen_entry {
  char *name;
  int32_t name_len;
  char *value;
  int32_t value_len;
  uint16_t flags;
} bexen_entry;

/* Iteration cursor, provided by the caller. */
typedef struct bexen_cursor {
  uint32_t bucket;
  void *node;
} bexen_cursor;

/* ---- client context ---- */

/* A new client context with a runtime context of its own, or null. */
BEXTA_API bexta_ctx *BEXTA_CALL bextari_initialize(void);
/* Tears down the runtime context held in *where (a client context's address
 * qualifies); always 0. Call after bextaclf_cleanf. */
BEXTA_API int32_t BEXTA_CALL bextarc_cleanup(bexta_rtctx **where);
/* Releases the client context, its proxy texts and its cookie jar. */
BEXTA_API void BEXTA_CALL bextaclf_cleanf(bexta_rtctx *rtctx, bexta_ctx *ctx);

/* ---- entry arrays ---- */

/* A new empty array in the runtime context, or null. */
BEXTA_API bexen_entryarr *BEXTA_CALL bexence_create_entryarr(bexta_rtctx *rtctx);
/* Adds a copy of the pair (length -1: measure the text). 0, or -1 on failure
 * (missing array, a text over 32766 bytes, no memory). */
BEXTA_API int32_t BEXTA_CALL bexenae_add_entry(bexen_entryarr *arr, const char *name,
                                               int32_t name_len, const char *value,
                                               int32_t value_len, uint16_t flags);
/* Frees the array and its entries. 0, or -1 for a missing array. */
BEXTA_API int32_t BEXTA_CALL bexenfe_free_entryarr(bexen_entryarr *arr);
/* The first entry, or null when there is none. */
BEXTA_API bexen_entry *BEXTA_CALL bexenfr_first(bexen_entryarr *arr, bexen_cursor *cursor);
/* The next entry, or null at the end. */
BEXTA_API bexen_entry *BEXTA_CALL bexennx_next(bexen_entryarr *arr, bexen_cursor *cursor);

/* ---- request handles ---- */

/* A new handle for an absolute "http://" or "https://" URL, or null. */
BEXTA_API bexta_request *BEXTA_CALL bextacr_create_request(bexta_ctx *ctx, const char *url);
/* Releases the handle (null allowed); 1. */
BEXTA_API bexta_status BEXTA_CALL bextadr_destroy_request(bexta_ctx *ctx, bexta_request *req);
/* 1 when the method index is 0 to 6, else 0 and the method stays. */
BEXTA_API bexta_status BEXTA_CALL bextasm_set_method(bexta_ctx *ctx, bexta_request *req,
                                                     int32_t method);
/* 1 when both texts are given (credentials replaced), else 0. */
BEXTA_API bexta_status BEXTA_CALL bextasai_set_auth_info(bexta_ctx *ctx, bexta_request *req,
                                                         const char *user, const char *password);
/* Keeps a copy of the array as request headers (null keeps the old ones); 1.
 * The copy may be partial: when memory runs out it keeps the pairs copied so
 * far, or none. */
BEXTA_API bexta_status BEXTA_CALL bextash_set_headers(bexta_ctx *ctx, bexta_request *req,
                                                      bexen_entryarr *headers);
/* The value of a header of the last response, or null. */
BEXTA_API const char *BEXTA_CALL bextaghv_get_header_val(bexta_ctx *ctx, bexta_request *req,
                                                         const char *name);
/* Stores the response headers (null before a response) in *out; 0 for a null out. */
BEXTA_API bexta_status BEXTA_CALL bextagph_get_parsed_header(bexta_ctx *ctx, bexta_request *req,
                                                             bexen_entryarr **out);
/* The text of an information type (BEXTA_INFO_*), or null. */
BEXTA_API const char *BEXTA_CALL bextagi_get_info(bexta_ctx *ctx, bexta_request *req,
                                                  uint32_t type);
/* Form-urlencodes the array into the request (null changes nothing); 1, or 0
 * when a pair could not be added. */
BEXTA_API bexta_status BEXTA_CALL bextasp_set_postdata(bexta_ctx *ctx, bexta_request *req,
                                                       bexen_entryarr *form);

/* ---- request bodies and method names ---- */

/* The request body as raw bytes, copied; length 0 is an empty body, data null
 * with length 0 removes the body. It is sent for every method, in place of a
 * POST's or PUT's form, with a Content-Length; the Content-Type is the host's
 * to set. 1, or 0 (bad argument, no memory). */
BEXTA_API bexta_status BEXTA_CALL bextasb_set_body(bexta_ctx *ctx, bexta_request *req,
                                                   const void *data, int32_t length);

/* A streamed request body. Called with room > 0: writes 1..room bytes into
 * buffer and returns their count, 0 at its end, -1 to abort. Called as
 * (user, NULL, 0) before the body is sent again: 0 when it starts over from
 * its first byte, -1 when it cannot. */
typedef int32_t(BEXTA_CALL *bexta_body_source)(void *user, char *buffer, int32_t room);

/* Sets a streamed body: length 0 or more is sent as Content-Length (the
 * source gives exactly that many bytes), -1 with chunked transfer coding. A
 * source that aborts, gives another length, or cannot start over ends the
 * exchange with BEXTA_E_BODY_SOURCE. 1, or 0 (bad argument). */
BEXTA_API bexta_status BEXTA_CALL bextasbs_set_body_source(bexta_ctx *ctx, bexta_request *req,
                                                           bexta_body_source source, void *user,
                                                           int64_t length);

/* Any method name of 1 to 32 token characters ("PATCH", "PROPFIND"); 1, or 0
 * and BEXTA_E_BAD_ARGUMENT. bextasm_set_method afterwards replaces it. */
BEXTA_API bexta_status BEXTA_CALL bextasmn_set_method_name(bexta_ctx *ctx, bexta_request *req,
                                                           const char *name);

/* ---- the exchange ---- */

/* Performs the request: an exchange code. The body buffer stays the request's
 * until its next body read or its destruction. */
BEXTA_API bexta_status BEXTA_CALL bextamr_make_request(bexta_ctx *ctx, bexta_request *req,
                                                       char **body_out, int32_t *length_out,
                                                       int32_t piece_size, uint8_t whole_body);
/* The next piece after BEXTA_MORE_DATA: an exchange code. */
BEXTA_API bexta_status BEXTA_CALL bextafmd_fetch_more_data(bexta_ctx *ctx, bexta_request *req,
                                                           char **body_out, int32_t *length_out,
                                                           int32_t piece_size);

/* ---- proxy ---- */

/* Sets the proxy from "[scheme://][user:password@]host[:port][/...]" (the
 * credentials %-decoded, sent only to the proxy); 0 for a null or empty text,
 * or credentials holding a control byte once decoded. */
BEXTA_API bexta_status BEXTA_CALL bextasp_set_proxy(bexta_ctx *ctx, const char *proxy);
/* Sets the list of hosts reached directly; 0 for a null text. */
BEXTA_API bexta_status BEXTA_CALL bextasnp_set_no_proxy(bexta_ctx *ctx, const char *list);

/* ---- settings and failure reasons ---- */

/* Options of bextaso_set_option. */
#define BEXTA_OPT_CONNECT_TIMEOUT_MS 1 /* longest wait per address tried; 0 no limit (default) */
#define BEXTA_OPT_IO_TIMEOUT_MS 2 /* longest wait for progress of a send or receive; 0 no limit */
#define BEXTA_OPT_REDIRECTS 3     /* which redirects are followed: BEXTA_REDIRECTS_* */
/* 1: a piece call returns as soon as body bytes have arrived (0, the default:
 * when the piece is full or the body ends) */
#define BEXTA_OPT_PIECES_AS_ARRIVED 4

/* Values of BEXTA_OPT_REDIRECTS. */
#define BEXTA_REDIRECTS_SPECIFIED 0 /* 300, 301, 302 for GET and HEAD (the default) */
/* 301, 302, 303 for every method (other methods than GET and HEAD become GET
 * without the body), 307 and 308 with the same method and body, 300 as above */
#define BEXTA_REDIRECTS_BROWSER 1
#define BEXTA_REDIRECTS_NONE 2 /* every 3xx is handed to the host */
/* 1: a connection whose response ended cleanly is kept for the next request
 * to the same scheme, host, port and proxy; 0 (default): every exchange closes it. */
#define BEXTA_OPT_KEEP_ALIVE 5
/* Longest time one bextamr_make_request or bextafmd_fetch_more_data call may
 * take, redirects and resends included; 0 no limit (default). */
#define BEXTA_OPT_TOTAL_TIMEOUT_MS 6
/* 1: ask for gzip and deflate (unless the host's headers name Accept-Encoding)
 * and deliver such bodies decoded; 0 (default): bodies as they arrive. */
#define BEXTA_OPT_DECODE_CONTENT 7

/* 0 (default): Basic credentials go with the first request; 1: no
 * Authorization until a 401 asks for one, then in the scheme it asks for. */
#define BEXTA_OPT_AUTH_ON_CHALLENGE 8
/* The most redirects one call follows, 0 to 20 (the default): one more ends
 * the call with 0 and BEXTA_E_TOO_MANY_REPEATS. Redirects and answered
 * challenges together stay bounded by 20 as well. */
#define BEXTA_OPT_MAX_REDIRECTS 9

/* Sets an option of the context for its later exchanges. 1, or 0 for a null
 * context, an unknown option or a value out of range (negative, or above the
 * option's highest value), nothing changed then. */
BEXTA_API bexta_status BEXTA_CALL bextaso_set_option(bexta_ctx *ctx, int32_t option, int32_t value);

/* Reason codes of bextale_last_error, one row each: the name (BEXTA_E_ and
 * the first field), the number, which is stable, and the short English text
 * bextale_last_error hands out. A host may expand the list with a macro of
 * its own, X(name, number, text), to walk every reason. A new reason is one
 * more row, and touches no other (the rows are not aligned). */
/* clang-format off */
#define BEXTA_REASON_LIST(X) \
  X(NONE, 0, "no error") \
  X(BAD_ARGUMENT, 1, "bad argument") \
  X(BAD_URL, 2, "bad URL") \
  X(OUT_OF_MEMORY, 3, "out of memory") \
  X(RESOLVE, 4, "host name did not resolve") \
  X(CONNECT, 5, "connection refused or unreachable") \
  X(CONNECT_TIMEOUT, 6, "connect timed out") \
  X(SEND, 7, "send failed") \
  X(RECEIVE, 8, "receive failed") \
  X(TIMEOUT, 9, "timed out waiting for data") \
  X(SHORT_BODY, 10, "connection closed before the end of the body") \
  X(BAD_HEAD, 11, "malformed response head") \
  X(HEAD_TOO_LARGE, 12, "response head too large") \
  X(BAD_CHUNKED, 13, "malformed chunked body") \
  X(REDIRECT_REFUSED, 14, "redirect target refused") \
  X(TOO_MANY_REPEATS, 15, "too many redirects or challenges") \
  X(AUTH_UNSUPPORTED, 16, "unsupported authentication challenge") \
  X(HOST_ROUTINE, 17, "host routine failed or missing") \
  X(NO_RESPONSE, 18, "connection closed before a response") \
  X(BODY_SOURCE, 19, "the request body source failed") \
  X(BAD_ENCODING, 20, "damaged or truncated compressed body") \
  X(CALL_TIMEOUT, 21, "the call took longer than its total time-out") \
  /* 32-47: TLS and proxy tunnels */ \
  X(TLS_HANDSHAKE, 32, "TLS handshake failed") \
  X(TLS_UNTRUSTED, 33, "certificate not trusted") \
  X(TLS_NAME_MISMATCH, 34, "certificate name mismatch") \
  X(TLS_EXPIRED, 35, "certificate expired or not yet valid") \
  X(TLS_PROTOCOL, 36, "TLS protocol error") \
  X(PROXY_TUNNEL_REFUSED, 37, "proxy refused the tunnel") \
  X(TLS_UNAVAILABLE, 38, "no TLS provider available") \
  X(PROXY_AUTH, 39, "proxy authentication failed")
/* clang-format on */

#define BEXTA_REASON_CONSTANT(name, number, text) BEXTA_E_##name = number,
enum bexta_reason { BEXTA_REASON_LIST(BEXTA_REASON_CONSTANT) };
#undef BEXTA_REASON_CONSTANT

/* The reason of the latest call of bextacr_create_request, bextamr_make_request,
 * bextafmd_fetch_more_data, bextaso_set_option or a setter on this context:
 * BEXTA_E_NONE after a success. When text is not null, *text receives a short
 * static English description. A null context gives BEXTA_E_BAD_ARGUMENT. */
BEXTA_API int32_t BEXTA_CALL bextale_last_error(bexta_ctx *ctx, const char **text);

#ifdef __cplusplus
}
#endif

#if defined(_WIN32) && !defined(_WIN64)
/* On 32-bit Windows the host sees ten 4-byte fields, 40 bytes. */
typedef char bexta_ctx_layout_check[(sizeof(bexta_ctx) == 40) ? 1 : -1];
#elif defined(_WIN64) || (defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 8)
/* With 8-byte pointers (64-bit Windows and Linux) each of the ten fields
 * takes 8 bytes, the four 32-bit ones padded: 80 bytes. */
typedef char bexta_ctx_layout_check[(sizeof(bexta_ctx) == 80) ? 1 : -1];
#endif

#endif
