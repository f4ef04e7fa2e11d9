// Request bodies on the wire against scripted loopback servers: the framing
// of bytes and sources, the chunked upload, sources that fail, resends with a
// source started over, an answer that comes before the body is all sent,
// method names, the redirect option, the URL and peer of the last exchange,
// and pieces handed out as they arrive.
#include <cstring>
#include <string>
#include <vector>

#include "auth/auth.h"
#include "http/exchange_fixture.h"
#include "runtime/last_error.h"
#include "support/body_source.h"

namespace {

// Adds to ExchangeTest the helpers these tests share; ctx, req, rt, open, make, got and info are
// inherited. A test scripts its server first, since the URL needs the server's port, then opens
// the handle, sets method and body, runs make(), and compares server.received() with sent_text().
// The comparison covers the whole request, so an extra or reordered header line fails a test just
// as a wrong body does.
class RequestBodyTest : public ExchangeTest {
 protected:
  // The request a server should receive: request line, Host, extra lines,
  // the empty line and the body.
  static std::string sent_text(const scripted_server &server, const char *method,
                               const std::string &path, const std::string &lines,
                               const std::string &body) {
    // request_text takes the extra lines before the method, unlike the parameters here. The body
    // is appended untouched, so a caller expecting a chunked upload must pass it with its chunk
    // sizes already written out.
    return request_text(server, path, lines, method) + body;
  }
  void set_bytes(const std::string &bytes) {
    // The length comes from the string and not from a terminator, so a body may hold zero bytes. A
    // failed ASSERT returns from this helper alone; the calling test runs on.
    ASSERT_EQ(bextasb_set_body(ctx, req, bytes.data(), static_cast<int32_t>(bytes.size())), 1);
  }
  entryarr_ptr array_of(const entry_pairs &pairs) { return entryarr_ptr(entryarr_of(rt, pairs)); }
  void json_header() {
    // The array belongs to this helper and goes out of scope on return, before make() sends the
    // header, so the request cannot depend on the array still being there.
    entryarr_ptr headers = array_of({{"Content-Type", "application/json"}});
    ASSERT_EQ(bextash_set_headers(ctx, req, headers.get()), 1);
  }
};

// ---- framing ----

TEST_F(RequestBodyTest, BytesGoWithTheirLengthForEveryMethod) {
  // The explicit 3 matters: built from the literal alone, the string would end at the zero byte
  // and hold just "a".
  const std::string nul_bytes("a\0b", 3);
  struct framing_case {
    const char *what;
    int32_t method;
    const char *method_text;
    std::string body;
  };
  // The empty PUT still expects "Content-Length: 0", because set_bytes passes a non-null pointer
  // with length 0. That is a body of no bytes, which differs from having no body at all.
  const std::vector<framing_case> cases = {
      {"a JSON POST", BEXTA_METHOD_POST, "POST", "{\"a\":1}"},
      {"an empty PUT", BEXTA_METHOD_PUT, "PUT", ""},
      {"a GET with a body", BEXTA_METHOD_GET, "GET", "q"},
      {"zero bytes in the body", BEXTA_METHOD_DELETE, "DELETE", nul_bytes},
      {"a body longer than one send", BEXTA_METHOD_POST, "POST", pattern(200000)},
  };
  for (const framing_case &c : cases) {
    SCOPED_TRACE(c.what);
    scripted_server server({script().recv().send(ok_response("ok")).close()});
    ASSERT_NE(open(server.url("/in")), nullptr);
    ASSERT_EQ(bextasm_set_method(ctx, req, c.method), 1);
    json_header();
    set_bytes(c.body);
    EXPECT_EQ(make(), 1);
    EXPECT_EQ(got(), "ok");
    ASSERT_EQ(server.received().size(), 1u);
    // Compared with == inside EXPECT_TRUE, so a mismatch in the 200000-byte case does not print
    // both requests in full.
    EXPECT_TRUE(server.received()[0] ==
                sent_text(server, c.method_text, "/in",
                          "Content-Type: application/json\r\nContent-Length: " +
                              std::to_string(c.body.size()) + "\r\n",
                          c.body));
  }
}

// Form and body are set together. For a POST the form would be the body, and "raw" displaces it
// without a trace of a=1. For a GET the form has already gone into the URL as "?a=1", so both are
// sent. No Content-Type line is expected in either case.
TEST_F(RequestBodyTest, TheBodyTakesTheFormsPlaceAndAGetFormStaysTheQuery) {
  entryarr_ptr form = array_of({{"a", "1"}});
  for (int32_t method : {BEXTA_METHOD_POST, BEXTA_METHOD_GET}) {
    SCOPED_TRACE(method);
    scripted_server server({script().recv().send(ok_response("ok")).close()});
    ASSERT_NE(open(server.url("/f")), nullptr);
    ASSERT_EQ(bextasm_set_method(ctx, req, method), 1);
    ASSERT_EQ(bextasp_set_postdata(ctx, req, form.get()), 1);
    set_bytes("raw");
    EXPECT_EQ(make(), 1);
    const bool get = method == BEXTA_METHOD_GET;
    EXPECT_EQ(server.received()[0], sent_text(server, get ? "GET" : "POST", get ? "/f?a=1" : "/f",
                                              "Content-Length: 3\r\n", "raw"));
  }
}

// Sets a good body, makes six refused calls, and then checks that the body is still there before
// removing it for real.
TEST_F(RequestBodyTest, ANullBodyRemovesItAndBadArgumentsChangeNothing) {
  scripted_server server({script().recv().send(ok_response("ok")).close()});
  ASSERT_NE(open(server.url("/r")), nullptr);
  ASSERT_EQ(bextasm_set_method(ctx, req, BEXTA_METHOD_POST), 1);
  set_bytes("kept");
  // A null pointer is refused when it comes with a length of 3, while the same pointer with length
  // 0, further down, is the way to remove the body.
  EXPECT_EQ(bextasb_set_body(ctx, req, nullptr, 3), 0);
  EXPECT_EQ(last_error_of(ctx), BEXTA_E_BAD_ARGUMENT);
  EXPECT_EQ(bextasb_set_body(ctx, req, "x", -1), 0);
  EXPECT_EQ(bextasb_set_body(ctx, nullptr, "x", 1), 0);
  EXPECT_EQ(bextasb_set_body(nullptr, req, "x", 1), 0);
  EXPECT_EQ(bextasbs_set_body_source(ctx, req, nullptr, nullptr, 1), 0);
  // -1 stands for a chunked upload, so -2 is the nearest negative length that has to be refused.
  EXPECT_EQ(bextasbs_set_body_source(ctx, req, &test_source::call, nullptr, -2), 0);
  // The kind is checked as well as the bytes, since a refused source setter must not have switched
  // the request over to a source.
  EXPECT_EQ(req->body.kind, kBodyBytes);
  EXPECT_EQ(std::string(req->body.bytes, 4), "kept");
  // With the body removed, the POST below goes without any Content-Length line. Compare the empty
  // PUT above, which sends a length of 0.
  EXPECT_EQ(bextasb_set_body(ctx, req, nullptr, 0), 1);
  EXPECT_EQ(make(), 1);
  EXPECT_EQ(server.received()[0], sent_text(server, "POST", "/r", "", ""));
}

// Checks both framings of a source. With a length, the pieces are joined behind a Content-Length;
// with -1, what the source gives in one answer becomes one chunk.
TEST_F(RequestBodyTest, ASourceGoesWithItsLengthOrInChunks) {
  struct source_case {
    const char *what;
    std::vector<std::string> pieces;
    // The number of bytes the source will give in all, or -1 when that is not told in advance and
    // the body goes in chunks.
    int64_t length;
    std::string framing;  // the framing line
    std::string body;     // as it goes on the wire
  };
  // Chunk sizes are hexadecimal without leading zeros: 300 bytes are 1*256 + 2*16 + 12, hence
  // "12c". An empty answer from the source is the end of the body, so the empty chunked case sends
  // just the closing "0" chunk and its empty line.
  const std::vector<source_case> cases = {
      {"counted, in two answers", {"hello", " world"}, 11, "Content-Length: 11\r\n", "hello world"},
      {"counted, empty", {}, 0, "Content-Length: 0\r\n", ""},
      {"chunked",
       {"hello", " world"},
       -1,
       "Transfer-Encoding: chunked\r\n",
       "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"},
      {"chunked, empty", {}, -1, "Transfer-Encoding: chunked\r\n", "0\r\n\r\n"},
      {"chunked, a long answer",
       {std::string(300, 'z')},
       -1,
       "Transfer-Encoding: chunked\r\n",
       "12c\r\n" + std::string(300, 'z') + "\r\n0\r\n\r\n"},
  };
  for (const source_case &c : cases) {
    SCOPED_TRACE(c.what);
    scripted_server server({script().recv().send(ok_response("ok")).close()});
    ASSERT_NE(open(server.url("/s")), nullptr);
    ASSERT_EQ(bextasmn_set_method_name(ctx, req, "PATCH"), 1);
    test_source source;
    source.pieces = c.pieces;
    source.attach(ctx, req, c.length);
    EXPECT_EQ(make(), 1);
    EXPECT_EQ(server.received()[0], sent_text(server, "PATCH", "/s", c.framing, c.body));
    // A source fresh from attach() is read as it stands; starting over is asked for when it has
    // been read before.
    EXPECT_EQ(source.restarts, 0);
  }
}

TEST_F(RequestBodyTest, ALargeSourceGoesThroughOneBufferOfASend) {
  // A body far beyond the socket buffers: it arrives whole and in order,
  // and the source is never offered more than one send's worth of room.
  const uint64_t size = 3 * kUploadStep + 12345;
  // The same content goes once with its length and once in chunks. The odd 12345 bytes past three
  // full steps make sure that the last piece is a partial one.
  for (int64_t length : {static_cast<int64_t>(size), kBodyChunked}) {
    SCOPED_TRACE(length);
    scripted_server server({script().recv().send(ok_response("ok")).close()});
    ASSERT_NE(open(server.url("/big")), nullptr);
    test_source source;
    source.generated = size;
    source.attach(ctx, req, length);
    EXPECT_EQ(make(), 1);
    EXPECT_LE(source.largest_room, kUploadStep);
    std::string sent = server.received()[0];
    // The first empty line ends the head, and adding 4 steps over it. A later match inside the
    // body does no harm, as find returns the first.
    std::string body = sent.substr(sent.find("\r\n\r\n") + 4);
    if (length == kBodyChunked) {
      std::string decoded;
      // Undoes the chunking. strtoul reads the hex size and stops at the line end, find moves past
      // that line, and size + 2 skips the data and its own line end. For "5\r\nhello\r\n6..." the
      // position goes 0, 3, 10. The inner size hides the body's size declared above.
      for (size_t at = 0;;) {
        size_t size = std::strtoul(body.c_str() + at, nullptr, 16);
        at = body.find("\r\n", at) + 2;
        if (size == 0) break;
        decoded += body.substr(at, size);
        at += size + 2;
      }
      body = decoded;
    }
    EXPECT_TRUE(body == source.content()) << body.size() << " bytes";
  }
}

// ---- sources that fail ----

TEST_F(RequestBodyTest, AFailingSourceEndsTheCallAndTheConnection) {
  struct failing_case {
    const char *what;
    std::vector<std::string> pieces;
    int64_t length;
    int abort_at_call;
    bool overfill;
  };
  // The length cases turn on the sums: "abc" is 3 bytes of a promised 6, and "abc" with "def" is 6
  // bytes against a promised 4. An abort_at_call of -1 means that the source does not abort.
  const std::vector<failing_case> cases = {
      {"it aborts", {"abc", "def"}, 6, 1, false},
      {"it aborts a chunked body", {"abc", "def"}, -1, 1, false},
      {"it is short of its length", {"abc"}, 6, -1, false},
      {"it is longer than its length", {"abc", "def"}, 4, -1, false},
      {"it claims more than its room", {"abc"}, -1, -1, true},
  };
  for (const failing_case &c : cases) {
    SCOPED_TRACE(c.what);
    // The server reads just the head, because a complete body is never coming. It then holds the
    // connection, and hold_timed_out() being false at the end shows that the client closed it and
    // did not leave the server waiting.
    scripted_server server({script().recv_head().hold(2000)});
    ASSERT_NE(open(server.url("/fail")), nullptr);
    ASSERT_EQ(bextasm_set_method(ctx, req, BEXTA_METHOD_PUT), 1);
    test_source source;
    source.pieces = c.pieces;
    source.abort_at_call = c.abort_at_call;
    source.overfill = c.overfill;
    source.attach(ctx, req, c.length);
    EXPECT_EQ(make(), 0);
    EXPECT_EQ(last_error_of(ctx), BEXTA_E_BODY_SOURCE);
    // This is the fixture's response pointer, not the request body.
    EXPECT_EQ(body, nullptr);
    // What was cut short is never left on an open connection.
    EXPECT_EQ(req->conn.sock, 0u);
    EXPECT_TRUE(server.wait_done(5000));
    EXPECT_FALSE(server.hold_timed_out());
  }
}

// ---- resends ----

TEST_F(RequestBodyTest, ADigestChallengeResendsTheSourceFromItsStart) {
  // Two scripts are two connections: the first closes after the 401, so the resend arrives on a
  // new one.
  scripted_server server(
      {script()
           .recv()
           .send(http_response("HTTP/1.1 401 Unauthorized",
                               "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n", "no"))
           .close(),
       script().recv().send(ok_response("in")).close()});
  ASSERT_NE(open(server.url("/d")), nullptr);
  ASSERT_EQ(bextasai_set_auth_info(ctx, req, "u", "p"), 1);
  ASSERT_EQ(bextasmn_set_method_name(ctx, req, "PROPFIND"), 1);
  test_source source;
  source.pieces = {"<a/>"};
  source.attach(ctx, req, -1);
  EXPECT_EQ(make(), 1);
  EXPECT_EQ(got(), "in");
  EXPECT_EQ(source.restarts, 1);
  std::vector<std::string> sent = server.received();
  ASSERT_EQ(sent.size(), 2u);
  const std::string chunks = "4\r\n<a/>\r\n0\r\n\r\n";
  const std::string framing = "Transfer-Encoding: chunked\r\n";
  EXPECT_EQ(sent[0],
            sent_text(server, "PROPFIND", "/d", "Authorization: Basic dTpw\r\n" + framing, chunks));
  // The answer is worked out over the method's own name.
  char ha1[kMd5HexSize], ha2[kMd5HexSize], response[kMd5HexSize];
  // The challenge offers no qop, so the short form of Digest applies: the MD5 of ha1, the nonce
  // "n" and ha2, joined by colons. ha1 covers user, realm and password, and ha2 covers method and
  // path.
  md5_hex("u:r:p", ha1);
  md5_hex("PROPFIND:/d", ha2);
  md5_hex((std::string(ha1) + ":n:" + ha2).c_str(), response);
  EXPECT_EQ(sent[1], sent_text(server, "PROPFIND", "/d",
                               "Authorization: Digest username=\"u\", realm=\"r\", nonce=\"n\", "
                               "response=\"" +
                                   std::string(response) + "\", uri=\"/d\"\r\n" + framing,
                               chunks));
}

// A 307 keeps the method and the body, so following it means reading the source a second time.
// This source refuses, and the call has to fail instead of sending an empty or partial body.
TEST_F(RequestBodyTest, ASourceThatCannotStartOverEndsTheResend) {
  scripted_server target({script().recv().send(ok_response("never")).close()});
  scripted_server server(
      {script().recv().send(redirect_to(target.url("/t"), "", "307 Temporary")).close()});
  ASSERT_NE(open(server.url("/r")), nullptr);
  // Needed to reach the resend at all: under the specified setting a POST's 307 is handed to the
  // caller and not followed.
  ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_REDIRECTS, BEXTA_REDIRECTS_BROWSER), 1);
  ASSERT_EQ(bextasm_set_method(ctx, req, BEXTA_METHOD_POST), 1);
  test_source source;
  source.pieces = {"once"};
  source.can_restart = false;
  source.attach(ctx, req, 4);
  EXPECT_EQ(make(), 0);
  EXPECT_EQ(last_error_of(ctx), BEXTA_E_BODY_SOURCE);
  EXPECT_TRUE(server.wait_done());
  // The source is asked before anything is sent to the target.
  EXPECT_EQ(target.connections(), 0);
}

