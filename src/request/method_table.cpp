// The method texts by index, as the request line and Digest credentials use
// them, and the method a request is sent with.
#include "request/request.h"

const char *const kMethodNames[kMethodCount] = {"OPTIONS", "GET",    "HEAD", "POST",
                                                "PUT",     "DELETE", "TRACE"};

uint8_t current_method(const bexta_request *req) {
  return req->outcome.as_get ? BEXTA_METHOD_GET : req->settings.method;
}

const char *method_text(const bexta_request *req) {
  uint8_t method = current_method(req);
  if (method < kMethodCount) return kMethodNames[method];
  return req->settings.method_name;
}
