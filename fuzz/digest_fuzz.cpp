// Digest challenges from a server (WWW-Authenticate values): parsing the
// realm, nonce, opaque and stale parameters into a request, choosing among
// the challenges of the value, and the Digest Authorization value computed
// over what was chosen.
//
// Input: the host and path of the request ("host/dir/file", read as an
// http:// URL), a line feed, the user, a line feed, the password, a line
// feed, then the challenge (the rest). The first byte also picks the method.
#include <string>

#include "auth/auth.h"
#include "fuzz_support.h"

namespace {

enum piece_index { kUrl = 0, kUser, kPassword, kChallenge, kPieceCount };
const char kFallbackUrl[] = "http://www.example.com/dir/index.html";
const char kDigestStart[] = "Digest username=\"";

bexta_request *request_for(const fuzz::text &host_and_path) {
  std::string url = "http://" + std::string(host_and_path.get());
  bexta_request *req = bextacr_create_request(fuzz::context(), url.c_str());
  return req ? req : bextacr_create_request(fuzz::context(), kFallbackUrl);
}

void one_input(const uint8_t *data, size_t size, bool checks) {
  bexta_ctx *ctx = fuzz::context();
  std::vector<fuzz::text> in = fuzz::pieces(data, size, kPieceCount);
  bexta_request *req = request_for(in[kUrl]);
  if (!req) return;
  if (size > 0) bextasm_set_method(ctx, req, data[0] % kMethodCount);
  bextasai_set_auth_info(ctx, req, in[kUser].get(), in[kPassword].get());

  request_auth &a = req->auth;
  fuzz::framed_void(
      [&] { parse_challenge(ctx, in[kChallenge].get(), &a.realm, &a.nonce, &a.opaque, &a.stale); });
  bexen_entryarr *headers = bexence_create_entryarr(ctx->rtctx);
  if (headers &&
      bexenae_add_entry(headers, "WWW-Authenticate", -1, in[kChallenge].get(), -1, 0) == 0) {
    fuzz::framed_void([&] {
      pick_challenge(ctx->rtctx, headers, "www-authenticate",
                     {&a.realm, &a.nonce, &a.opaque, &a.stale, &a.terms});
    });
  }
  if (headers) bexenfe_free_entryarr(headers);
  // The count and client nonce as an answer with qop would carry them.
  const digest_request d = {req->settings.user,
                            req->settings.password,
                            a.realm,
                            a.nonce,
                            a.opaque,
                            static_cast<digest_algorithm>(a.terms.algorithm),
                            a.terms.algorithm_named != 0,
                            a.terms.qop_auth != 0,
                            method_text(req),
                            req->settings.path,
                            "0123456789abcdef0123456789abcdef",
                            1};
  char *value = nullptr;
  int32_t length = fuzz::framed(int32_t{0}, [&] { return digest_credentials(ctx, d, &value); });
  if (checks && req->settings.user) {
    fuzz::expect(length > 0 && value, "no Digest value for a handle with credentials");
    fuzz::expect(std::strlen(value) == static_cast<size_t>(length),
                 "the Digest value's length is not its text's");
    fuzz::expect(std::strncmp(value, kDigestStart, sizeof kDigestStart - 1) == 0,
                 "the Digest value does not start with its scheme and user");
  }
  if (value) fuzz::framed_void([&] { heap_free(ctx->rtctx, value); });
  bextadr_destroy_request(ctx, req);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::run_input(data, size, one_input);
  return 0;
}