// Calling make() twice on one handle sends the same request twice. The first call leaves the
// source at its end, so the second has to start it over; without that it would be short of its 3
// bytes and fail.
TEST_F(RequestBodyTest, ANewExchangeStartsTheSourceOver) {
  scripted_server server({script().recv().send(ok_response("1")).close(),
                          script().recv().send(ok_response("2")).close()});
  ASSERT_NE(open(server.url("/again")), nullptr);
  test_source source;
  source.pieces = {"ab", "c"};
  source.attach(ctx, req, 3);
  EXPECT_EQ(make(), 1);
  EXPECT_EQ(make(), 1);
  EXPECT_EQ(source.restarts, 1);
  std::vector<std::string> sent = server.received();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], sent[0]);
  EXPECT_EQ(sent[1], sent_text(server, "GET", "/again", "Content-Length: 3\r\n", "abc"));
}

// ---- an answer before the whole body ----

TEST_F(RequestBodyTest, AnAnswerBeforeTheWholeBodyIsReadAndTheRestNotSent) {
  const std::string too_large = http_response("HTTP/1.1 413 Content Too Large", "", "too large");
  // What the server does once it has answered.
  enum after_answer { kReadsOn, kCloses, kStalls };
  struct early_case {
    const char *what;
    int64_t length;
    // Sends the content from memory and not through the source; the length field is not used then.
    bool bytes;
    after_answer then;
  };
  // The body is 256 steps long, so that it cannot vanish into the socket buffers before the answer
  // arrives.
  const std::vector<early_case> cases = {
      {"a counted source", 256 * int64_t{kUploadStep}, false, kReadsOn},
      {"a chunked source", kBodyChunked, false, kReadsOn},
      {"bytes", 0, true, kReadsOn},
      {"a counted source, the server closing", 256 * int64_t{kUploadStep}, false, kCloses},
      {"a chunked source, the server closing", kBodyChunked, false, kCloses},
      {"a counted source, the server reading no more", 256 * int64_t{kUploadStep}, false, kStalls},
      {"bytes, the server reading no more", 0, true, kStalls},
  };
  // A send that waited on a server that reads no more would run out of time.
  ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_IO_TIMEOUT_MS, 1000), 1);
  for (const early_case &c : cases) {
    SCOPED_TRACE(c.what);
    // Timing decides the stalled cases. The answer comes after 500, inside the 1000 ms limit, but
    // the server then stays silent for another 2500. A client that kept trying to send would pass
    // its limit long before the close. In the closing cases the pause of 100 gives the client time
    // to read the answer before the connection goes.
    script answer = script().recv_head();
    if (c.then == kReadsOn) {
      // As nginx does.
      answer.send(too_large).hold(5000);
    } else if (c.then == kCloses) {
      answer.send(too_large).pause(100).close();
    } else {
      // The answer comes while the client's sends are stuck on a full socket.
      answer.pause(500).send(too_large).pause(2500).close();
    }
    scripted_server server({answer});
    ASSERT_NE(open(server.url("/upload")), nullptr);
    ASSERT_EQ(bextasm_set_method(ctx, req, BEXTA_METHOD_PUT), 1);
    test_source source;
    source.generated = 256 * kUploadStep;
    if (c.bytes) {
      // The source is not attached here; it just supplies the same generated content as a string.
      set_bytes(source.content());
    } else {
      source.attach(ctx, req, c.length);
    }
    EXPECT_EQ(make(), 1) << last_error_of(ctx);
    EXPECT_STREQ(req->resp.status, "413");
    EXPECT_EQ(got(), "too large");
    // The connection cannot be used again: the server still expects the rest of the body and would
    // take the next request for part of it.
    EXPECT_EQ(req->conn.sock, 0u);
    EXPECT_TRUE(server.wait_done());
    // received() counts the head too, so a total below the body's size proves that part of the
    // body was not sent.
    EXPECT_LT(server.received()[0].size(), source.generated) << "the whole body went";
  }
}

