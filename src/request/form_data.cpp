// Form data: the caller's name/value pairs, form-urlencoded into the request,
// and the length of the form text they make.
#include <cstring>

#include "bexut.h"
#include "request/request.h"
#include "runtime/last_error.h"

namespace {

// Encodes one pair into form: BEXTA_E_NONE, or why the pair cannot be added
// (the form text must stay within a 32-bit length; the heap may refuse a
// block). The pairs are the library's own, so an encoded text may be longer
// than an entry the host adds.
int32_t add_encoded_pair(bexta_rtctx *rt, bexen_entryarr *form, const bexen_entry *pair,
                         int64_t *sum) {
  heap_owned<char> name(rt, form_urlencode(rt, pair->name));
  if (!name) return BEXTA_E_OUT_OF_MEMORY;
  heap_owned<char> value(rt, form_urlencode(rt, pair->value));
  if (!value) return BEXTA_E_OUT_OF_MEMORY;
  size_t name_len = std::strlen(name.get());
  size_t value_len = std::strlen(value.get());
  // '=' after the name and '&' after the value; the last '&' is not sent.
  int64_t next = *sum + static_cast<int64_t>(name_len + value_len) + 2;
  if (next - 1 > INT32_MAX) return BEXTA_E_BAD_ARGUMENT;
  if (bexen_add_long_entry(form, name.get(), static_cast<int32_t>(name_len), value.get(),
                           static_cast<int32_t>(value_len)) != entry_outcome::kAdded)
    return BEXTA_E_OUT_OF_MEMORY;
  *sum = next;
  return BEXTA_E_NONE;
}

void free_form(bexta_rtctx *, bexen_entryarr *form) { bexenfe_free_entryarr(form); }
using owned_form = owned<bexen_entryarr, bexta_rtctx, free_form>;

}  // namespace

extern "C" BEXTA_API bexta_status BEXTA_CALL bextasp_set_postdata(bexta_ctx *ctx,
                                                                  bexta_request *req,
                                                                  bexen_entryarr *form) {
  if (!ctx || !ctx->rtctx) return 0;
  if (!req) return fail_with(ctx, BEXTA_E_BAD_ARGUMENT, bexta_status{0});
  bexta_rtctx *rt = ctx->rtctx;
  return run_recorded(ctx, bexta_status{0}, [&] {
    if (!form) return bexta_status{1};
    // The form is all or nothing: the new pairs are encoded beside the old
    // ones, which stay the request's until every pair is in.
    owned_form encoded(rt, bexen_new_entryarr(rt));
    if (!encoded) return fail_with(ctx, BEXTA_E_OUT_OF_MEMORY, bexta_status{0});
    int64_t sum = 0;
    bexen_cursor cursor{};
    for (bexen_entry *pair = bexenfr_first(form, &cursor); pair;
         pair = bexennx_next(form, &cursor)) {
      int32_t reason = add_encoded_pair(rt, encoded.get(), pair, &sum);
      if (reason != BEXTA_E_NONE) return fail_with(ctx, reason, bexta_status{0});
    }
    release_entryarr(&req->settings.form);
    req->settings.form = encoded.take();
    req->settings.post_length = sum > 0 ? static_cast<int32_t>(sum - 1) : 0;
    return bexta_status{1};
  });
}
