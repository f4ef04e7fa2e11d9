// Proxy settings of a client context, their lookup in the environment and
// the registry, and the per-request routing decision.
#pragma once

#include "bexta.h"
#include "request/request.h"

constexpr uint32_t kSettingBufferSize = 260;

// Sets via_proxy for the request.
void route_request(bexta_ctx *ctx, bexta_request *req);
bool no_proxy_match(bexta_ctx *ctx, bexta_request *req);
// The setting's text, a heap block of rt owned by the caller, or null.
char *lookup_setting(bexta_rtctx *rt, const char *name);
// directory\name.extension with runs of backslashes collapsed; a heap block
// of rt owned by the caller, or null.
char *join_path(bexta_rtctx *rt, const char *directory, const char *name, const char *extension);
