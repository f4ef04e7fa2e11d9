// Building the text of one HTTP/1.1 request from a handle: request line, Host,
// the caller's headers, Authorization, Cookie, and the form as query or body.
#include <cstring>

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
const char kContentBlock[] =
    "content-type: application/x-www-form-urlencoded\r\ncontent-length: %s\r\n\r\n";

// The request text being written, at its running length.
struct request_text {
  bexta_rtctx *rt;
  char *buf;
  int32_t capacity;
  int32_t length;
};

void put(request_text &t, const char *format, const rt_targ *args) {
  int32_t growth = t.capacity / 2 > kMinGrowth ? t.capacity / 2 : kMinGrowth;
  int32_t n = vsbuf_print(t.rt, &t.buf, &t.capacity, growth, t.length, format, args);
  if (n > 0) t.length += n;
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
    put(t, "%s=%s&", rt_args(e->name, e->value).data());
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
  return req->form_data && (req->method == kMethodPost || req->method == kMethodPut);
}

bool credentials_apply(const bexta_request *req) {
  return req->user && req->password && at_credentials_origin(req);
}

// Makes the Authorization value for the handle's state at *out; its length.
int32_t authorization_value(bexta_ctx *ctx, bexta_request *req, char **out) {
  if (req->auth_state != kAuthNone && req->auth_state != kAuthBasic)
    return digest_credentials(ctx, req, out);
  bexta_rtctx *rt = ctx->rtctx;
  char *credentials = nullptr;
  int32_t capacity = 0;
  auto guard = on_unwind([&] { heap_free_quiet(rt, credentials); });
  vsbuf_print(rt, &credentials, &capacity, kCredentialsStep, 0, "%s:%s",
              rt_args(req->user, req->password).data());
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
  const char *target = req->via_proxy ? req->url : req->path;
  put(t, "%s %s", rt_args(kMethodNames[req->method], target).data());
  if (req->form_data && req->method == kMethodGet && has_pairs(req->form_data)) {
    put(t, query_join(target), nullptr);
    put_pairs(t, req->form_data);
    drop_last(t);  // the '&' after the last pair
  }
  put(t, " HTTP/1.1\r\n", nullptr);
  if (!(req->req_headers && bexen_find_entry(req->req_headers, kHostHeader, kHostHeaderLen)))
    put(t, "%s: %s:%d\r\n", rt_args(kHostHeader, req->host, req->port).data());
  bexen_cursor cursor{};
  for (bexen_entry *e = bexenfr_first(req->req_headers, &cursor); e;
       e = bexennx_next(req->req_headers, &cursor))
    put(t, "%s: %s\r\n", rt_args(e->name, e->value).data());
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
  uint64_t size = headers_estimate(req->req_headers) + kFixedExtra;
  if (parts.auth) size += static_cast<uint64_t>(parts.auth_len) + kAuthLineExtra;
  if (parts.cookie) size += std::strlen(parts.cookie) + kCookieLineExtra;
  uint64_t post_length = static_cast<uint32_t>(req->post_length);
  if (sends_form_body(req))
    size += post_length + parts.content_digits + kContentBlockExtra;
  else if (req->form_data)
    size += post_length;
  return size + (req->url ? std::strlen(req->url) : 0) + kTargetExtra;
}

// Authorization, Cookie, and the form as the body or else the empty line.
void put_tail(request_text &t, const bexta_request *req, text_parts &parts) {
  if (parts.auth) {
    put(t, "Authorization: %s\r\n", rt_args(parts.auth).data());
    release_owned(t.rt, &parts.auth);
  }
  if (parts.cookie) {
    put(t, "Cookie: %s\r\n", rt_args(parts.cookie).data());
    release_owned(t.rt, &parts.cookie);
  }
  if (sends_form_body(req)) {
    put(t, kContentBlock, rt_args(parts.content_length).data());
    if (put_pairs(t, req->form_data)) drop_last(t);  // no '&', and no line end, after the body
  } else {
    put(t, "\r\n", nullptr);
  }
}

}  // namespace

bool at_credentials_origin(const bexta_request *req) {
  return req->auth_host && req->host && rt_stricmp(req->host, req->auth_host) == 0 &&
         req->port == req->auth_port;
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
        format_decimal(static_cast<uint32_t>(req->post_length), parts.content_length);
  uint64_t size = first_size(req, parts);
  // A text the capacity cannot count is one the heap could never give.
  if (size > static_cast<uint64_t>(INT32_MAX)) {
    raise_error(rt, kErrAlloc);
    return nullptr;
  }
  t.buf = static_cast<char *>(heap_alloc(rt, static_cast<size_t>(size), "REQUEST"));
  if (!t.buf) return nullptr;
  t.capacity = static_cast<int32_t>(size);
  t.buf[0] = '\0';

  put_head(t, req);
  put_tail(t, req, parts);
  guard.dismiss();
  return t.buf;
}
