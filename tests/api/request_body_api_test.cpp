// Request bodies, method names, the redirect and pieces options and the
// URL and peer of an exchange, through the shipped library: a host's source
// is called across the library's boundary with the library's calling
// convention, and the bytes on the wire are the scripted server's to check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bexta.h"
#include "support/body_source.h"
#include "support/host_api.h"
#include "support/scripted_server.h"

namespace {

// Keeps one request handle per test on a context that uses no proxy. A test calls open, sets up
// the body and options, runs perform, and then compares what the host got with what the scripted
// server received.
class RequestBodyApi : public HostContextTest<> {
 protected:
  void SetUp() override {
    // The base class goes first because the settings below already need its ctx.
    HostContextTest::SetUp();
    ASSERT_EQ(bextasnp_set_no_proxy(ctx, ""), 1);
    // The blank matters: an empty string is refused as a bad argument, while a single space is
    // accepted and turns the proxy off.
    ASSERT_EQ(bextasp_set_proxy(ctx, " "), 1);  // no proxy
  }
  void TearDown() override {
    // Destroying the request takes the context, so it has to come before the base class tears
    // down.
    if (req) bextadr_destroy_request(ctx, req);
    HostContextTest::TearDown();
  }
  void open(const std::string &url) {
    // A second open in the same test replaces the handle, so the earlier one is released first.
    if (req) bextadr_destroy_request(ctx, req);
    req = bextacr_create_request(ctx, url.c_str());
    ASSERT_NE(req, nullptr);
  }
  // The exchange in pieces of piece_size (0: whole): each call's code and
  // byte count, and the body.
  std::vector<std::pair<bexta_status, int32_t>> perform(int32_t piece_size, std::string *all) {
    // Every call is recorded, the last one included, so a test can check how the body was divided
    // and how the exchange ended. Two events and an empty end give {2,11}, {2,11}, {1,0}.
    std::vector<std::pair<bexta_status, int32_t>> calls;
    char *body = nullptr;
    int32_t length = 0;
    bexta_status code = bextamr_make_request(ctx, req, &body, &length, piece_size, 0);
    for (;;) {
      calls.emplace_back(code, length);
      // The bytes are appended before the next call writes over body and length. A last piece may
      // be empty, and a failed call brings no bytes at all.
      if (body && length > 0) all->append(body, static_cast<size_t>(length));
      // Completion and failure both leave the loop here; only BEXTA_MORE_DATA (2) leads to another
      // fetch.
      if (code != BEXTA_MORE_DATA) return calls;
      code = bextafmd_fetch_more_data(ctx, req, &body, &length, piece_size);
    }
  }
  std::string info(uint32_t type) { return request_info(ctx, req, type); }
  // The request line and the Host line.
  static std::string start(const scripted_server &server, const char *method,
                           const std::string &path) {
    // Ends with the line break of the Host line, so an expected text goes on directly with the
    // next header line.
    return std::string(method) + " " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  }

