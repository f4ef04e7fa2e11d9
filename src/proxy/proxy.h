// Proxy settings of a client context, their lookup in the environment and
// the registry, and the per-request routing decision.
#pragma once

#include "bexta.h"
#include "request/request.h"

constexpr uint32_t kSettingBufferSize = 260;

// Sets via_proxy for the request. A plain URL goes through the context's
// proxy (the host's, else "http_proxy"); a secure one through the host's
// proxy, else "https_proxy" or "HTTPS_PROXY".
void route_request(bexta_ctx *ctx, bexta_request *req);
// The proxy to connect to for a request that route_request sent through one,
// and its port: its scheme's, or, after a redirect to the other scheme, the
// other one. Null when there is none.
const char *proxy_for(bexta_ctx *ctx, const bexta_request *req, int32_t *port);
bool no_proxy_match(bexta_ctx *ctx, bexta_request *req);
// The setting's text, a heap block of rt owned by the caller, or null.
char *lookup_setting(bexta_rtctx *rt, const char *name);
// directory\name.extension with runs of backslashes collapsed; a heap block
// of rt owned by the caller, or null.
char *join_path(bexta_rtctx *rt, const char *directory, const char *name, const char *extension);

// The heap blocks that lookup_setting and join_path hand out carry the tag
// "DST" and are released by the caller with heap_free; route_request releases
// the settings it looks up once it has stored its own copies.

constexpr int32_t kProxyDefaultPort = 80;

// Stores a proxy text ("[scheme://]host[:port][/...]") as the context's
// proxy_host and proxy_port, replacing the earlier ones; true once stored.
// A raise leaves the earlier setting in place.
bool store_proxy(bexta_ctx *ctx, const char *text);
// Stores a copy of the list, less its leading blanks, as the context's
// no_proxy; true once stored. A raise leaves the earlier list in place.
bool store_no_proxy(bexta_ctx *ctx, const char *text);
// Stores a proxy text as the proxy of secure URLs taken from the settings.
bool store_secure_proxy(bexta_ctx *ctx, const char *text);
