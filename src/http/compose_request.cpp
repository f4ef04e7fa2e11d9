// Building the text of one HTTP/1.1 request from a handle: request line, Host,
// the caller's headers, Authorization, Cookie, and the form as query or body.
#include <cstring>
#include <initializer_list>

#include "auth/auth.h"
#include "bexut.h"
#include "cookies/cookies.h"
#include "http/http.h"

namespace {

// What the size estimate adds for the fixed text around each piece. The
// estimate is only where the text starts: a piece that does not fit grows it.
constexpr uint64_t kHeaderLineExtra = 4;     // ": " and CR LF
constexpr uint64_t kFixedExtra = 40;         // slack for the request and Host lines
constexpr uint64_t kAuthLineExtra = 17;      // "Authorization: " and CR LF
constexpr uint64_t kCookieLineExtra = 7;     // the Cookie line, less than it takes
constexpr uint64_t kContentBlockExtra = 69;  // the content lines without their number
constexpr uint64_t kTargetExtra = 27;        // beside the URL: method, protocol, port

constexpr int32_t kCredentialsStep = 100;
// A piece that does not fit grows the text by half its size, at least this.
constexpr int32_t kMinGrowth = 256;

const char kHostHeader[] = "Host";
constexpr int32_t kHostHeaderLen = sizeof kHostHeader - 1;
const char kContentTypeLine[] =
    "content-type: application/x-www-form-urlencoded\r\ncontent-length: ";
const char kLineEnd[] = "\r\n";
const char kEmptyLine[] = "\r\n\r\n";

// The request text being written, at its running length.
struct request_text {
  bexta_rtctx *rt;
  char *buf;
  int32_t capacity;
  int32_t length;
};

// A piece of the text; a missing text is an empty one.
struct piece {
  const char *text;
  size_t length;
};

piece text_piece(const char *text) { return text ? piece{text, std::strlen(text)} : piece{"", 0}; }

// Room for length more bytes and the NUL behind them: the text grows by half
// its size (at least kMinGrowth) until they fit.
bool make_room(request_text &t, size_t length) {
  int32_t growth = t.capacity / 2 > kMinGrowth ? t.capacity / 2 : kMinGrowth;
  while (static_cast<size_t>(t.capacity - t.length) <= length) {
    auto *grown = static_cast<char *>(
        heap_realloc(t.rt, t.buf, static_cast<size_t>(t.capacity) + static_cast<size_t>(growth),
                     static_cast<size_t>(t.capacity)));
    if (!grown) return false;
    t.buf = grown;
    t.capacity += growth;
  }
  return true;
}

// Appends the pieces, the text staying NUL-terminated: the sender measures it.
void put(request_text &t, std::initializer_list<piece> pieces) {
  size_t length = 0;
  for (const piece &p : pieces) length += p.length;
  if (!make_room(t, length)) return;
  char *at = t.buf + t.length;
  for (const piece &p : pieces) {
    std::memcpy(at, p.text, p.length);
    at += p.length;
  }
  *at = '\0';
  t.length += static_cast<int32_t>(length);
}

template <size_t N>
constexpr piece literal(const char (&text)[N]) {
  return piece{text, N - 1};
}

// A port as decimal digits, with a sign when it is negative.
piece port_piece(int32_t port, char (&out)[kDecimalTextSize + 1]) {
  if (port >= 0) return piece{out, format_decimal(static_cast<uint32_t>(port), out)};
  out[0] = '-';
  return piece{out, 1u + format_decimal(0u - static_cast<uint32_t>(port), out + 1)};
}

// Takes back the last character written.
void drop_last(request_text &t) {
  if (t.length == 0) return;
  t.buf[--t.length] = '\0';
}

// Writes "name=value&" for each pair; true when there was at least one.
bool put_pairs(request_text &t, bexen_entryarr *form) {
  bool any = false;
  bexen_cursor cursor{};
  for (bexen_entry *e = bexenfr_first(form, &cursor); e; e = bexennx_next(form, &cursor)) {
    put(t, {text_piece(e->name), literal("="), text_piece(e->value), literal("&")});
    any = true;
  }
  return any;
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
  return req->settings.form &&
         (req->settings.method == kMethodPost || req->settings.method == kMethodPut);
}

bool credentials_apply(const bexta_request *req) {
  return req->settings.user && req->settings.password && at_credentials_origin(req);
}

// Makes the Authorization value for the handle's state at *out; its length.
int32_t authorization_value(bexta_ctx *ctx, bexta_request *req, char **out) {
  if (req->auth.state != kAuthNone && req->auth.state != kAuthBasic)
    return digest_credentials(ctx, req, out);
  bexta_rtctx *rt = ctx->rtctx;
  char *credentials = nullptr;
  int32_t capacity = 0;
  auto guard = on_unwind([&] { heap_free_quiet(rt, credentials); });
  vsbuf_print(rt, &credentials, &capacity, kCredentialsStep, 0, "%s:%s",
              rt_args(req->settings.user, req->settings.password).data());
  int32_t length = credentials ? basic_credentials(ctx, credentials, out) : 0;
  guard.dismiss();
  release_owned(rt, &credentials);
  return length;
}

uint64_t headers_estimate(bexen_entryarr *headers) {
  uint64_t sum = 0;
  bexen_cursor cursor{};
  for (bexen_entry *e = bexenfr_first(headers, &cursor); e; e = bexennx_next(headers, &cursor))
    sum +=
        static_cast<uint64_t>(e->name_len) + static_cast<uint64_t>(e->value_len) + kHeaderLineExtra;
  return sum;
}

void put_head(request_text &t, bexta_request *req) {
  // Inside a tunnel the request goes to the server itself, as if direct.
  const char *target =
      req->conn.via_proxy && !req->settings.secure ? req->settings.url : req->settings.path;
  put(t, {text_piece(kMethodNames[req->settings.method]), literal(" "), text_piece(target)});
  if (req->settings.form && req->settings.method == kMethodGet && has_pairs(req->settings.form)) {
    put(t, {text_piece(query_join(target))});
    put_pairs(t, req->settings.form);
    drop_last(t);  // the '&' after the last pair
  }
  put(t, {literal(" HTTP/1.1\r\n")});
  if (!(req->settings.headers &&
        bexen_find_entry(req->settings.headers, kHostHeader, kHostHeaderLen))) {
    char port[kDecimalTextSize + 1];
    put(t, {literal(kHostHeader), literal(": "), text_piece(req->settings.host), literal(":"),
            port_piece(req->settings.port, port), literal(kLineEnd)});
  }
  bexen_cursor cursor{};
  for (bexen_entry *e = bexenfr_first(req->settings.headers, &cursor); e;
       e = bexennx_next(req->settings.headers, &cursor))
    put(t, {text_piece(e->name), literal(": "), text_piece(e->value), literal(kLineEnd)});
}

// What goes into the text beside the handle's own fields, made before the
// text so that its first size can count it.
struct text_parts {
  char *auth;
  int32_t auth_len;
  char *cookie;
  char content_length[kDecimalTextSize];
  uint16_t content_digits;
};

// Where the text starts: room for every piece, so that it rarely grows.
uint64_t first_size(const bexta_request *req, const text_parts &parts) {
  uint64_t size = headers_estimate(req->settings.headers) + kFixedExtra;
  if (parts.auth) size += static_cast<uint64_t>(parts.auth_len) + kAuthLineExtra;
  if (parts.cookie) size += std::strlen(parts.cookie) + kCookieLineExtra;
  uint64_t post_length = static_cast<uint32_t>(req->settings.post_length);
  if (sends_form_body(req))
    size += post_length + parts.content_digits + kContentBlockExtra;
  else if (req->settings.form)
    size += post_length;
  return size + (req->settings.url ? std::strlen(req->settings.url) : 0) + kTargetExtra;
}

// Authorization, Cookie, and the form as the body or else the empty line.
void put_tail(request_text &t, const bexta_request *req, text_parts &parts) {
  if (parts.auth) {
    put(t, {literal("Authorization: "), text_piece(parts.auth), literal(kLineEnd)});
    release_owned(t.rt, &parts.auth);
  }
  if (parts.cookie) {
    put(t, {literal("Cookie: "), text_piece(parts.cookie), literal(kLineEnd)});
    release_owned(t.rt, &parts.cookie);
  }
  if (sends_form_body(req)) {
    put(t, {literal(kContentTypeLine), piece{parts.content_length, parts.content_digits},
            literal(kEmptyLine)});
    if (put_pairs(t, req->settings.form)) drop_last(t);  // no '&', and no line end, after the body
  } else {
    put(t, {literal(kLineEnd)});
  }
}

}  // namespace

