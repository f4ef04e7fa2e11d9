// Building the text of one HTTP/1.1 request from a handle: request line, Host,
// the caller's headers, Authorization and Proxy-Authorization, Cookie, the
// framing of the host's body (and a short body itself), and the form as
// query or body.
#include <cstring>
#include <initializer_list>

#include "bexut.h"
#include "context/context.h"
#include "cookies/cookies.h"
#include "http/http.h"

namespace {

const char kHostHeader[] = "Host";
constexpr int32_t kHostHeaderLen = sizeof kHostHeader - 1;
const char kAcceptEncodingHeader[] = "Accept-Encoding";
constexpr int32_t kAcceptEncodingHeaderLen = sizeof kAcceptEncodingHeader - 1;
const char kAcceptEncodingLine[] = "Accept-Encoding: gzip, deflate\r\n";
const char kContentTypeLine[] =
    "content-type: application/x-www-form-urlencoded\r\ncontent-length: ";
const char kLineEnd[] = "\r\n";
const char kEmptyLine[] = "\r\n\r\n";

// A piece of the text; a missing text is an empty one.
text_span text_piece(const char *text) {
  return text ? text_span{text, std::strlen(text)} : text_span{"", 0};
}

template <size_t N>
constexpr text_span literal(const char (&text)[N]) {
  return text_span{text, N - 1};
}

// Where the pieces go: the text is composed twice, once to count its bytes
// and once into a block of exactly that size, so that it never grows.
struct request_text {
  char *at;  // null while counting
  uint64_t length;
};

void put(request_text *t, std::initializer_list<text_span> pieces) {
  for (const text_span &p : pieces) {
    if (t->at && p.length > 0) std::memcpy(t->at + t->length, p.begin, p.length);
    t->length += p.length;
  }
}

// A port as decimal digits: the URL parser gives 1 to 65535 only.
text_span port_piece(int32_t port, char (&out)[kDecimalDigitsMax]) {
  return text_span{out, write_decimal(static_cast<uint32_t>(port), out)};
}

// Writes the pairs as "name=value", joined by '&'.
void put_pairs(request_text *t, bexen_entryarr *form) {
  const char *join = "";
  bexen_cursor cursor{};
  for (bexen_entry *e = bexenfr_first(form, &cursor); e; e = bexennx_next(form, &cursor)) {
    put(t, {text_piece(join), text_piece(e->name), literal("="), text_piece(e->value)});
    join = "&";
  }
}

bool has_pairs(bexen_entryarr *form) {
  bexen_cursor cursor{};
  return bexenfr_first(form, &cursor) != nullptr;
}

// What comes between a GET's target and its form pairs: the pairs join a
// query the target already has, so that the server reads both.
const char *query_join(const char *target) {
  const char *mark = std::strchr(target, '?');
  if (!mark) return "?";
  return target[std::strlen(target) - 1] == '?' ? "" : "&";
}

bool sends_form_body(const bexta_request *req) {
  return req->settings.form && !sends_host_body(req) && !req->outcome.as_get &&
         (req->settings.method == BEXTA_METHOD_POST || req->settings.method == BEXTA_METHOD_PUT);
}

// The host's headers that describe its body: a redirect that made the
// request a GET leaves them behind with the body, as browsers do.
const char *const kBodyHeaders[] = {"Content-Type", "Content-Encoding", "Content-Language",
                                    "Content-Location"};

bool describes_left_body(const bexta_request *req, const bexen_entry *e) {
  if (!req->outcome.as_get) return false;
  for (const char *name : kBodyHeaders) {
    size_t length = std::strlen(name);
    if (static_cast<size_t>(e->name_len) == length && rt_strnicmp(e->name, name, length) == 0)
      return true;
  }
  return false;
}

// The framing line of the host's body: its length, or the chunked coding for
// a source of unknown length.
void put_body_framing(request_text *t, const bexta_request *req) {
  if (req->body.kind == kBodySource && req->body.length == kBodyChunked) {
    put(t, {literal("Transfer-Encoding: chunked\r\n")});
    return;
  }
  char length[kDecimalDigitsMax];
  size_t digits = write_decimal(static_cast<uint64_t>(req->body.length), length);
  put(t, {literal("Content-Length: "), text_span{length, digits}, literal(kLineEnd)});
}

// The caller's headers that speak for it to the server it set them for (RFC
// 9110 section 15.4): after a redirect to another origin they stay behind,
// as they do in curl and browsers, and the Host line names the new target.
const char *const kOriginBoundHeaders[] = {"Authorization", "Cookie", "Proxy-Authorization",
                                           kHostHeader};

bool bound_to_origin(const bexen_entry *e) {
  for (const char *name : kOriginBoundHeaders) {
    if (bexen_compare_name(e, name, -1) == 0) return true;
  }
  return false;
}

bool host_headers_apply(const bexta_request *req) {
  const request_origin &o = req->settings.headers_origin;
  return at_origin(&req->settings, o.host, o.port, o.secure);
}

// The form body's length as its Content-Length line writes it.
size_t content_length_digits(const bexta_request *req, char (&out)[kDecimalDigitsMax]) {
  return write_decimal(static_cast<uint32_t>(req->settings.post_length), out);
}

// The request target: the path, or through a proxy the whole URL (inside a
// tunnel the request goes to the server itself, as if direct), and a GET's
// form pairs as its query.
void put_target(request_text *t, bexta_request *req) {
  const char *target =
      req->conn.via_proxy && !req->settings.secure ? req->settings.url : req->settings.path;
  put(t, {text_piece(target)});
  if (req->settings.form && req->settings.method == BEXTA_METHOD_GET &&
      has_pairs(req->settings.form)) {
    put(t, {text_piece(query_join(target))});
    put_pairs(t, req->settings.form);
  }
}

// Counts what put_text writes, then writes it into a block of exactly that
// size; null when the block cannot be had (or the text could not be counted).
template <typename Put>
char *composed_text(bexta_rtctx *rt, Put &&put_text, size_t *length = nullptr) {
  request_text counted{nullptr, 0};
  put_text(&counted);
  // A text the sender cannot count is refused as too large.
  if (counted.length > kTextLimit) {
    refuse_too_large(rt);
    return nullptr;
  }
  auto *text = static_cast<char *>(heap_alloc(rt, static_cast<size_t>(counted.length) + 1));
  if (!text) return nullptr;
  request_text written{text, 0};
  put_text(&written);
  text[written.length] = '\0';
  if (length) *length = static_cast<size_t>(written.length);
  return text;
}

void put_head(request_text *t, bexta_request *req) {
  put(t, {text_piece(method_text(req)), literal(" ")});
  put_target(t, req);
  put(t, {literal(" HTTP/1.1\r\n")});
  bool at_headers_origin = host_headers_apply(req);
  if (!(at_headers_origin && req->settings.headers &&
        bexen_find_entry(req->settings.headers, kHostHeader, kHostHeaderLen))) {
    char port[kDecimalDigitsMax];
    bool bracketed = host_needs_brackets(req->settings.host);
    put(t, {literal(kHostHeader), literal(": "), text_piece(bracketed ? "[" : ""),
            text_piece(req->settings.host), text_piece(bracketed ? "]:" : ":"),
            port_piece(req->settings.port, port), literal(kLineEnd)});
  }
  bexen_cursor cursor{};
  for (bexen_entry *e = bexenfr_first(req->settings.headers, &cursor); e;
       e = bexennx_next(req->settings.headers, &cursor)) {
    if (describes_left_body(req, e)) continue;
    if (!at_headers_origin && bound_to_origin(e)) continue;
    put(t, {text_piece(e->name), literal(": "), text_piece(e->value), literal(kLineEnd)});
  }
}

// The codings the library decodes are asked for, unless the host's own
// Accept-Encoding says what to ask for.
bool asks_for_codings(const bexta_ctx *ctx, const bexta_request *req) {
  return decodes_content(ctx) &&
         !(req->settings.headers && bexen_find_entry(req->settings.headers, kAcceptEncodingHeader,
                                                     kAcceptEncodingHeaderLen));
}

// The credentials' lines of one request.
struct credential_lines {
  const char *authorization;
  const char *proxy_authorization;
};

// Accept-Encoding, Authorization, Proxy-Authorization, Cookie, and the form
// as the body or else the empty line.
void put_tail(request_text *t, const bexta_request *req, bool codings,
              const credential_lines &credentials, const char *cookie) {
  if (codings) put(t, {literal(kAcceptEncodingLine)});
  if (credentials.authorization)
    put(t, {literal("Authorization: "), text_piece(credentials.authorization), literal(kLineEnd)});
  if (credentials.proxy_authorization)
    put(t, {literal("Proxy-Authorization: "), text_piece(credentials.proxy_authorization),
            literal(kLineEnd)});
  if (cookie) put(t, {literal("Cookie: "), text_piece(cookie), literal(kLineEnd)});
  if (sends_host_body(req)) {
    put_body_framing(t, req);
    put(t, {literal(kLineEnd)});
    if (body_in_head_text(req))
      put(t, {text_span{req->body.bytes, static_cast<size_t>(req->body.length)}});
  } else if (sends_form_body(req)) {
    char length[kDecimalDigitsMax];
    size_t digits = content_length_digits(req, length);
    put(t, {literal(kContentTypeLine), text_span{length, digits}, literal(kEmptyLine)});
    put_pairs(t, req->settings.form);  // no line end after the body
  } else {
    put(t, {literal(kLineEnd)});
  }
}

void put_all(request_text *t, bexta_request *req, bool codings, const credential_lines &credentials,
             const char *cookie) {
  put_head(t, req);
  put_tail(t, req, codings, credentials, cookie);
}

}  // namespace

