// Form data: the caller's name/value pairs, form-urlencoded into the request,
// and the length of the form text they make.
#include <cstring>

#include "bexut.h"
#include "request/request.h"

namespace {

// Encodes one pair into the form. False when the pair cannot be added (the
// entry array refuses texts over its limit; the form text must stay within
// a 32-bit length).
bool add_encoded_pair(bexta_rtctx *rt, bexta_request *req, const bexen_entry *pair, int64_t *sum) {
  char *name = nullptr;
  char *value = nullptr;
  auto guard = on_unwind([&] {
    heap_free_quiet(rt, name);
    heap_free_quiet(rt, value);
  });
  name = url_encode(rt, pair->name);
  value = url_encode(rt, pair->value);
  size_t name_len = std::strlen(name);
  size_t value_len = std::strlen(value);
  // '=' after the name and '&' after the value; the last '&' is not sent.
  int64_t next = *sum + static_cast<int64_t>(name_len + value_len) + 2;
  bool added = name_len <= kEntryTextMax && value_len <= kEntryTextMax && next - 1 <= INT32_MAX &&
               bexenae_add_entry(req->form_data, name, static_cast<int32_t>(name_len), value,
                                 static_cast<int32_t>(value_len), 0) == 0;
  guard.dismiss();
  heap_free(rt, name);
  heap_free(rt, value);
  if (!added) return false;
  *sum = next;
  req->post_length = static_cast<int32_t>(next - 1);
  return true;
}

}  // namespace

extern "C" BEXTA_API bexta_status BEXTA_CALL bextasp_set_postdata(bexta_ctx *ctx,
                                                                  bexta_request *req,
                                                                  bexen_entryarr *form) {
  if (!ctx || !ctx->rtctx || !req) return 0;
  bexta_rtctx *rt = ctx->rtctx;
  return run_in_frame(rt, bexta_status{0}, [&] {
    if (!form) return bexta_status{1};
    release_entryarr(&req->form_data);
    req->post_length = 0;
    req->form_data = bexence_create_entryarr(rt);
    // Without the array nothing is set, however empty the caller's form.
    if (!req->form_data) return bexta_status{0};
    int64_t sum = 0;
    bexen_cursor cursor{};
    for (bexen_entry *pair = bexenfr_first(form, &cursor); pair;
         pair = bexennx_next(form, &cursor)) {
      if (!add_encoded_pair(rt, req, pair, &sum)) return bexta_status{0};
    }
    return bexta_status{1};
  });
}
