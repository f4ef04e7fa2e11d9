// Form data: the caller's name/value pairs, form-urlencoded into the request,
// and the length of the form text they make.
#include <cstring>

#include "bexut.h"
#include "request/request.h"
#include "runtime/last_error.h"

namespace {

// Encodes one pair into the form: BEXTA_E_NONE, or why the pair cannot be
// added (the entry array refuses texts over its limit and the form text must
// stay within a 32-bit length; the array may have no memory for it).
int32_t add_encoded_pair(bexta_rtctx *rt, bexta_request *req, const bexen_entry *pair,
                         int64_t *sum) {
  heap_owned<char> name(rt, form_urlencode(rt, pair->name));
  if (!name) return BEXTA_E_OUT_OF_MEMORY;
  heap_owned<char> value(rt, form_urlencode(rt, pair->value));
  if (!value) return BEXTA_E_OUT_OF_MEMORY;
  size_t name_len = std::strlen(name.get());
  size_t value_len = std::strlen(value.get());
  // '=' after the name and '&' after the value; the last '&' is not sent.
  int64_t next = *sum + static_cast<int64_t>(name_len + value_len) + 2;
  if (name_len > kEntryTextMax || value_len > kEntryTextMax || next - 1 > INT32_MAX)
    return BEXTA_E_BAD_ARGUMENT;
  if (bexen_add_copied_entry(req->settings.form, name.get(), static_cast<int32_t>(name_len),
                             value.get(), static_cast<int32_t>(value_len),
                             0) != entry_outcome::kAdded)
    return BEXTA_E_OUT_OF_MEMORY;
  *sum = next;
  req->settings.post_length = static_cast<int32_t>(next - 1);
  return BEXTA_E_NONE;
}

}  // namespace

extern "C" BEXTA_API bexta_status BEXTA_CALL bextasp_set_postdata(bexta_ctx *ctx,
                                                                  bexta_request *req,
                                                                  bexen_entryarr *form) {
  if (!ctx || !ctx->rtctx) return 0;
  if (!req) return fail_with(ctx, BEXTA_E_BAD_ARGUMENT, bexta_status{0});
  bexta_rtctx *rt = ctx->rtctx;
  return run_recorded(ctx, bexta_status{0}, [&] {
    if (!form) return bexta_status{1};
    release_entryarr(&req->settings.form);
    req->settings.post_length = 0;
    req->settings.form = bexen_new_entryarr(rt);
    // Without the array nothing is set, however empty the caller's form.
    if (!req->settings.form) return fail_with(ctx, BEXTA_E_OUT_OF_MEMORY, bexta_status{0});
    int64_t sum = 0;
    bexen_cursor cursor{};
    for (bexen_entry *pair = bexenfr_first(form, &cursor); pair;
         pair = bexennx_next(form, &cursor)) {
      int32_t reason = add_encoded_pair(rt, req, pair, &sum);
      if (reason != BEXTA_E_NONE) return fail_with(ctx, reason, bexta_status{0});
    }
    return bexta_status{1};
  });
}
