/* A small host program built against an installed copy of bexta. */
#include <bexta.h>
#include <stdio.h>

/* Round-trips one header entry through the library and returns 0 only if the value "text/plain",
   passed with length -1, comes back measured as 10 bytes. */
int main(void) {
  bexta_ctx *ctx = bextari_initialize();
  if (!ctx) return 1;
  /* Fetched now because bextarc_cleanup still needs it after ctx is gone. */
  bexta_rtctx *rt = ctx->rtctx;
  bexen_entryarr *arr = bexence_create_entryarr(rt);
  int ok = arr && bexenae_add_entry(arr, "Accept", -1, "text/plain", -1, 0) == 0;
  bexen_cursor cursor;
  bexen_entry *e = arr ? bexenfr_first(arr, &cursor) : NULL;
  ok = ok && e && e->value_len == 10;
  if (arr) bexenfe_free_entryarr(arr);
  bextaclf_cleanf(rt, ctx);
  bextarc_cleanup(&rt);
  puts(ok ? "installed bexta works" : "installed bexta failed");
  return ok ? 0 : 1;
}
