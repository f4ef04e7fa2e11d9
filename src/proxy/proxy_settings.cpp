// The proxy and no-proxy settings of a client context: the two exports and
// the stores that route_request shares with them.
#include <cstring>

#include "bexut.h"
#include "proxy/proxy.h"
#include "runtime/last_error.h"

namespace {

const char kSchemeSeparator[] = "://";

enum proxy_store_result : uint8_t { kProxyStored, kProxyNoMemory, kProxyRefused };

// Where a proxy text goes: the host's proxy (or "http_proxy"), or the one
// for secure URLs taken from the settings.
struct proxy_slot {
  char **host;
  int32_t *port;
  char **user;
  char **password;
};

// Decodes the %-escapes of text in place; a '%' not followed by two hex
// digits stays as it is. The decoded length.
size_t percent_decode(char *text, size_t length) {
  size_t out = 0;
  for (size_t in = 0; in < length; ++in) {
    int high = in + 2 < length && text[in] == '%' ? hex_value(text[in + 1]) : -1;
    int low = high >= 0 ? hex_value(text[in + 2]) : -1;
    if (low >= 0) {
      text[out++] = static_cast<char>(high * 16 + low);
      in += 2;
    } else {
      text[out++] = text[in];
    }
  }
  text[out] = '\0';
  return out;
}

// A %-decoded copy of [text, text + length) at *copy and its decoded
// length; false when the heap refused it.
bool decoded_copy(bexta_rtctx *rt, const char *text, size_t length, heap_owned<char> *copy,
                  size_t *decoded) {
  copy->reset(copy_span(rt, text, length));
  if (!*copy) return false;
  *decoded = percent_decode(copy->get(), length);
  return true;
}

// The user information before the host, user[:password]: both %-decoded,
// so that '@' and ':' can be written %40 and %3A inside them.
proxy_store_result read_credentials(bexta_rtctx *rt, const char *info, size_t length,
                                    heap_owned<char> *user, heap_owned<char> *password) {
  const auto *colon = static_cast<const char *>(std::memchr(info, ':', length));
  size_t user_length = colon ? static_cast<size_t>(colon - info) : length;
  const char *pass = colon ? colon + 1 : info + length;
  size_t decoded[2] = {};
  if (!decoded_copy(rt, info, user_length, user, &decoded[0]) ||
      !decoded_copy(rt, pass, static_cast<size_t>(info + length - pass), password, &decoded[1]))
    return kProxyNoMemory;
  // Decoded bytes go into a header line: a line break there would start a
  // header of the text's choosing, a tab would in a Digest answer, and a
  // zero byte would cut the text short.
  if (holds_control_byte(user->get(), decoded[0], false) ||
      holds_control_byte(password->get(), decoded[1], false))
    return kProxyRefused;
  return kProxyStored;
}

// The authority of a proxy text, after its blanks and its scheme; whatever
// follows it (a path) is of no use for a proxy.
const char *authority_of(const char *text, size_t *length) {
  const char *rest = skip_blanks(text);
  if (const char *scheme_end = std::strstr(rest, kSchemeSeparator)) {
    rest = scheme_end + std::strlen(kSchemeSeparator);
  }
  *length = std::strcspn(rest, "/");
  return rest;
}

// User information ends at the last '@' of the authority: the host is what
// follows it, whatever the user name or password hold. Null without one.
const char *user_info_end(const char *authority, size_t length) {
  const char *at = nullptr;
  for (const char *c = authority; c < authority + length; ++c) {
    if (*c == '@') at = c;
  }
  return at;
}

proxy_store_result store_proxy_at(bexta_rtctx *rt, const char *text, const proxy_slot &slot) {
  size_t length = 0;
  const char *rest = authority_of(text, &length);
  const char *at = user_info_end(rest, length);
  heap_owned<char> user(rt, nullptr);
  heap_owned<char> password(rt, nullptr);
  if (at) {
    proxy_store_result read =
        read_credentials(rt, rest, static_cast<size_t>(at - rest), &user, &password);
    if (read != kProxyStored) return read;
    length -= static_cast<size_t>(at + 1 - rest);
    rest = at + 1;
  }
  // An IPv6 address in brackets is stored without them.
  bracketed_host bracketed{};
  bool in_brackets = split_bracketed_host(rest, rest + length, &bracketed);
  heap_owned<char> host(
      rt, in_brackets ? copy_span(rt, bracketed.host,
                                  static_cast<size_t>(bracketed.host_end - bracketed.host))
                      : copy_span(rt, rest, length));
  if (!host) return kProxyNoMemory;
  int32_t port = kProxyDefaultPort;
  if (in_brackets) {
    if (bracketed.port) port = parse_decimal(bracketed.port, rest + length);
  } else if (char *colon = std::strchr(host.get(), ':')) {
    *colon = '\0';
    port = parse_decimal(colon + 1, host.get() + length);
  }
  // Credentials without a user name are none.
  if (user && !*user.get()) {
    user.reset(nullptr);
    password.reset(nullptr);
  }
  // The earlier setting stays when the heap refuses its text.
  if (!replace_owned(rt, slot.host, host.take())) return kProxyNoMemory;
  *slot.port = port;
  if (!replace_owned(rt, slot.user, user.take()) ||
      !replace_owned(rt, slot.password, password.take()))
    return kProxyNoMemory;
  return kProxyStored;
}

proxy_slot plain_slot(bexta_ctx *ctx) {
  bexta_rtctx *rt = ctx->rtctx;
  return {&ctx->proxy_host, &ctx->proxy_port, &rt->proxy_user, &rt->proxy_password};
}

proxy_slot secure_slot(bexta_ctx *ctx) {
  bexta_rtctx *rt = ctx->rtctx;
  return {&rt->secure_proxy_host, &rt->secure_proxy_port, &rt->secure_proxy_user,
          &rt->secure_proxy_password};
}

// A proxy taken from a setting: credentials that cannot go into a header
// are left out, and the proxy's challenge then reaches the host.
bool store_setting_at(bexta_ctx *ctx, const char *text, const proxy_slot &slot) {
  proxy_store_result stored = store_proxy_at(ctx->rtctx, text, slot);
  if (stored != kProxyRefused) return stored == kProxyStored;
  size_t length = 0;
  const char *authority = authority_of(text, &length);
  return store_proxy_at(ctx->rtctx, user_info_end(authority, length) + 1, slot) == kProxyStored;
}

}  // namespace

