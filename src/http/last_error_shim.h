// Stand-in for the client context's record of why the last call failed,
// until that record exists: the reasons are named, and recording one does
// nothing yet.
#pragma once

#include <cstdint>

#include "bexta.h"

#ifndef BEXTA_E_NONE
#define BEXTA_E_RECEIVE 8
#define BEXTA_E_SHORT_BODY 10
#define BEXTA_E_BAD_HEAD 11
#define BEXTA_E_HEAD_TOO_LARGE 12
#define BEXTA_E_BAD_CHUNKED 13
#define BEXTA_E_NO_RESPONSE 18
inline void set_last_error(bexta_ctx *, int32_t) {}
#endif