// ---- method names ----

TEST_F(RequestBodyTest, MethodNamesAreTokensOfOneTo32Characters) {
  struct name_case {
    const char *name;
    bexta_status result;
  };
  // Both strings must outlive the table below, which keeps pointers into them.
  const std::string longest(32, 'M');
  const std::string too_long(33, 'M');
  const std::vector<name_case> cases = {
      {"PATCH", 1},          {"MKCOL", 1}, {"x", 1},    {longest.c_str(), 1}, {"", 0},
      {too_long.c_str(), 0}, {"GET ", 0},  {"a(b)", 0}, {"P\r\nX", 0},        {"caf\xc3\xa9", 0},
  };
  // No server is needed, as this test sets names and sends nothing.
  ASSERT_NE(open("http://127.0.0.1/"), nullptr);
  for (const name_case &c : cases) {
    SCOPED_TRACE(c.name);
    // Puts a known method in place before each name, so that a refused name can be seen to leave
    // DELETE standing.
    ASSERT_EQ(bextasm_set_method(ctx, req, BEXTA_METHOD_DELETE), 1);
    EXPECT_EQ(bextasmn_set_method_name(ctx, req, c.name), c.result);
    if (c.result == 1) {
      EXPECT_STREQ(method_text(req), c.name);
    } else {
      EXPECT_EQ(last_error_of(ctx), BEXTA_E_BAD_ARGUMENT);
      EXPECT_STREQ(method_text(req), "DELETE");
    }
  }
  EXPECT_EQ(bextasmn_set_method_name(ctx, req, nullptr), 0);
  // A name of the table is that method; an index replaces a name.
  ASSERT_EQ(bextasmn_set_method_name(ctx, req, "HEAD"), 1);
  // A known name is stored as its index with no name beside it. This keeps a single form for each
  // known method, so code that tests for BEXTA_METHOD_HEAD also works when the method was set by
  // name.
  EXPECT_EQ(req->settings.method, BEXTA_METHOD_HEAD);
  EXPECT_EQ(req->settings.method_name, nullptr);
  ASSERT_EQ(bextasmn_set_method_name(ctx, req, "PATCH"), 1);
  ASSERT_EQ(bextasm_set_method(ctx, req, BEXTA_METHOD_PUT), 1);
  EXPECT_STREQ(method_text(req), "PUT");
  EXPECT_EQ(req->settings.method_name, nullptr);
}

