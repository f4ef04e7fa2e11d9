// Helpers for the interoperability tests.
#include "interop/interop_support.h"

#include "support/test_env.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace interop {

// Finds the test servers through environment variables, builds their URLs, counts lines in their
// logs and drives one exchange through the public API. An unset variable gives port 0, which
// callers test before they use a URL, since the URL helpers would put the 0 in. Session::fetch
// owns its request from creation to destruction and returns copies, so a result stays valid
// afterwards.
int port_of(const char *variable) {
  const char *value = std::getenv(variable);
  return value ? std::atoi(value) : 0;
}

std::string local_url(const char *variable, const std::string &path) {
  return "http://127.0.0.1:" + std::to_string(port_of(variable)) + path;
}

std::string nginx_url(const std::string &path) { return local_url("BEXTA_NGINX_PORT", path); }

std::string httpbin_url(const std::string &path) { return local_url("BEXTA_HTTPBIN_PORT", path); }

int proxy_port() { return port_of("BEXTA_PROXY_PORT"); }

std::string tls_url(const char *variable, const std::string &path) {
  return "https://localhost:" + std::to_string(port_of(variable)) + path;
}

std::string known_bytes(size_t n) {
  std::string s(n, '\0');
  // Starts 3, 10, 17 and repeats every 251 bytes. Neither 1000 nor 4096 is a multiple of 251, so a
  // piece lost or repeated in the middle shows up as a difference.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) % 251);
  return s;
}

int log_count(const char *variable, const std::string &text) {
  const char *path = std::getenv(variable);
  if (!path) return -1;
  // A file that cannot be opened yields no lines and so counts 0, not -1.
  std::ifstream log(path);
  int count = 0;
  for (std::string line; std::getline(log, line);)
    if (line.find(text) != std::string::npos) ++count;
  return count;
}

void unset_proxy_environment() {
  for (const char *name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "no_proxy"})
    test_env_unset(name);
}

int log_count_once_written(const char *variable, const std::string &text) {
  // A server writes its log line after the response has gone out, so a
  // client that has read the response may look before the line is there.
  constexpr int kLooks = 60;
  constexpr auto kBetweenLooks = std::chrono::milliseconds(50);
  int count = log_count(variable, text);
  // The first look is already done, so this sleeps at most 59 times, just under 3 seconds. A -1
  // ends it at once.
  for (int i = 1; i < kLooks && count == 0; ++i) {
    std::this_thread::sleep_for(kBetweenLooks);
    count = log_count(variable, text);
  }
  return count;
}

int proxy_log_count(const std::string &text) { return log_count("BEXTA_PROXY_LOG", text); }

int nginx_log_count(const std::string &text) { return log_count("BEXTA_NGINX_LOG", text); }

Session::result Session::fetch(const std::string &url, int32_t piece,
                               const std::function<void(bexta_request *)> &configure,
                               const std::function<void(bexta_request *)> &inspect) {
  result r;
  bexta_request *req = bextacr_create_request(ctx, url.c_str());
  if (!req) {
    ADD_FAILURE() << "no request for " << url;
    return r;
  }
  if (configure) configure(req);
  char *body = nullptr;
  int32_t length = 0;
  r.code = bextamr_make_request(ctx, req, &body, &length, piece, 0);
  r.codes.push_back(r.code);
  while (r.code == BEXTA_COMPLETE || r.code == BEXTA_MORE_DATA) {
    // BEXTA_COMPLETE can bring the last bytes too, so the body is appended before the loop decides
    // to stop. The next call overwrites body and length.
    if (body && length > 0) r.body.append(body, static_cast<size_t>(length));
    if (r.code != BEXTA_MORE_DATA) break;
    r.code = bextafmd_fetch_more_data(ctx, req, &body, &length, piece);
    r.codes.push_back(r.code);
  }
  // Read before inspect makes further calls on the context.
  r.reason = bextale_last_error(ctx, nullptr);
  const char *status = bextagi_get_info(ctx, req, BEXTA_INFO_STATUS);
  r.status = status ? status : "";
  // Runs after failed exchanges as well.
  if (inspect) inspect(req);
  bextadr_destroy_request(ctx, req);
  return r;
}

std::function<void(bexta_request *)> Session::credentials(const char *user, const char *password) {
  // Copies the pointers, not the text: both strings must live until fetch calls this.
  return [=](bexta_request *req) { bextasai_set_auth_info(ctx, req, user, password); };
}

void Session::fetch_kept_alive(const std::function<std::string(const std::string &)> &url) {
  // The 0 stands twice to fetch the same page again; 1000 splits the 2500 bytes, and 4096 exceeds
  // them.
  for (int32_t piece : {0, 0, 1000, 4096}) {
    auto r = fetch(url(piece ? "/2500.bin" : "/index.html"), piece);
    EXPECT_EQ(r.code, BEXTA_COMPLETE);
  }
  auto head = fetch(url("/index.html"), 0,
                    [&](bexta_request *req) { bextasm_set_method(ctx, req, BEXTA_METHOD_HEAD); });
  EXPECT_EQ(head.code, BEXTA_COMPLETE);
  EXPECT_EQ(head.body, "");
}

}  // namespace interop