char *request_target(bexta_ctx *ctx, bexta_request *req) {
  return composed_text(ctx->rtctx, [&](request_text *t) { put_target(t, req); });
}

bool sends_host_body(const bexta_request *req) {
  return req->body.kind != kBodyNone && !req->outcome.as_get;
}

bool body_in_head_text(const bexta_request *req) {
  return sends_host_body(req) && req->body.kind == kBodyBytes &&
         req->body.length <= static_cast<int64_t>(kUploadStep);
}

char *compose_request(bexta_ctx *ctx, bexta_request *req, size_t *length) {
  bexta_rtctx *rt = ctx->rtctx;
  heap_owned<char> authorization(rt, nullptr);
  heap_owned<char> proxy_authorization(rt, nullptr);
  {
    char *value = nullptr;
    if (!authorization_for(ctx, req, &value)) return nullptr;
    authorization.reset(value);
    value = nullptr;
    if (!proxy_authorization_for(ctx, req, &value)) return nullptr;
    proxy_authorization.reset(value);
  }
  bool cookie_failed = false;
  heap_owned<char> cookie(rt, select_cookies(ctx, req, &cookie_failed));
  if (cookie_failed) return nullptr;
  bool codings = asks_for_codings(ctx, req);
  const credential_lines credentials = {authorization.get(), proxy_authorization.get()};
  return composed_text(
      rt, [&](request_text *t) { put_all(t, req, codings, credentials, cookie.get()); }, length);
}