// ---- redirects ----

TEST_F(RequestBodyTest, RedirectsByOption) {
  struct redirect_case {
    const char *what;
    int32_t option;
    const char *method;
    const char *status;
    bool followed;
    // Read for followed redirects alone, which is why the delivered cases leave it null.
    const char *method_after = nullptr;
    bool body_after = false;
  };
  // In browser mode 301, 302 and 303 turn POST and PATCH into a GET without a body, while GET and
  // HEAD keep both their method and their body. 307 and 308 change neither. A 300 is delivered
  // even in this mode.
  const std::vector<redirect_case> cases = {
      {"specified: a 307 is delivered", BEXTA_REDIRECTS_SPECIFIED, "POST", "307 Temporary", false},
      {"specified: a POST's 302 is delivered", BEXTA_REDIRECTS_SPECIFIED, "POST", "302 Found",
       false},
      {"browser: a POST's 303 becomes a GET", BEXTA_REDIRECTS_BROWSER, "POST", "303 See Other",
       true, "GET", false},
      {"browser: a POST's 302 becomes a GET", BEXTA_REDIRECTS_BROWSER, "POST", "302 Found", true,
       "GET", false},
      {"browser: a PATCH's 301 becomes a GET", BEXTA_REDIRECTS_BROWSER, "PATCH", "301 Moved", true,
       "GET", false},
      {"browser: a GET's 303 stays a GET", BEXTA_REDIRECTS_BROWSER, "GET", "303 See Other", true,
       "GET", true},
      {"browser: a HEAD's 303 stays a HEAD", BEXTA_REDIRECTS_BROWSER, "HEAD", "303 See Other", true,
       "HEAD", true},
      {"browser: a 307 keeps method and body", BEXTA_REDIRECTS_BROWSER, "POST", "307 Temporary",
       true, "POST", true},
      {"browser: a 308 keeps method and body", BEXTA_REDIRECTS_BROWSER, "PUT",
       "308 Permanent Redirect", true, "PUT", true},
      {"browser: a POST's 300 is delivered", BEXTA_REDIRECTS_BROWSER, "POST", "300 Choices", false},
      {"none: a GET's 302 is delivered", BEXTA_REDIRECTS_NONE, "GET", "302 Found", false},
  };
  for (const redirect_case &c : cases) {
    SCOPED_TRACE(c.what);
    // The target comes first, because its URL goes into the redirect that the other server sends.
    scripted_server target({script().recv().send(ok_response("there")).close()});
    scripted_server server(
        {script().recv().send(redirect_to(target.url("/t"), "", c.status)).close()});
    ASSERT_NE(open(server.url("/r")), nullptr);
    ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_REDIRECTS, c.option), 1);
    ASSERT_EQ(bextasmn_set_method_name(ctx, req, c.method), 1);
    test_source source;
    source.pieces = {"data"};
    source.attach(ctx, req, 4);
    EXPECT_EQ(make(), 1);
    EXPECT_EQ(server.received()[0],
              sent_text(server, c.method, "/r", "Content-Length: 4\r\n", "data"));
    if (!c.followed) {
      // "moved" is the body of the redirect answer, so the caller received that answer and not the
      // target's.
      EXPECT_EQ(got(), "moved");
      EXPECT_EQ(info(BEXTA_INFO_URL), server.url("/r"));
      continue;
    }
    // An answer to HEAD has no body to compare, whatever the scripted server writes after the
    // head.
    if (std::strcmp(c.method_after, "HEAD") != 0) {
      EXPECT_EQ(got(), "there");
    }
    ASSERT_EQ(target.received().size(), 1u);
    EXPECT_EQ(target.received()[0], c.body_after ? sent_text(target, c.method_after, "/t",
                                                             "Content-Length: 4\r\n", "data")
                                                 : sent_text(target, c.method_after, "/t", "", ""));
    // A source starts over when its body is sent a second time. If the redirect drops the body,
    // the source must be left alone, so a source that cannot restart is no obstacle there.
    EXPECT_EQ(source.restarts, c.body_after ? 1 : 0);
    EXPECT_EQ(info(BEXTA_INFO_URL), target.url("/t"));
  }
}