  // Null until a test calls open, which is why open and TearDown check it first.
  bexta_request *req = nullptr;
};

std::string ok(const std::string &body) { return http_response("HTTP/1.1 200 OK", "", body); }

// Compares the complete request, so an extra header, a different order or a wrong chunk boundary
// fails the test.
TEST_F(RequestBodyApi, BodiesOnTheWire) {
  struct wire_case {
    const char *what;
    const char *method;
    std::vector<std::string> source;  // with none: the bytes below
    // Used only with a source: the number of bytes it will give, or -1 when that is not known and
    // the body has to go out in chunks.
    int64_t length;
    std::string bytes;
    std::string expected;  // lines and body behind the Host line
  };
  // The pieces "12" and "345" with length 5 become one body of 5 bytes under Content-Length. With
  // -1, each piece becomes a chunk of its own, "ab" as size 2 and "cde" as size 3, and a chunk of
  // size 0 ends the body.
  const std::vector<wire_case> cases = {
      {"JSON bytes",
       "POST",
       {},
       0,
       "{\"a\":1}",
       "Content-Type: application/json\r\nContent-Length: 7\r\n\r\n{\"a\":1}"},
      {"a counted source",
       "PUT",
       {"12", "345"},
       5,
       "",
       "Content-Type: application/json\r\nContent-Length: 5\r\n\r\n12345"},
      {"a chunked source",
       "PATCH",
       {"ab", "cde"},
       -1,
       "",
       "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
       "2\r\nab\r\n3\r\ncde\r\n0\r\n\r\n"},
  };
  for (const wire_case &c : cases) {
    SCOPED_TRACE(c.what);
    scripted_server server({script().recv().send(ok("done")).close()});
    open(server.url("/api"));
    ASSERT_EQ(bextasmn_set_method_name(ctx, req, c.method), 1);
    bexen_entryarr *headers = entryarr_of(ctx->rtctx, {{"Content-Type", "application/json"}});
    ASSERT_EQ(bextash_set_headers(ctx, req, headers), 1);
    // The array is freed before the exchange, yet its Content-Type line is still expected on the
    // wire, so the request must not depend on it after the setter returns.
    bexenfe_free_entryarr(headers);
    // Declared outside the branch because the library is given its address and calls it during
    // perform.
    test_source source;
    source.pieces = c.source;
    if (c.source.empty()) {
      ASSERT_EQ(bextasb_set_body(ctx, req, c.bytes.data(), static_cast<int32_t>(c.bytes.size())),
                1);
    } else {
      ASSERT_EQ(bextasbs_set_body_source(ctx, req, &test_source::call, &source, c.length), 1);
    }
    std::string all;
    // A piece size of 0 asks for the whole body, so one call completes with the 4 bytes of "done".
    EXPECT_EQ(perform(0, &all), (std::vector<std::pair<bexta_status, int32_t>>{{1, 4}}));
    EXPECT_EQ(all, "done");
    ASSERT_EQ(server.received().size(), 1u);
    const std::string sent = server.received()[0];
    EXPECT_EQ(sent, start(server, c.method, "/api") + c.expected);
  }
}

TEST_F(RequestBodyApi, ABrowserRedirectResendsTheSourceAndTellsWhereItWent) {
  // The target has to exist first, because the redirect below is written with its URL.
  scripted_server target({script().recv().send(ok("landed")).close()});
  scripted_server server({script()
                              .recv()
                              .send(http_response("HTTP/1.1 308 Permanent Redirect",
                                                  "Location: " + target.url("/to") + "\r\n", ""))
                              .close()});
  open(server.url("/from"));
  // Before an exchange there is no URL to tell, and the information reads "(null)".
  EXPECT_EQ(info(BEXTA_INFO_URL), "(null)");
  ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_REDIRECTS, BEXTA_REDIRECTS_BROWSER), 1);
  ASSERT_EQ(bextasm_set_method(ctx, req, BEXTA_METHOD_PUT), 1);
  test_source source;
  source.pieces = {"file"};
  ASSERT_EQ(bextasbs_set_body_source(ctx, req, &test_source::call, &source, 4), 1);
  std::string all;
  perform(0, &all);
  EXPECT_EQ(all, "landed");
  // The first server already consumed the source, so sending the body again takes exactly one
  // restart. A 308 keeps the method and the body, hence the PUT and the same 4 bytes at the
  // target.
  EXPECT_EQ(source.restarts, 1);
  ASSERT_EQ(target.received().size(), 1u);
  EXPECT_EQ(target.received()[0], start(target, "PUT", "/to") + "Content-Length: 4\r\n\r\nfile");
  // After a redirect, the URL and the peer are those of the server that gave the final response.
  EXPECT_EQ(info(BEXTA_INFO_URL), target.url("/to"));
  EXPECT_EQ(info(BEXTA_INFO_PEER), "127.0.0.1:" + std::to_string(target.port()));
}

