// Request bodies against real servers: httpbin echoes what it was sent (JSON
// bytes, a chunked source, a PATCH) and redirects the browsers' way; nginx
// takes a body and answers a too large one before it has read it all.
#include <string>

#include "interop/interop_support.h"
#include "support/body_source.h"

namespace {

using interop::httpbin_url;
using interop::nginx_url;

class BodyInterop : public interop::Session {
 protected:
  // A configure() that sets the method by name, a JSON Content-Type and
  // either the bytes or the source.
  std::function<void(bexta_request *)> with_body(const char *method, const std::string *bytes,
                                                 test_source *source, int64_t length) {
    return [=](bexta_request *req) {
      ASSERT_EQ(bextasmn_set_method_name(ctx, req, method), 1);
      bexen_entryarr *headers = entryarr_of(ctx->rtctx, {{"Content-Type", "application/json"}});
      ASSERT_EQ(bextash_set_headers(ctx, req, headers), 1);
      bexenfe_free_entryarr(headers);
      if (bytes) {
        ASSERT_EQ(bextasb_set_body(ctx, req, bytes->data(), static_cast<int32_t>(bytes->size())),
                  1);
      } else {
        source->attach(ctx, req, length);
      }
    };
  }
  static bool holds(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
  }
};

TEST_F(BodyInterop, HttpbinEchoesTheBody) {
  REQUIRE_SERVER("BEXTA_HTTPBIN_PORT");
  const std::string json = "{\"name\": \"bexta\"}";
  auto posted = fetch(httpbin_url("/anything"), 0, with_body("POST", &json, nullptr, 0));
  EXPECT_EQ(posted.status, "200");
  EXPECT_TRUE(holds(posted.body, "\"method\":\"POST\"")) << posted.body;
  EXPECT_TRUE(holds(posted.body, "\"json\":{\"name\":\"bexta\"}")) << posted.body;
  EXPECT_TRUE(holds(posted.body, "\"Content-Length\":\"17\"")) << posted.body;

  // httpbin's own server takes no chunked body: the chunked one goes through
  // the nginx in front of it, over TLS.
  for (int64_t length : {int64_t{17}, int64_t{-1}}) {
    SCOPED_TRACE(length);
    test_source source;
    source.pieces = {"{\"name\": ", "\"bexta\"}"};
    std::string url =
        length < 0 ? interop::tls_url("BEXTA_TLS_HTTPBIN_PORT", "/patch") : httpbin_url("/patch");
    auto patched = fetch(url, 0, with_body("PATCH", nullptr, &source, length));
    EXPECT_EQ(patched.status, "200");
    EXPECT_TRUE(holds(patched.body, "\"json\":{\"name\":\"bexta\"}")) << patched.body;
  }
}

TEST_F(BodyInterop, HttpbinRedirectsTheBrowsersWay) {
  REQUIRE_SERVER("BEXTA_HTTPBIN_PORT");
  ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_REDIRECTS, BEXTA_REDIRECTS_BROWSER), 1);
  struct redirect_case {
    const char *code;
    const char *method_after;
    bool body_after;
  };
  for (const redirect_case &c :
       {redirect_case{"307", "POST", true}, redirect_case{"308", "POST", true},
        redirect_case{"303", "GET", false}, redirect_case{"302", "GET", false}}) {
    SCOPED_TRACE(c.code);
    test_source source;
    source.pieces = {"{\"n\": 1}"};
    std::string final_url;
    auto r =
        fetch(httpbin_url(std::string("/redirect-to?url=/anything/landed&status_code=") + c.code),
              0, with_body("POST", nullptr, &source, 8), [&](bexta_request *req) {
                const char *url = bextagi_get_info(ctx, req, BEXTA_INFO_URL);
                final_url = url ? url : "";
              });
    EXPECT_EQ(r.status, "200");
    EXPECT_TRUE(holds(r.body, std::string("\"method\":\"") + c.method_after + "\"")) << r.body;
    EXPECT_EQ(holds(r.body, "\"json\":{\"n\":1}"), c.body_after) << r.body;
    EXPECT_EQ(source.restarts, c.body_after ? 1 : 0);
    EXPECT_EQ(final_url, httpbin_url("/anything/landed"));
  }
  // /status/307 sends on to /redirect/1, which takes GET alone: the POST
  // went there with its method and its body started over.
  test_source source;
  source.pieces = {"{}"};
  std::string final_url;
  auto posted = fetch(httpbin_url("/status/307"), 0, with_body("POST", nullptr, &source, 2),
                      [&](bexta_request *req) {
                        const char *url = bextagi_get_info(ctx, req, BEXTA_INFO_URL);
                        final_url = url ? url : "";
                      });
  EXPECT_EQ(posted.status, "405");
  EXPECT_EQ(source.restarts, 1);
  EXPECT_EQ(final_url, httpbin_url("/redirect/1"));
  auto got = fetch(httpbin_url("/status/307"));
  EXPECT_EQ(got.status, "200");
  EXPECT_TRUE(holds(got.body, "/get")) << got.body;
  // Without the option a 307 is the host's.
  ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_REDIRECTS, BEXTA_REDIRECTS_SPECIFIED), 1);
  const std::string json = "{}";
  auto kept = fetch(httpbin_url("/status/307"), 0, with_body("POST", &json, nullptr, 0));
  EXPECT_EQ(kept.status, "307");
}

TEST_F(BodyInterop, NginxTakesABodyAndRefusesOneTooLarge) {
  REQUIRE_SERVER("BEXTA_NGINX_PORT");
  const std::string json = "{\"a\": 1}";
  auto posted = fetch(nginx_url("/form"), 0, with_body("POST", &json, nullptr, 0));
  EXPECT_EQ(posted.status, "200");
  EXPECT_EQ(posted.body, "form received\n");
  // nginx answers before it has the whole body: a length beyond its 1 MiB
  // limit at once with 413, a chunked body to a location that returns
  // without reading it with its answer.
  struct early_case {
    int64_t length;
    const char *status;
  };
  for (const early_case &c : {early_case{int64_t{64} << 20, "413"}, early_case{-1, "200"}}) {
    SCOPED_TRACE(c.length);
    test_source source;
    source.generated = uint64_t{64} << 20;
    std::string peer;
    auto r = fetch(nginx_url("/form"), 0, with_body("POST", nullptr, &source, c.length),
                   [&](bexta_request *req) {
                     const char *p = bextagi_get_info(ctx, req, BEXTA_INFO_PEER);
                     peer = p ? p : "";
                   });
    EXPECT_EQ(r.code, BEXTA_COMPLETE);
    EXPECT_EQ(r.status, c.status);
    EXPECT_LT(source.given, source.generated) << "the whole body went";
    EXPECT_EQ(peer, "127.0.0.1:" + std::to_string(interop::port_of("BEXTA_NGINX_PORT")));
  }
}

}  // namespace
