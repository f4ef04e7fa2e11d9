/* A host built the way a Visual Studio project builds one: Microsoft's ABI,
 * linked by Microsoft's rules against BEXTA.lib alone. It uses no C runtime
 * (none of Microsoft's is at hand here), only KERNEL32 for its output, and
 * fetches a page when BEXTA_NGINX_PORT names a server. */
#include "bexta.h"

__declspec(dllimport) void *__stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void *file, const void *data, unsigned long count,
                                              unsigned long *written, void *overlapped);
__declspec(dllimport) unsigned long __stdcall GetEnvironmentVariableA(const char *name, char *value,
                                                                      unsigned long room);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

enum { kStdOutput = (unsigned long)-11, kUrlRoom = 96 };

static unsigned long text_length(const char *text) {
  unsigned long n = 0;
  while (text[n] != '\0') n++;
  return n;
}

static void say(const char *text) {
  unsigned long written;
  WriteFile(GetStdHandle(kStdOutput), text, text_length(text), &written, 0);
}

static char *append(char *at, const char *text) {
  while (*text != '\0') *at++ = *text++;
  *at = '\0';
  return at;
}

static int body_is(const char *body, int32_t length, const char *expected) {
  int32_t i;
  for (i = 0; i < length && expected[i] != '\0'; i++)
    if (body[i] != expected[i]) return 0;
  return i == length || (i == length - 1 && body[i] == '\n');
}

/* 1 when the page came back, 0 when it did not, -1 without a server. */
static int fetch_page(bexta_ctx *ctx) {
  char port[8], url[kUrlRoom];
  char *body = 0;
  int32_t length = 0;
  bexta_request *req;
  int ok;
  unsigned long n = GetEnvironmentVariableA("BEXTA_NGINX_PORT", port, sizeof port);
  if (n == 0 || n >= sizeof port) return -1;
  append(append(append(url, "http://127.0.0.1:"), port), "/index.html");
  req = bextacr_create_request(ctx, url);
  if (req == 0) return 0;
  ok = bextamr_make_request(ctx, req, &body, &length, 0, 1) == BEXTA_COMPLETE &&
       body_is(body, length, "hello, bexta");
  bextadr_destroy_request(ctx, req);
  return ok;
}

void host_entry(void) {
  bexta_ctx *ctx = bextari_initialize();
  bexta_rtctx *rt;
  bexen_entryarr *arr;
  bexen_cursor cursor;
  bexen_entry *e;
  int ok, fetched;
  if (ctx == 0) {
    say("msvc host: no client context\n");
    ExitProcess(1);
  }
  rt = ctx->rtctx;
  arr = bexence_create_entryarr(rt);
  ok = arr != 0 && bexenae_add_entry(arr, "Accept", -1, "text/plain", -1, 0) == 0;
  e = arr != 0 ? bexenfr_first(arr, &cursor) : 0;
  ok = ok && e != 0 && e->value_len == 10;
  if (arr != 0) bexenfe_free_entryarr(arr);
  fetched = fetch_page(ctx);
  bextaclf_cleanf(rt, ctx);
  bextarc_cleanup(&rt);
  ok = ok && fetched != 0;
  say(!ok           ? "msvc host: failed\n"
      : fetched > 0 ? "msvc host: works, page fetched\n"
                    : "msvc host: works (no server)\n");
  ExitProcess(ok ? 0 : 1);
}