// The switch to GET must not be written into the handle's settings, or the second make() would go
// out as a GET without its body and header.
TEST_F(RequestBodyTest, AGetAfterARedirectLastsOneCall) {
  scripted_server target({script().recv().send(ok_response("there")).close(),
                          script().recv().send(ok_response("again")).close()});
  // One script is enough here: the second make() goes directly to the target, which has two.
  scripted_server server(
      {script().recv().send(redirect_to(target.url("/t"), "", "303 See Other")).close()});
  ASSERT_NE(open(server.url("/r")), nullptr);
  ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_REDIRECTS, BEXTA_REDIRECTS_BROWSER), 1);
  ASSERT_EQ(bextasm_set_method(ctx, req, BEXTA_METHOD_POST), 1);
  json_header();
  set_bytes("x");
  EXPECT_EQ(make(), 1);
  EXPECT_EQ(got(), "there");
  // The handle went on to the target, and is a POST with its body again.
  EXPECT_EQ(make(), 1);
  EXPECT_EQ(got(), "again");
  std::vector<std::string> sent = target.received();
  ASSERT_EQ(sent.size(), 2u);
  // The GET went without the body and the header that described it.
  EXPECT_EQ(sent[0], sent_text(target, "GET", "/t", "", ""));
  EXPECT_EQ(sent[1], sent_text(target, "POST", "/t",
                               "Content-Type: application/json\r\nContent-Length: 1\r\n", "x"));
}

