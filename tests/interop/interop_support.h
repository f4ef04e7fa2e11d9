// Helpers for the interoperability tests: the ports of the servers that
// scripts/with-interop-servers.sh started, and a fetch through the public API.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bexta.h"
#include "support/host_api.h"

namespace interop {

// The port in the environment variable, or 0 (the test is then skipped).
int port_of(const char *variable);
// "http://127.0.0.1:<port of the variable><path>".
std::string local_url(const char *variable, const std::string &path);
std::string nginx_url(const std::string &path);
std::string httpbin_url(const std::string &path);
int proxy_port();
// Lines of the proxy's log that mention text.
int proxy_log_count(const std::string &text);
// Lines of nginx's access log that mention text (-1 when there is no log).
int nginx_log_count(const std::string &text);
// Lines of the file that the environment variable names that mention text
// (every line for an empty text); -1 without the variable.
int log_count(const char *variable, const std::string &text);
// Unsets the proxy settings of the environment (http_proxy, https_proxy,
// HTTPS_PROXY, no_proxy): tests set them, and a test that uses none starts
// and ends without them.
void unset_proxy_environment();
// The same, looking again for a few seconds while no line mentions text yet.
int log_count_once_written(const char *variable, const std::string &text);
// "https://localhost:<port of the variable><path>": Windows' provider
// matches certificates to DNS names only.
std::string tls_url(const char *variable, const std::string &path);
// The bytes that scripts/with-interop-servers.sh writes into a file of size n.
std::string known_bytes(size_t n);

// A client context for one test.
class Session : public HostContextTest<> {
 protected:
  struct result {
    bexta_status code = 0;
    std::string body;
    std::string status;
    std::vector<bexta_status> codes;  // one per call, for piece mode
    int32_t reason = BEXTA_E_NONE;    // the last error after the last call
  };
  // Creates a request for url, lets configure() set it up, runs the exchange
  // (in pieces when piece > 0) and destroys the request.
  result fetch(const std::string &url, int32_t piece = 0,
               const std::function<void(bexta_request *)> &configure = nullptr,
               const std::function<void(bexta_request *)> &inspect = nullptr);
  // A configure() that gives the request credentials.
  std::function<void(bexta_request *)> credentials(const char *user, const char *password);
  // Files of nginx, at the URLs that url(path) makes, whole, in pieces and
  // by HEAD on the connections nginx keeps open: each exchange completes
  // (the caller times them).
  void fetch_kept_alive(const std::function<std::string(const std::string &)> &url);
};

}  // namespace interop

#define REQUIRE_SERVER(variable)                                                    \
  do {                                                                              \
    if (interop::port_of(variable) == 0) GTEST_SKIP() << variable << " is not set"; \
  } while (0)
