// Setting a request's method (by index or by name), credentials and request
// headers.
#include <cstring>

#include "bexut.h"
#include "request/request.h"
#include "runtime/last_error.h"

namespace {

// A copy of text, or null for null; *copied says whether it is what the
// caller asked for (false: no block for it).
char *copy_or_null(bexta_rtctx *rt, const char *text, bool *copied) {
  char *copy = nullptr;
  copy_text(rt, &copy, text);
  *copied = !text || copy;
  return copy;
}

// A control byte (tab among them) has no place in a user name or password
// (RFC 7617 section 2): a Digest answer writes the user name into its line,
// where CR LF would start a header of the server's choosing.
bool holds_credential_control_byte(const char *text) {
  return holds_control_byte(text, std::strlen(text), false);
}

}  // namespace

extern "C" {

BEXTA_API bexta_status BEXTA_CALL bextasm_set_method(bexta_ctx *ctx, bexta_request *req,
                                                     int32_t method) {
  if (!ctx || !ctx->rtctx) return 0;
  if (!req) return fail_with(ctx, BEXTA_E_BAD_ARGUMENT, bexta_status{0});
  return run_recorded(ctx, bexta_status{0}, [&] {
    if (method < 0 || method >= kMethodCount)
      return fail_with(ctx, BEXTA_E_BAD_ARGUMENT, bexta_status{0});
    req->settings.method = static_cast<uint8_t>(method);
    release_owned(ctx->rtctx, &req->settings.method_name);
    return bexta_status{1};
  });
}

BEXTA_API bexta_status BEXTA_CALL bextasmn_set_method_name(bexta_ctx *ctx, bexta_request *req,
                                                           const char *name) {
  if (!ctx || !ctx->rtctx) return 0;
  if (!req || !name) return fail_with(ctx, BEXTA_E_BAD_ARGUMENT, bexta_status{0});
  bexta_rtctx *rt = ctx->rtctx;
  return run_recorded(ctx, bexta_status{0}, [&] {
    size_t length = 0;
    while (length <= kMethodNameLimit && name[length] != '\0') ++length;
    if (length > kMethodNameLimit || !is_token(name, length))
      return fail_with(ctx, BEXTA_E_BAD_ARGUMENT, bexta_status{0});
    // A name of the table is that method, with all the library does for it
    // (a HEAD's response has no body, a GET follows redirects).
    for (uint8_t i = 0; i < kMethodCount; ++i) {
      if (std::strcmp(kMethodNames[i], name) == 0) {
        release_owned(rt, &req->settings.method_name);
        req->settings.method = i;
        return bexta_status{1};
      }
    }
    char *copy = copy_span(rt, name, length);
    if (!copy) return bexta_status{0};
    release_owned(rt, &req->settings.method_name);
    req->settings.method_name = copy;
    req->settings.method = kMethodNamed;
    return bexta_status{1};
  });
}

BEXTA_API bexta_status BEXTA_CALL bextasai_set_auth_info(bexta_ctx *ctx, bexta_request *req,
                                                         const char *user, const char *password) {
  if (!ctx || !ctx->rtctx) return 0;
  if (!req || !user || !password || holds_credential_control_byte(user) ||
      holds_credential_control_byte(password))
    return fail_with(ctx, BEXTA_E_BAD_ARGUMENT, bexta_status{0});
  bexta_rtctx *rt = ctx->rtctx;
  return run_recorded(ctx, bexta_status{0}, [&] {
    // Every copy is made before a field changes: the handle never holds one
    // person's name with another's password.
    bool copied[3];
    heap_owned<char> user_copy(rt, copy_or_null(rt, user, &copied[0]));
    heap_owned<char> password_copy(rt, copy_or_null(rt, password, &copied[1]));
    // The credentials are for the server named now; a redirect to another
    // origin must not carry them along.
    heap_owned<char> host_copy(rt, copy_or_null(rt, req->settings.host, &copied[2]));
    if (!copied[0] || !copied[1] || !copied[2]) return bexta_status{0};
    if (!replace_owned(rt, &req->settings.user, user_copy.take()) ||
        !replace_owned(rt, &req->settings.password, password_copy.take()) ||
        !replace_owned(rt, &req->auth.host, host_copy.take()))
      return bexta_status{0};
    req->auth.port = req->settings.port;
    req->auth.secure = req->settings.secure;
    return bexta_status{1};
  });
}

BEXTA_API bexta_status BEXTA_CALL bextash_set_headers(bexta_ctx *ctx, bexta_request *req,
                                                      bexen_entryarr *headers) {
  if (!ctx || !ctx->rtctx) return 0;
  if (!req) return fail_with(ctx, BEXTA_E_BAD_ARGUMENT, bexta_status{0});
  bexta_rtctx *rt = ctx->rtctx;
  return run_recorded(ctx, bexta_status{0}, [&] {
    if (!headers) return bexta_status{1};
    release_entryarr(&req->settings.headers);
    // A pair that cannot be copied ends the copy in a frame of its own: the
    // request keeps the pairs copied before it, or no headers at all, and the
    // call answers 1 with out of memory as its reason.
    run_in_frame(rt, false, [&] {
      return bexen_copy_entryarr(headers, &req->settings.headers) == entry_outcome::kAdded;
    });
    // The headers are for the server named now. Without a copy of its name
    // they belong to no origin, and those bound to one are never sent.
    req->settings.headers_origin.port = req->settings.port;
    req->settings.headers_origin.secure = req->settings.secure;
    // As with the copy, a failure here is no failure of the call.
    run_in_frame(rt, false, [&] {
      release_owned(rt, &req->settings.headers_origin.host);
      bool copied = false;
      req->settings.headers_origin.host = copy_or_null(rt, req->settings.host, &copied);
      return copied;
    });
    return bexta_status{1};
  });
}

}  // extern "C"
