// Texts from the host program: request URLs (creating a handle splits them
// into host, port and path), the form-urlencoding of a text, and the proxy
// and no-proxy settings with the no-proxy decision for the request.
//
// Input: the URL, a line feed, the proxy text, a line feed, the no-proxy
// list (the rest). The URL line is also what gets form-urlencoded.
#include <cctype>
#include <string>

#include "fuzz_support.h"
#include "proxy/proxy.h"
#include "request/request.h"

namespace {

enum piece_index { kUrl = 0, kProxy, kNoProxy, kPieceCount };

// Bytes the encoding writes as they are, beside letters and digits.
const char kMarks[] = "!$'()*,-._";

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// The text back from its form-urlencoding, or "\x01?" when the encoding holds
// a byte the form does not allow.
std::string form_decoded(const char *encoded) {
  std::string out;
  for (const char *p = encoded; *p; ++p) {
    if (*p == '+') {
      out += ' ';
    } else if (*p == '%') {
      if (!is_hex_digit(p[1]) || !is_hex_digit(p[2])) return "\x01?";
      out += static_cast<char>(hex_value(p[1]) * 16 + hex_value(p[2]));
      p += 2;
    } else if (std::isalnum(static_cast<unsigned char>(*p)) || std::strchr(kMarks, *p)) {
      out += *p;
    } else {
      return "\x01?";
    }
  }
  return out;
}

void check_request(const bexta_request *req) {
  fuzz::expect(req->settings.url && req->settings.host && req->settings.path,
               "a created handle lacks its URL parts");
  fuzz::expect(req->settings.path[0] == '/', "a request path does not start with a slash");
  fuzz::expect(std::strchr(req->settings.host, '/') == nullptr, "a host holds a slash");
  fuzz::expect(std::strlen(req->settings.host) + std::strlen(req->settings.path) <=
                   std::strlen(req->settings.url),
               "the URL parts are longer than the URL");
  // What a request keeps is what its request line may carry.
  for (const char *p = req->settings.url; *p; ++p) {
    fuzz::expect(*p != ' ' && *p != '#' && !is_control_byte(*p),
                 "a kept URL holds a space, a fragment or a control byte");
  }
}

void encode(bexta_ctx *ctx, const char *text, bool checks) {
  char *encoded =
      fuzz::framed(static_cast<char *>(nullptr), [&] { return form_urlencode(ctx->rtctx, text); });
  if (!encoded) return;
  if (checks)
    fuzz::expect(form_decoded(encoded) == text, "the form-urlencoding does not decode back");
  fuzz::framed_void([&] { heap_free(ctx->rtctx, encoded); });
}

void set_proxy(bexta_ctx *ctx, const char *text, bool checks) {
  bexta_status set = bextasp_set_proxy(ctx, text);
  if (!checks) return;
  // Only an empty text and credentials that cannot go into a header are
  // refused.
  fuzz::expect(set == (*text ? 1 : 0) || bextale_last_error(ctx, nullptr) == BEXTA_E_BAD_ARGUMENT,
               "a proxy text was refused");
  if (set) {
    fuzz::expect(ctx->proxy_host != nullptr, "a proxy was set without a host");
    fuzz::expect(std::strpbrk(ctx->proxy_host, "/:@") == nullptr,
                 "a proxy host holds a port, a path or user information");
  }
}

void one_input(const uint8_t *data, size_t size, bool checks) {
  bexta_ctx *ctx = fuzz::context();
  std::vector<fuzz::text> in = fuzz::pieces(data, size, kPieceCount);
  bexta_request *req = bextacr_create_request(ctx, in[kUrl].get());
  if (req && checks) check_request(req);
  encode(ctx, in[kUrl].get(), checks);
  set_proxy(ctx, in[kProxy].get(), checks);
  bexta_status listed = bextasnp_set_no_proxy(ctx, in[kNoProxy].get());
  if (checks) fuzz::expect(listed == 1, "a no-proxy list was refused");
  if (req) fuzz::framed(false, [&] { return no_proxy_match(ctx, req); });
  // The settings are the context's: they go with each input so that the next
  // starts from none and the heap count comes back.
  fuzz::framed_void([&] {
    bexta_rtctx *rt = ctx->rtctx;
    for (char **text : {&ctx->proxy_host, &ctx->no_proxy, &rt->proxy_user, &rt->proxy_password})
      release_owned(rt, text);
  });
  ctx->proxy_port = 0;
  bextadr_destroy_request(ctx, req);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::run_input(data, size, one_input);
  return 0;
}