TEST_F(RequestBodyTest, OptionValuesOutOfRangeAreRefused) {
  EXPECT_EQ(bextaso_set_option(ctx, BEXTA_OPT_REDIRECTS, 3), 0);
  EXPECT_EQ(bextaso_set_option(ctx, BEXTA_OPT_REDIRECTS, -1), 0);
  EXPECT_EQ(bextaso_set_option(ctx, BEXTA_OPT_PIECES_AS_ARRIVED, 2), 0);
  EXPECT_EQ(last_error_of(ctx), BEXTA_E_BAD_ARGUMENT);
  // Nothing was set successfully before this, so these two checks also pin the defaults: redirects
  // as specified, and pieces handed out when full.
  EXPECT_EQ(redirects_of(ctx), BEXTA_REDIRECTS_SPECIFIED);
  EXPECT_FALSE(pieces_as_arrived(ctx));
  EXPECT_EQ(bextaso_set_option(ctx, BEXTA_OPT_PIECES_AS_ARRIVED, 1), 1);
  EXPECT_TRUE(pieces_as_arrived(ctx));
}

// ---- where the exchange went ----

TEST_F(RequestBodyTest, TheUrlAndPeerOfTheLastExchange) {
  scripted_server target({script().recv().send(ok_response("there")).close()});
  scripted_server server({script().recv().send(redirect_to(target.url("/t#end"))).close()});
  ASSERT_NE(open(server.url("/r#top")), nullptr);
  for (uint32_t type :
       {BEXTA_INFO_URL, BEXTA_INFO_PEER, BEXTA_INFO_REDIRECTS, BEXTA_INFO_PEER_ADDRESS})
    EXPECT_EQ(info(type), "(null)") << type;
  EXPECT_EQ(make(), 1);
  // The redirect pointed to "/t#end"; the fragment is for the client alone and is left out of the
  // reported URL.
  EXPECT_EQ(info(BEXTA_INFO_URL), target.url("/t"));
  EXPECT_EQ(info(BEXTA_INFO_PEER), "127.0.0.1:" + std::to_string(target.port()));
  EXPECT_EQ(info(BEXTA_INFO_REDIRECTS), "1");
  EXPECT_EQ(info(BEXTA_INFO_PEER_ADDRESS), "127.0.0.1:" + std::to_string(target.port()));
  // A type past the known ones gives no value instead of a wrong one.
  EXPECT_EQ(info(BEXTA_INFO_PEER_ADDRESS + 1), "(null)");
  // Through a proxy the peer is the proxy, by name and by address.
  scripted_server proxy({script().recv().send(ok_response("proxied")).close()});
  ASSERT_EQ(bextasp_set_proxy(ctx, ("localhost:" + std::to_string(proxy.port())).c_str()), 1);
  // The URL still names the origin while the peer is the proxy. The name origin.test does not have
  // to resolve, since the client connects to the proxy alone.
  ASSERT_NE(open("http://origin.test/p"), nullptr);
  EXPECT_EQ(make(), 1);
  EXPECT_EQ(info(BEXTA_INFO_URL), "http://origin.test/p");
  EXPECT_EQ(info(BEXTA_INFO_PEER), "localhost:" + std::to_string(proxy.port()));
  // The count belongs to one exchange; the 1 from the redirect above does not carry over.
  EXPECT_EQ(info(BEXTA_INFO_REDIRECTS), "0");
  EXPECT_EQ(info(BEXTA_INFO_PEER_ADDRESS), "127.0.0.1:" + std::to_string(proxy.port()));
  // A connection refused leaves no address to tell of; no request went.
  ASSERT_EQ(bextasp_set_proxy(ctx, " "), 1);
  ASSERT_NE(open("http://127.0.0.1:1/"), nullptr);
  EXPECT_EQ(make(), 0);
  EXPECT_EQ(info(BEXTA_INFO_PEER_ADDRESS), "(null)");
  EXPECT_EQ(info(BEXTA_INFO_REDIRECTS), "(null)");
}

