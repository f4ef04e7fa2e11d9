// The runtime context behind a client context and how it is brought up and
// down (the frames the exports run in are in runtime/frames.h).
#pragma once

#include <cstdint>

#include "bexta.h"
#include "runtime/core_runtime.h"

struct plat_tls_provider;
struct digest_nonce_count;
struct connection_pool;

struct bexta_rtctx {
  rt_heap *heap;  // every block of the library lives in it
  rt_formatter *formatter;
  rt_error_manager *err_mgr;
  int32_t err_facility;  // the facility the library raises in
  // The context's reason of its latest failure and its settings.
  int32_t last_error;
  // While a recorded export's body runs (recording), the first failure that
  // fixes the call's reason (reason_fixed: a raise, a text over its limit)
  // keeps it from being replaced by a later, vaguer one of the same call,
  // whichever frame caught the raise.
  uint8_t recording;
  uint8_t reason_fixed;
  int32_t connect_timeout_ms;
  int32_t io_timeout_ms;
  int32_t redirects;          // BEXTA_REDIRECTS_*
  int32_t pieces_as_arrived;  // 1: a piece is handed out as soon as bytes come
  int32_t decode_content;     // 1: gzip and deflate bodies are asked for and decoded
  int32_t auth_on_challenge;  // 1: credentials only in answer to a challenge
  int32_t total_timeout_ms;
  int32_t keep_alive;
  int32_t max_redirects;  // the most redirects one call follows
  // When the running exchange call must end (plat_now_ms), or 0 for no limit.
  int64_t call_deadline_ms;
  // State of the library's own for the context.
  plat_tls_provider *tls_provider;  // made on the first secure exchange
  connection_pool *pool;            // idle kept-alive connections, made on first use
  // The proxy for "https" URLs taken from the settings, once found (the
  // host's own proxy, set with bextasp_set_proxy, serves both schemes).
  char *secure_proxy_host;
  int32_t secure_proxy_port;
  uint8_t proxy_from_setting;  // proxy_host was taken from "http_proxy"
  // The credentials of the user information in the proxy texts, %-decoded
  // (null while there are none): of proxy_host, and of secure_proxy_host.
  char *proxy_user;
  char *proxy_password;
  char *secure_proxy_user;
  char *secure_proxy_password;
  // The counts of the Digest nonces answered in the context, newest first.
  digest_nonce_count *nonce_counts;
};

// 0, or -1 when the runtime context cannot be built.
int runtime_start(bexta_rtctx **where);
int runtime_stop(bexta_rtctx **where);