bool store_proxy(bexta_ctx *ctx, const char *text) {
  return store_setting_at(ctx, text, plain_slot(ctx));
}

bool store_secure_proxy(bexta_ctx *ctx, const char *text) {
  return store_setting_at(ctx, text, secure_slot(ctx));
}

bool store_no_proxy(bexta_ctx *ctx, const char *text) {
  bexta_rtctx *rt = ctx->rtctx;
  const char *rest = skip_blanks(text);
  heap_owned<char> list(rt, copy_span(rt, rest, std::strlen(rest)));
  return list && replace_owned(rt, &ctx->no_proxy, list.take());
}

extern "C" {

BEXTA_API bexta_status BEXTA_CALL bextasp_set_proxy(bexta_ctx *ctx, const char *proxy) {
  // An empty text is refused before any frame, leaving the setting lookup in force.
  if (!ctx || !ctx->rtctx) return 0;
  if (!proxy || !*proxy) return fail_with(ctx, BEXTA_E_BAD_ARGUMENT, bexta_status{0});
  return run_recorded<bexta_status>(ctx, 0, [&] {
    switch (store_proxy_at(ctx->rtctx, proxy, plain_slot(ctx))) {
      case kProxyNoMemory:
        return bexta_status{0};
      case kProxyRefused:
        return fail_with(ctx, BEXTA_E_BAD_ARGUMENT, bexta_status{0});
      case kProxyStored:
        break;
    }
    // The host's own proxy serves both schemes.
    ctx->rtctx->proxy_from_setting = 0;
    return bexta_status{1};
  });
}

BEXTA_API bexta_status BEXTA_CALL bextasnp_set_no_proxy(bexta_ctx *ctx, const char *list) {
  if (!ctx || !ctx->rtctx) return 0;
  if (!list) return fail_with(ctx, BEXTA_E_BAD_ARGUMENT, bexta_status{0});
  return run_recorded<bexta_status>(
      ctx, 0, [&] { return bexta_status(store_no_proxy(ctx, list) ? 1 : 0); });
}

}  // extern "C"