TEST_F(RequestBodyApi, WithNoRedirectsTheHostGetsThe3xx) {
  scripted_server server(
      {script()
           .recv()
           .send(http_response("HTTP/1.1 302 Found", "Location: /to\r\n", "moved"))
           .close()});
  open(server.url("/from"));
  // The option belongs to the context and is set after the handle was created, but still governs
  // the exchange.
  ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_REDIRECTS, BEXTA_REDIRECTS_NONE), 1);
  std::string all;
  EXPECT_EQ(perform(0, &all), (std::vector<std::pair<bexta_status, int32_t>>{{1, 5}}));
  EXPECT_EQ(all, "moved");
  EXPECT_EQ(info(BEXTA_INFO_STATUS), "302");
  EXPECT_EQ(info(BEXTA_INFO_REDIRECTS), "0");
  EXPECT_EQ(info(BEXTA_INFO_URL), server.url("/from"));
  EXPECT_EQ(server.received().size(), 1u);
}

TEST_F(RequestBodyApi, ASourceThatAbortsGivesItsReason) {
  // The script sends no response, so the failure can only come from the source.
  scripted_server server({script().recv_head().hold(3000)});
  open(server.url("/abort"));
  test_source source;
  source.pieces = {"abc", "def"};
  source.abort_at_call = 1;
  ASSERT_EQ(bextasbs_set_body_source(ctx, req, &test_source::call, &source, -1), 1);
  std::string all;
  // A single failed call with no bytes: perform does not try to fetch after a failure.
  EXPECT_EQ(perform(0, &all), (std::vector<std::pair<bexta_status, int32_t>>{{0, 0}}));
  const char *text = nullptr;
  EXPECT_EQ(bextale_last_error(ctx, &text), BEXTA_E_BODY_SOURCE);
  EXPECT_STRNE(text, "unknown error");
  EXPECT_TRUE(server.wait_done());
}

TEST_F(RequestBodyApi, BadArguments) {
  // No exchange is made in this test, so nothing has to listen here; the address only has to be
  // accepted as a URL.
  open("http://127.0.0.1:9/");
  EXPECT_EQ(bextasb_set_body(nullptr, req, "a", 1), 0);
  EXPECT_EQ(bextasb_set_body(ctx, req, nullptr, 1), 0);
  // The call with a null context had nowhere to record a reason, so this one comes from the null
  // bytes with a length of 1.
  EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_BAD_ARGUMENT);
  EXPECT_EQ(bextasbs_set_body_source(ctx, nullptr, &test_source::call, nullptr, 1), 0);
  // A space ends the method in a request line, so a name that contains one cannot be sent.
  EXPECT_EQ(bextasmn_set_method_name(ctx, req, "NO NAME"), 0);
  EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_BAD_ARGUMENT);
  EXPECT_EQ(bextasmn_set_method_name(nullptr, req, "PATCH"), 0);
  EXPECT_EQ(bextaso_set_option(ctx, BEXTA_OPT_REDIRECTS, 3), 0);
  EXPECT_EQ(bextaso_set_option(ctx, BEXTA_OPT_PIECES_AS_ARRIVED, -1), 0);
  EXPECT_EQ(info(BEXTA_INFO_PEER), "(null)");
}

TEST_F(RequestBodyApi, AnEventStreamEventByEvent) {
  // Chunk sizes are hexadecimal: b is 11, the 9 characters of "data: one" and two line feeds. The
  // pauses keep the events apart, so that each arrives by itself.
  scripted_server server({script()
                              .recv()
                              .send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                                    "Transfer-Encoding: chunked\r\n\r\n")
                              .send("b\r\ndata: one\n\n\r\n")
                              .pause(200)
                              .send("b\r\ndata: two\n\n\r\n")
                              .pause(200)
                              .send("0\r\n\r\n")
                              .hold()});
  open(server.url("/events"));
  ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_PIECES_AS_ARRIVED, 1), 1);
  std::string all;
  // The piece size is far above 11 bytes, so only the option explains why each event is handed
  // over at once. The closing chunk adds no bytes and gives the empty last call.
  EXPECT_EQ(perform(65536, &all),
            (std::vector<std::pair<bexta_status, int32_t>>{{2, 11}, {2, 11}, {1, 0}}));
  EXPECT_EQ(all, "data: one\n\ndata: two\n\n");
  // The server keeps the connection open after the closing chunk, so the end of the body has to be
  // taken from that chunk and not from a close.
  EXPECT_FALSE(server.hold_timed_out());
}

}  // namespace
