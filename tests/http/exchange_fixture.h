// A client context and one request handle for the exchange tests, with the
// body out-values the exports fill, helpers to run the exports and to spell
// the exact request texts a scripted server should receive.
#pragma once

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "http/handle_fixture.h"
#include "http/http.h"
#include "support/scripted_server.h"

inline std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

inline std::string ok_response(const std::string &body, const std::string &headers = "") {
  return http_response("HTTP/1.1 200 OK", headers, body);
}

// content in chunks of part bytes (the last one may be shorter), then the
// last chunk, the trailer lines and the empty line.
inline std::string chunked_stream(const std::string &content, size_t part,
                                  const std::string &trailer = "") {
  std::string stream;
  for (size_t at = 0; at < content.size(); at += part) {
    std::string data = content.substr(at, part);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", data.size());
    stream += std::string(size) + "\r\n" + data + "\r\n";
  }
  return stream + "0\r\n" + trailer + "\r\n";
}

// What one call handed out: its code and the size of its piece.
struct piece {
  bexta_status code;
  size_t bytes;
  bool operator==(const piece &o) const { return code == o.code && bytes == o.bytes; }
};
inline void PrintTo(const piece &p, std::ostream *os) {
  *os << "(" << p.code << ", " << p.bytes << ")";
}

class ExchangeTest : public HandleTest {
 protected:
  void SetUp() override {
    HandleTest::SetUp();
    // An empty proxy host means no proxy, and keeps the environment's
    // http_proxy from being looked up.
    ASSERT_EQ(bextasp_set_proxy(ctx, " "), 1);
    ASSERT_EQ(bextasnp_set_no_proxy(ctx, ""), 1);
  }

  bexta_status make(int32_t piece = 0, uint8_t whole = 0) {
    body = reinterpret_cast<char *>(this);  // anything but null, to see it set
    length = -1;
    return bextamr_make_request(ctx, req, &body, &length, piece, whole);
  }
  bexta_status fetch(int32_t piece = 0) {
    body = reinterpret_cast<char *>(this);
    length = -1;
    return bextafmd_fetch_more_data(ctx, req, &body, &length, piece);
  }
  std::string got() const {
    return body && length > 0 ? std::string(body, static_cast<size_t>(length)) : std::string();
  }
  std::string info(uint32_t type) { return request_info(ctx, req, type); }
  std::string header(const char *name) const {
    const char *v = bexen_find_value(req->resp.headers, name, -1);
    return v ? v : "(none)";
  }

  // make_request with the piece size, then fetch_more while it says 2.
  std::vector<piece> drain(int32_t size, std::string *all = nullptr) {
    std::vector<piece> out;
    bexta_status code = make(size);
    for (;;) {
      out.push_back({code, static_cast<size_t>(length)});
      if (all) *all += got();
      if (code != 2) return out;
      code = fetch(size);
    }
  }

  // The request text for a method on a path of the server, with extra lines.
  static std::string request_text(const scripted_server &server, const std::string &path,
                                  const std::string &lines = "", const char *method = "GET") {
    return std::string(method) + " " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n" + lines +
           "\r\n";
  }

  char *body = nullptr;
  int32_t length = 0;
};
