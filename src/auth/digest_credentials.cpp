// The Digest Authorization value in its RFC 2069 form (no quality of
// protection): the MD5 response over the credentials and the challenge.
#include <cstdint>
#include <cstring>

#include "auth/auth.h"
#include "bexut.h"

namespace {

const char kDigestWord[] = "Digest";
const char kFormatOpaque[] =
    "%s username=\"%s\", realm=\"%s\", nonce=\"%s\", response=\"%s\", uri=\"%s\", opaque=\"%s\"";
const char kFormatPlain[] =
    "%s username=\"%s\", realm=\"%s\", nonce=\"%s\", response=\"%s\", uri=\"%s\"";
constexpr size_t kBlockSlack = 34;  // the response digest and the terminator

// A missing challenge value counts as the empty text.
const char *or_empty(const char *text) { return text ? text : rt_empty_text; }
size_t text_length(const char *text) { return std::strlen(or_empty(text)); }

// Adds to *sum, remembering in *overflow when the total no longer fits.
void add_size(size_t *sum, size_t part, bool *overflow) {
  if (part > SIZE_MAX - *sum) *overflow = true;
  *sum += part;
}

// Room for every text the block holds in turn: the final value (whose
// formula also covers method:path and HA1:nonce:HA2) and user:realm:password,
// which is the longest one when the password is long. 0 when it cannot be
// represented as a block the formatter can fill.
size_t block_size(const bexta_request *req, const char *format) {
  bool overflow = false;
  size_t final_size = 0;
  add_size(&final_size, sizeof kDigestWord - 1, &overflow);
  add_size(&final_size, text_length(req->settings.user), &overflow);
  add_size(&final_size, text_length(req->auth.realm), &overflow);
  add_size(&final_size, text_length(req->auth.nonce), &overflow);
  add_size(&final_size, text_length(req->settings.path), &overflow);
  add_size(&final_size, std::strlen(format), &overflow);
  add_size(&final_size, text_length(req->auth.opaque), &overflow);
  add_size(&final_size, kBlockSlack, &overflow);

  size_t secret_size = 0;
  add_size(&secret_size, text_length(req->settings.user), &overflow);
  add_size(&secret_size, text_length(req->auth.realm), &overflow);
  add_size(&secret_size, text_length(req->settings.password), &overflow);
  add_size(&secret_size, 3, &overflow);  // two colons and the terminator

  size_t size = final_size > secret_size ? final_size : secret_size;
  if (overflow || size > static_cast<size_t>(INT32_MAX)) return 0;
  return size;
}

// Prints into the block and digests what was printed; false when it did not
// fit, which the sizing above rules out.
bool print_and_digest(bexta_rtctx *rt, char *block, size_t size, const char *format,
                      const rt_targ *args, char digest[kMd5HexSize]) {
  if (rt_fmt_print(rt->formatter, block, static_cast<int32_t>(size), format, args) < 0) {
    return false;
  }
  md5_hex(block, digest);
  return true;
}

// The response digest MD5(HA1:nonce:HA2), with HA1 = MD5(user:realm:password)
// and HA2 = MD5(method:path), each text printed into the block in turn.
bool response_digest(bexta_rtctx *rt, const bexta_request *req, char *block, size_t size,
                     char response[kMd5HexSize]) {
  char ha1[kMd5HexSize];
  char ha2[kMd5HexSize];
  return print_and_digest(
             rt, block, size, "%s:%s:%s",
             rt_args(req->settings.user, or_empty(req->auth.realm), req->settings.password).data(),
             ha1) &&
         print_and_digest(rt, block, size, "%s:%s",
                          rt_args(kMethodNames[req->settings.method], req->settings.path).data(),
                          ha2) &&
         print_and_digest(rt, block, size, "%s:%s:%s",
                          rt_args(ha1, or_empty(req->auth.nonce), ha2).data(), response);
}

}  // namespace

int32_t digest_credentials(bexta_ctx *ctx, bexta_request *req, char **out) {
  bexta_rtctx *rt = ctx->rtctx;
  *out = nullptr;
  const char *format = req->auth.opaque && *req->auth.opaque ? kFormatOpaque : kFormatPlain;
  size_t size = block_size(req, format);
  if (size == 0) {
    raise_error(rt, kErrAlloc);
    return 0;
  }
  auto *block = static_cast<char *>(heap_alloc(rt, size));
  if (!block) return 0;

  char response[kMd5HexSize];
  int32_t length = -1;
  if (response_digest(rt, req, block, size, response)) {
    length = rt_fmt_print(
        rt->formatter, block, static_cast<int32_t>(size), format,
        rt_args(kDigestWord, req->settings.user, or_empty(req->auth.realm),
                or_empty(req->auth.nonce), response, req->settings.path, or_empty(req->auth.opaque))
            .data());
  }
  if (length < 0) {
    heap_free(rt, block);
    return 0;
  }
  *out = block;
  return length;
}