bool at_credentials_origin(const bexta_request *req) {
  return req->auth.host && req->settings.host &&
         rt_stricmp(req->settings.host, req->auth.host) == 0 &&
         req->settings.port == req->auth.port && req->settings.secure == req->auth.secure;
}

uint16_t format_decimal(uint32_t value, char out[kDecimalTextSize]) {
  char digits[kDecimalTextSize - 1];
  uint16_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (uint16_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  out[n] = '\0';
  return n;
}

char *compose_request(bexta_ctx *ctx, bexta_request *req) {
  bexta_rtctx *rt = ctx->rtctx;
  text_parts parts{};
  request_text t{rt, nullptr, 0, 0};
  auto guard = on_unwind([&] {
    heap_free_quiet(rt, parts.auth);
    heap_free_quiet(rt, parts.cookie);
    heap_free_quiet(rt, t.buf);
  });

  if (credentials_apply(req)) parts.auth_len = authorization_value(ctx, req, &parts.auth);
  parts.cookie = select_cookies(ctx, req);
  if (sends_form_body(req))
    parts.content_digits =
        format_decimal(static_cast<uint32_t>(req->settings.post_length), parts.content_length);
  uint64_t size = first_size(req, parts);
  // A text the capacity cannot count is one the heap could never give.
  if (size > static_cast<uint64_t>(INT32_MAX)) {
    raise_error(rt, kErrAlloc);
    return nullptr;
  }
  t.buf = static_cast<char *>(heap_alloc(rt, static_cast<size_t>(size)));
  if (!t.buf) return nullptr;
  t.capacity = static_cast<int32_t>(size);
  t.buf[0] = '\0';

  put_head(t, req);
  put_tail(t, req, parts);
  guard.dismiss();
  return t.buf;
}
