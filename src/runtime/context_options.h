// The settings of a client context that its exchanges follow (set by the
// host through bextaso_set_option).
#pragma once

#include <cstdint>

#include "bexta.h"

// The longest wait, in milliseconds, for a connection to one address; 0 for
// no limit.
int32_t connect_timeout_of(const bexta_ctx *ctx);
// The longest wait, in milliseconds, for a send or receive to move; 0 for no
// limit.
int32_t io_timeout_of(const bexta_ctx *ctx);
