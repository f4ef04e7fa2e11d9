// The method texts by index, as the request line and Digest credentials use them.
#include "request/request.h"

const char *const kMethodNames[kMethodCount] = {"OPTIONS", "GET",    "HEAD", "POST",
                                                "PUT",     "DELETE", "TRACE"};