// ---- pieces as they arrive ----

TEST_F(RequestBodyTest, PiecesAsTheyArrive) {
  const std::string head_cl = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n";
  const std::string head_chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string head_close = "HTTP/1.1 200 OK\r\n\r\n";
  struct arrival_case {
    const char *what;
    int32_t piece_size;
    script sc;
    std::vector<piece> arrived;
    std::vector<piece> full;  // the same without the option
  };
  // Whether the last data carries the 1 depends on the end being known by then. With a length of
  // 8, the second 4 bytes complete the body, giving {1, 4}. Up to a close, or when the "0" chunk
  // comes later, they give {2, 4} and an empty {1, 0} follows. A piece size of 4 is filled
  // exactly, so it too ends with {1, 0}. In the cut case the lone "4" of a size line must not
  // yield a piece.
  const std::vector<arrival_case> cases = {
      {"a length",
       1000,
       script().recv().send(head_cl + "ev1\n").pause(200).send("ev2\n").hold(),
       {{2, 4}, {1, 4}},
       {{1, 8}}},
      {"a length, in pieces of what arrives",
       4,
       script().recv().send(head_cl + "ev1\n").pause(200).send("ev2\n").hold(),
       {{2, 4}, {2, 4}, {1, 0}},
       {{2, 4}, {2, 4}, {1, 0}}},
      {"to the close",
       1000,
       script().recv().send(head_close + "ev1\n").pause(200).send("ev2\n").pause(200).close(),
       {{2, 4}, {2, 4}, {1, 0}},
       {{1, 8}}},
      {"chunked",
       1000,
       script()
           .recv()
           .send(head_chunked + "4\r\nev1\n\r\n")
           .pause(200)
           .send("4\r\nev2\n\r\n0\r\n\r\n")
           .hold(),
       {{2, 4}, {1, 4}},
       {{1, 8}}},
      {"chunked, a size line cut by the pause",
       1000,
       script()
           .recv()
           .send(head_chunked + "4\r\nev1\n\r\n4")
           .pause(200)
           .send("\r\nev2\n\r\n")
           .pause(200)
           .send("0\r\n\r\n")
           .hold(),
       {{2, 4}, {2, 4}, {1, 0}},
       {{1, 8}}},
  };
  // The option lives on ctx, not on the handle, so it is set once and holds for all the cases of a
  // round.
  for (int32_t option : {1, 0}) {
    ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_PIECES_AS_ARRIVED, option), 1);
    for (const arrival_case &c : cases) {
      SCOPED_TRACE(std::string(c.what) + (option ? " as arrived" : " when full"));
      scripted_server server({c.sc});
      ASSERT_NE(open(server.url("/events")), nullptr);
      std::string all;
      EXPECT_EQ(drain(c.piece_size, &all), option ? c.arrived : c.full);
      // The option changes where the body is cut, not what it contains.
      EXPECT_EQ(all, "ev1\nev2\n");
      EXPECT_FALSE(server.hold_timed_out());
    }
  }
}

