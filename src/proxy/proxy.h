// Proxy settings of a client context, their lookup in the environment and
// the registry, and the per-request routing decision.
#pragma once

#include "bexta.h"
#include "request/request.h"

constexpr uint32_t kSettingBufferSize = 260;
constexpr int32_t kProxyDefaultPort = 80;

// Sets via_proxy for the request. A plain URL goes through the context's
// proxy (the host's, else "http_proxy"); a secure one through the host's
// proxy, else "https_proxy" or "HTTPS_PROXY". False when a setting found
// cannot be stored; via_proxy is then unchanged.
bool route_request(bexta_ctx *ctx, bexta_request *req);
// The proxy to connect to for a request that route_request sent through one,
// and its port: its scheme's, or, after a redirect to the other scheme, the
// other one. Null when there is none.
const char *proxy_for(const bexta_ctx *ctx, const bexta_request *req, int32_t *port);
// The credentials of that proxy's text (the password empty when it had
// none): true when the request goes through a proxy whose text named a user.
bool proxy_credentials_for(const bexta_ctx *ctx, const bexta_request *req, const char **user,
                           const char **password);
// Whether an item of the context's no-proxy list sends the request's host
// (and port) direct.
bool no_proxy_match(const bexta_ctx *ctx, const bexta_request *req);
// The setting's text at *value, a heap block owned by the caller, or null
// when no source has it. False when the copy cannot be made.
bool lookup_setting(bexta_rtctx *rt, const char *name, char **value);
// The copy of a value the system's environment or the registry handed back:
// those hold Windows paths, where a run of backslashes means one, so each
// run is collapsed; a blank value is the empty text. A heap block owned by
// the caller, or null when it cannot be made.
char *copy_setting_value(bexta_rtctx *rt, const char *text);

// Stores a proxy text ("[scheme://][user:password@]host[:port][/...]") as
// the context's proxy_host and proxy_port, and its %-decoded credentials
// (none without user information), replacing the earlier ones; credentials
// with a control byte are left out. True once stored.
// False (a failed allocation, or an earlier host the heap will not release)
// leaves the earlier setting in place.
bool store_proxy(bexta_ctx *ctx, const char *text);
// Stores a copy of the list, less its leading blanks, as the context's
// no_proxy; true once stored. False leaves the earlier list in place.
bool store_no_proxy(bexta_ctx *ctx, const char *text);
// Stores a proxy text as the proxy of secure URLs taken from the settings.
bool store_secure_proxy(bexta_ctx *ctx, const char *text);