// ---- allocation failures ----

TEST_F(RequestBodyTest, SettersUnderAllocationFailuresKeepWhatWasSet) {
  ASSERT_NE(open("http://127.0.0.1/"), nullptr);
  set_bytes("old");
  ASSERT_EQ(bextasmn_set_method_name(ctx, req, "OLDNAME"), 1);
  // 9 is neither success nor failure, and -1 below is no expected reason, so a setter that did not
  // run cannot pass the checks.
  bexta_status body_result = 9, name_result = 9;
  int32_t body_reason = -1, name_reason = -1;
  sweep_alloc_failures(
      {[] {},
       [&] {
         // The reason is read right after each setter, before the next call can replace it.
         body_result = bextasb_set_body(ctx, req, "new", 3);
         body_reason = last_error_of(ctx);
         name_result = bextasmn_set_method_name(ctx, req, "NEWNAME");
         name_reason = last_error_of(ctx);
       },
       [&](bool failed) {
         // When an allocation failed, one setter may still have succeeded, so each is judged by
         // its own result: the body may be "new" while the name is still "OLDNAME".
         if (!failed) {
           EXPECT_EQ(body_result, 1);
           EXPECT_EQ(name_result, 1);
         }
         EXPECT_EQ(body_result == 1 ? "new" : "old", std::string(req->body.bytes, 3));
         EXPECT_STREQ(method_text(req), name_result == 1 ? "NEWNAME" : "OLDNAME");
         EXPECT_EQ(body_reason, body_result ? BEXTA_E_NONE : BEXTA_E_OUT_OF_MEMORY);
         EXPECT_EQ(name_reason, name_result ? BEXTA_E_NONE : BEXTA_E_OUT_OF_MEMORY);
       },
       [&] {
         // Puts the old values back, so that the next round starts from the same state.
         ASSERT_EQ(bextasb_set_body(ctx, req, "old", 3), 1);
         ASSERT_EQ(bextasmn_set_method_name(ctx, req, "OLDNAME"), 1);
       }});
}

TEST_F(RequestBodyTest, AnExchangeWithASourceUnderAllocationFailures) {
  // A chunked source sent, redirected by a 307 and sent again from its start.
  for (rt_mm_op op : {kMmAlloc, kMmRealloc}) {
    // Held by pointer because a server's scripts are used up by one exchange; each round of the
    // sweep needs new ones.
    std::unique_ptr<scripted_server> target, server;
    test_source source;
    bexta_status code = 9;
    sweep_alloc_failures(
        {[&] {
           target.reset(new scripted_server({script().recv().send(ok_response("there")).close()}));
           server.reset(
               new scripted_server({script()
                                        .recv()
                                        .send(redirect_to(target->url("/t"), "", "307 Temporary"))
                                        .close()}));
           ASSERT_NE(open(server->url("/s")), nullptr);
           ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_REDIRECTS, BEXTA_REDIRECTS_BROWSER), 1);
           ASSERT_EQ(bextasmn_set_method_name(ctx, req, "PATCH"), 1);
           // Clears the reading position and the restart count of the round before, ahead of
           // attach().
           source = test_source{};
           source.pieces = {"one", "two"};
           source.attach(ctx, req, kBodyChunked);
         },
         [&] { code = make(); },
         [&](bool failed) {
           // Stricter than the setters' test: here any failed allocation has to fail the whole
           // exchange, and a round without one must show a complete redirect and one restart.
           if (failed) {
             EXPECT_EQ(code, 0);
           } else {
             EXPECT_EQ(code, 1);
             EXPECT_EQ(got(), "there");
             EXPECT_EQ(source.restarts, 1);
           }
         },
         [&] {
           // The handle goes before the servers that its connections lead to.
           drop();
           server.reset();
           target.reset();
         }},
        op);
  }
}

}  // namespace
