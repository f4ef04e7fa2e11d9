// Reading and parsing response heads from a scripted loopback server.
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "http/wire_fixture.h"

namespace {

using namespace std::string_literals;

// Fixture for reading one head at a time: a test connects, calls read_head(), then checks what
// read_response_head left in req->resp and in the connection's pending bytes. The helpers turn
// those fields into strings and pairs that can be compared whole.
class HeadTest : public WireTest {
 protected:
  // Connects to the server and reads one head inside an error frame.
  int read_from(const scripted_server &server) {
    connect_to(server);
    return read_head();
  }
  // Can be called again on the same connection, which is how the interim response tests get at the
  // second head of one stream.
  int read_head() {
    return framed(0, [&] { return read_response_head(ctx, req); });
  }
  // The bytes behind the head: those pending and the rest of the stream.
  std::string rest() {
    // Reads until receive_bytes gives 0 or less, so the end of the stream and an error look alike
    // here. It is used with scripts that end in close(); on a held connection it would wait for
    // more bytes.
    std::string out;
    char buf[4096];
    int32_t n;
    while ((n = receive_bytes(ctx, req, buf, sizeof buf)) > 0) out.append(buf, n);
    return out;
  }
  entry_pairs headers() const { return entries_of(req->resp.headers); }
  std::string reason() const { return req->resp.reason ? req->resp.reason : "(null)"; }
  std::string encoding() const {
    return req->resp.transfer_encoding ? req->resp.transfer_encoding : "(none)";
  }
};

// ---- the read ----

TEST_F(HeadTest, StatusLineHeadersAndBody) {
  scripted_server server(
      {script().send("HTTP/1.0 200 OK\r\nServer: t\r\nContent-Length: 4\r\n\r\nbody").close()});
  ASSERT_EQ(read_from(server), 1);
  EXPECT_STREQ(req->resp.version, "1.0");
  EXPECT_STREQ(req->resp.status, "200");
  EXPECT_EQ(reason(), "OK");
  EXPECT_EQ(req->resp.content_length, 4);
  EXPECT_EQ(encoding(), "(none)");
  // Looked up in lower case although the server sent "Server", so the match must ignore case. The
  // s suffix makes EXPECT_EQ compare text; two char pointers would be compared by address.
  EXPECT_EQ(bexen_find_value(req->resp.headers, "server", -1), "t"s);
  EXPECT_EQ(rest(), "body");
}

TEST_F(HeadTest, HeadEndingAtTheDataEndLeavesNothingPending) {
  scripted_server server({script().send("HTTP/1.1 204 No Content\r\n\r\n").close()});
  ASSERT_EQ(read_from(server), 1);
  // With no byte behind the empty line there must be no buffer at all, not merely one of length
  // zero.
  EXPECT_EQ(req->conn.pending_buf, nullptr);
  EXPECT_EQ(req->conn.pending_len, 0u);
  EXPECT_TRUE(headers().empty());
}

TEST_F(HeadTest, BodyBytesThatCameWithTheHeadStayPending) {
  scripted_server server({script().send("HTTP/1.1 200 OK\r\n\r\npart").hold()});
  ASSERT_EQ(read_from(server), 1);
  // Whatever of the body arrived with the head is pending; nothing was lost.
  std::string first = pending();
  // How much of the body arrives together with the head depends on timing, so anything from "" to
  // "part" is accepted as long as it is a prefix of the body.
  EXPECT_EQ(first, std::string("part").substr(0, first.size()));
  EXPECT_EQ(req->conn.pending_len, first.size());
  // The script is still holding the connection, so the client has to close first; only then can
  // wait_done() see the script finish.
  close_connection(req);
  EXPECT_TRUE(server.wait_done());
}

// A server that keeps the connection open after a short response is not
// waited for: the head comes back as soon as its empty line has arrived.
TEST_F(HeadTest, KeptAliveConnectionGivesTheHeadAtOnce) {
  scripted_server server(
      {script().recv().send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi").hold()});
  connect_to(server);
  // The script starts with recv(), so the response is sent only after a request has gone out.
  ASSERT_EQ(framed(0, [&] { return send_request(ctx, req); }), 1);
  ASSERT_EQ(read_head(), 1);
  EXPECT_STREQ(req->resp.status, "200");
  close_connection(req);
  EXPECT_TRUE(server.wait_done());
  // Shows that the head was returned while the server still held the connection open, and not
  // because the server gave up waiting.
  EXPECT_FALSE(server.hold_timed_out());
}

TEST_F(HeadTest, EmptyLineSplitAcrossWritesIsFound) {
  const std::string head = "HTTP/1.1 200 OK\r\nA: b\r\n\r\n";
  // The head is 25 bytes and its CR LF CR LF starts at 21, so cut runs from 21 to 24. At 21 all
  // four bytes come with the second write; at 24 only the last LF does. The pause makes it likely
  // that the two writes are received separately.
  for (size_t cut = head.size() - 4; cut < head.size(); ++cut) {
    SCOPED_TRACE(cut);
    scripted_server server(
        {script().send(head.substr(0, cut)).pause(60).send(head.substr(cut) + "xy").hold()});
    ASSERT_EQ(read_from(server), 1);
    EXPECT_EQ(headers(), (entry_pairs{{"A", "b"}}));
    close_connection(req);
    EXPECT_TRUE(server.wait_done());
    EXPECT_FALSE(server.hold_timed_out());
  }
}

TEST_F(HeadTest, HeadLongerThanOneStep) {
  std::string filler(9000, 'f');
  // The long value is itself divided between the two writes, so the reader has to join 5000 and
  // 4000 bytes into one value before it reaches the second header.
  scripted_server server({script()
                              .send("HTTP/1.1 200 OK\r\nX-Long: " + filler.substr(0, 5000))
                              .pause(30)
                              .send(filler.substr(5000) + "\r\nY: z\r\n\r\nafter")
                              .close()});
  ASSERT_EQ(read_from(server), 1);
  EXPECT_EQ(headers().size(), 2u);
  EXPECT_EQ(bexen_find_value(req->resp.headers, "X-Long", -1), filler);
  EXPECT_EQ(rest(), "after");
}

TEST_F(HeadTest, ZeroByteHidesTheRestAndTheReadFailsAtTheEnd) {
  // The s suffix keeps the zero byte in the string. The search does not look past that byte, so
  // neither the empty line behind it nor the one sent after the pause is found, and the read goes
  // on until the stream ends.
  scripted_server server(
      {script().send("HTTP/1.1 200 OK\r\nA: \0b\r\n\r\nbody"s).pause(50).send("\r\n\r\n").close()});
  EXPECT_EQ(read_from(server), 0);
  EXPECT_EQ(req->conn.pending_buf, nullptr);
}

TEST_F(HeadTest, StreamEndingBeforeTheEmptyLineFails) {
  // One script for each connection: the first ends after a complete header line but without the
  // empty line, the second closes without sending a byte. Both must fail the read.
  scripted_server server({script().send("HTTP/1.1 200 OK\r\nA: b\r\n").close(), script().close()});
  EXPECT_EQ(read_from(server), 0);
  ASSERT_EQ(connect_server(ctx, req), 1);
  EXPECT_EQ(read_head(), 0);
}

TEST_F(HeadTest, InterimResponseKeepsTheFinalHeadPending) {
  scripted_server server({script()
                              .send("HTTP/1.1 100 Continue\r\n\r\n"
                                    "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc")
                              .hold()});
  // The first read stops at the empty line of the 100 response. The whole 200 response lies behind
  // it and has to stay pending, or the second read would wait for bytes that were already
  // received.
  ASSERT_EQ(read_from(server), 1);
  EXPECT_STREQ(req->resp.status, "100");
  EXPECT_NE(req->conn.pending_len, 0u);
  ASSERT_EQ(read_head(), 1);
  EXPECT_STREQ(req->resp.status, "200");
  EXPECT_EQ(req->resp.content_length, 3);
  close_connection(req);
  EXPECT_TRUE(server.wait_done());
  EXPECT_FALSE(server.hold_timed_out());
}

TEST_F(HeadTest, PendingBytesOfAFinalResponseAreDropped) {
  scripted_server server({script().send("HTTP/1.1 404 Not Found\r\n\r\n").close()});
  connect_to(server);
  // Four bytes, so the terminator is copied too. Pending bytes are carried into the next read only
  // after a status starting with 1; with "200" they count as left over, and the head must come
  // from the socket.
  std::memcpy(req->resp.status, "200", 4);
  set_pending("HTTP/1.1 500 Stale\r\n\r\n");
  ASSERT_EQ(read_head(), 1);
  EXPECT_STREQ(req->resp.status, "404");
}

TEST_F(HeadTest, SecondHeadWithoutLengthOrEncodingClearsThem) {
  scripted_server server(
      {script()
           .send("HTTP/1.1 100 Continue\r\nContent-Length: 9\r\nTransfer-Encoding: x\r\n\r\n"
                 "HTTP/1.1 200 OK\r\n\r\n")
           .close()});
  // The interim head sets both fields. The second head names neither, so the 0 and "(none)" below
  // can come only from the read resetting them before it parses.
  ASSERT_EQ(read_from(server), 1);
  EXPECT_EQ(req->resp.content_length, 9);
  EXPECT_EQ(encoding(), "x");
  ASSERT_EQ(read_head(), 1);
  EXPECT_EQ(req->resp.content_length, 0);
  EXPECT_EQ(encoding(), "(none)");
}

// ---- parsing, through the read ----

struct head_case {
  const char *name;
  std::string head;  // the whole response head, empty line included
  // The expected result of the read. A row with 0 still lists what was stored before parsing
  // stopped: "line without colon" keeps version, status, reason and the header A, because the bad
  // line comes after them.
  int ok;
  const char *version;
  const char *status;
  const char *reason;
  // The header sent last comes first: Set-Cookie a=1 followed by b=2 is listed as b=2, a=1, and
  // repeated names are both kept.
  entry_pairs headers;  // in iteration order
  // Transfer-Encoding is moved out of the headers into its own field whatever its case, so rows
  // that send it do not list it under headers. Content-Length stays among the headers as well as
  // being turned into a number.
  const char *encoding;
  // Read as a leading decimal number with an optional sign: "+17x9" gives 17 and "many" gives 0.
  // Values beyond 32 bits stop at INT32_MAX or INT32_MIN.
  int32_t content_length;
};

// The status line rows show how little is required: it must begin with "HTTP/" in upper case, and
// whatever is absent after that becomes an empty string. The version is cut to 11 characters, so
// 1.1234567890123456789 is stored as 1.123456789.
const std::vector<head_case> &head_cases() {
  static const std::vector<head_case> cases = {
      {"two-word reason",
       "HTTP/1.1 404 Not Found\r\n\r\n",
       1,
       "1.1",
       "404",
       "Not Found",
       {},
       "(none)",
       0},
      {"second blank stays in reason",
       "HTTP/1.1 200  Lead\r\n\r\n",
       1,
       "1.1",
       "200",
       " Lead",
       {},
       "(none)",
       0},
      {"lower-case protocol", "http/1.1 200 OK\r\n\r\n", 0, "", "", "(null)", {}, "(none)", 0},
      {"no status line", "Server: x\r\n\r\n", 0, "", "", "(null)", {}, "(none)", 0},
      {"empty status line", "\r\n\r\n", 0, "", "", "(null)", {}, "(none)", 0},
      {"one-byte status line", "H\r\n\r\n", 0, "", "", "(null)", {}, "(none)", 0},
      {"protocol only", "HTTP/\r\n\r\n", 1, "", "", "", {}, "(none)", 0},
      {"version only", "HTTP/1.1\r\n\r\n", 1, "1.1", "", "", {}, "(none)", 0},
      {"short status", "HTTP/1.1 2\r\n\r\n", 1, "1.1", "2", "", {}, "(none)", 0},
      {"no reason", "HTTP/1.1 200\r\n\r\n", 1, "1.1", "200", "", {}, "(none)", 0},
      {"long version is cut",
       "HTTP/1.1234567890123456789 200 OK\r\n\r\n",
       1,
       "1.123456789",
       "200",
       "OK",
       {},
       "(none)",
       0},
      {"status not digits", "HTTP/1.1 abc d\r\n\r\n", 1, "1.1", "abc", "d", {}, "(none)", 0},
      {"exact Transfer-Encoding",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
       1,
       "1.1",
       "200",
       "OK",
       {},
       "chunked",
       0},
      {"last Transfer-Encoding wins",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: a\r\nTransfer-Encoding: b\r\n\r\n",
       1,
       "1.1",
       "200",
       "OK",
       {},
       "b",
       0},
      {"lower-case transfer-encoding",
       "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n",
       1,
       "1.1",
       "200",
       "OK",
       {},
       "chunked",
       0},
      {"upper-case TRANSFER-ENCODING",
       "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: Chunked\r\nX: 1\r\n\r\n",
       1,
       "1.1",
       "200",
       "OK",
       {{"X", "1"}},
       "Chunked",
       0},
      {"two Set-Cookie lines",
       "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n\r\n",
       1,
       "1.1",
       "200",
       "OK",
       {{"Set-Cookie", "b=2"}, {"Set-Cookie", "a=1"}},
       "(none)",
       0},
      {"blanks skipped at the start only",
       "HTTP/1.1 200 OK\r\n \tName : \t value  \r\n\r\n",
       1,
       "1.1",
       "200",
       "OK",
       {{"Name ", "value  "}},
       "(none)",
       0},
      {"empty value and empty name",
       "HTTP/1.1 200 OK\r\nE:\r\n: v\r\n\r\n",
       1,
       "1.1",
       "200",
       "OK",
       {{"", "v"}, {"E", ""}},
       "(none)",
       0},
      {"colon in the value",
       "HTTP/1.1 200 OK\r\nLocation: http://h:1/\r\n\r\n",
       1,
       "1.1",
       "200",
       "OK",
       {{"Location", "http://h:1/"}},
       "(none)",
       0},
      {"line without colon",
       "HTTP/1.1 200 OK\r\nA: b\r\nbroken\r\n\r\n",
       0,
       "1.1",
       "200",
       "OK",
       {{"A", "b"}},
       "(none)",
       0},
      {"folded line needs its own colon",
       "HTTP/1.1 200 OK\r\nA: b\r\n continued\r\n\r\n",
       0,
       "1.1",
       "200",
       "OK",
       {{"A", "b"}},
       "(none)",
       0},
      {"content length",
       "HTTP/1.1 200 OK\r\ncontent-length:  42\r\n\r\n",
       1,
       "1.1",
       "200",
       "OK",
       {{"content-length", "42"}},
       "(none)",
       42},
      {"content length with sign and tail",
       "HTTP/1.1 200 OK\r\nContent-Length: +17x9\r\n\r\n",
       1,
       "1.1",
       "200",
       "OK",
       {{"Content-Length", "+17x9"}},
       "(none)",
       17},
      {"content length without digits",
       "HTTP/1.1 200 OK\r\nContent-Length: many\r\n\r\n",
       1,
       "1.1",
       "200",
       "OK",
       {{"Content-Length", "many"}},
       "(none)",
       0},
      {"negative content length",
       "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n",
       1,
       "1.1",
       "200",
       "OK",
       {{"Content-Length", "-5"}},
       "(none)",
       -5},
      {"huge content length saturates",
       "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n",
       1,
       "1.1",
       "200",
       "OK",
       {{"Content-Length", "99999999999999999999999"}},
       "(none)",
       INT32_MAX},
      {"huge negative content length saturates",
       "HTTP/1.1 200 OK\r\nContent-Length: -99999999999999\r\n\r\n",
       1,
       "1.1",
       "200",
       "OK",
       {{"Content-Length", "-99999999999999"}},
       "(none)",
       INT32_MIN},
      {"high bytes kept as they are",
       "HTTP/1.1 200 \xe9t\xff\r\nX-\x80: \xfe\xfd\r\n\r\n",
       1,
       "1.1",
       "200",
       "\xe9t\xff",
       {{"X-\x80", "\xfe\xfd"}},
       "(none)",
       0},
      {"bare line feed stays in the line",
       "HTTP/1.1 200 OK\r\nA: b\nC: d\r\n\r\n",
       1,
       "1.1",
       "200",
       "OK",
       {{"A", "b\nC: d"}},
       "(none)",
       0},
  };
  return cases;
}

TEST_F(HeadTest, ParsesHeadsAsTable) {
  for (const head_case &c : head_cases()) {
    SCOPED_TRACE(c.name);
    scripted_server server({script().send(c.head).close()});
    EXPECT_EQ(read_from(server), c.ok);
    EXPECT_STREQ(req->resp.version, c.version);
    EXPECT_STREQ(req->resp.status, c.status);
    EXPECT_EQ(reason(), c.reason);
    EXPECT_EQ(headers(), c.headers);
    EXPECT_EQ(encoding(), c.encoding);
    // A head that fails may stop before the length is worked out, so the number is compared only
    // for rows that succeed.
    if (c.ok) {
      EXPECT_EQ(req->resp.content_length, c.content_length);
    }
    // Each row's data ends with its empty line, so neither a success nor a failure may leave a
    // pending buffer behind.
    EXPECT_EQ(req->conn.pending_buf, nullptr);
    // Destroys the handle while this row's server still exists, and checks with every row that a
    // handle filled by that head can be destroyed.
    drop();
  }
}

// ---- hostile heads: no crash, no overrun, no leak (run under ASan) ----

TEST_F(HeadTest, TenThousandHeaders) {
  std::string head = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 10000; ++i) head += "H" + std::to_string(i) + ": v\r\n";
  scripted_server server({script().send(head + "\r\n").close()});
  ASSERT_EQ(read_from(server), 1);
  // All 10000 names differ, so the count shows that none was dropped or merged; the lookup below
  // then finds one of them in another case.
  EXPECT_EQ(headers().size(), 10000u);
  EXPECT_EQ(bexen_find_value(req->resp.headers, "h9999", -1), "v"s);
}

// A header value the entry array cannot hold fails the head rather than
// leaving the header out.
TEST_F(HeadTest, ValueBeyondTheEntryLimitFailsTheHead) {
  // One byte more than an entry's text may hold, the smallest value that must be refused.
  scripted_server server(
      {script()
           .send("HTTP/1.1 200 OK\r\nBig: " + std::string(kEntryTextMax + 1, 'v') + "\r\n\r\n")
           .close()});
  EXPECT_EQ(read_from(server), 0);
}

TEST_F(HeadTest, ParseStaysWithinTheGivenHead) {
  // Heads handed straight to the parser in blocks of their exact size, so
  // that the sanitizer sees any read beyond them.
  ASSERT_NE(open("http://h/"), nullptr);
  // Each text ends behind the last line's CR LF, without the CR LF of the empty line. That is the
  // range the parser is given after a read too, as stepwise_read() shows.
  for (std::string head : {"HTTP/1.1 200 OK\r\n"s, "HTTP/\r\n"s, "HTTP/1.1 2\r\n"s,
                           "HTTP/1.1 200 OK\r\nA\r\n"s, "HTTP/1.1 200 OK\r\n:\r\n"s, "\r\n"s}) {
    SCOPED_TRACE(head);
    std::unique_ptr<char[]> block(new char[head.size() + 1]);
    // The terminator is copied as well but lies outside the range passed on, since the end pointer
    // is block + head.size().
    std::memcpy(block.get(), head.c_str(), head.size() + 1);
    // The result is ignored because some of these heads are malformed; what counts is which bytes
    // the parser touches.
    framed(0,
           [&] { return parse_response_head(ctx, req, block.get(), block.get() + head.size()); });
  }
}

// ---- the same results as a read in whole steps that waits for each ----

struct head_outcome {
  int ok;
  std::string version, status, reason, encoding;
  int32_t content_length;
  entry_pairs headers;
  std::string after;  // pending bytes and the rest of the stream
  bool operator==(const head_outcome &o) const {
    // Failed reads are compared field by field too, so both ways of reading must leave the same
    // partial state behind.
    return ok == o.ok && version == o.version && status == o.status && reason == o.reason &&
           encoding == o.encoding && content_length == o.content_length && headers == o.headers &&
           after == o.after;
  }
};

class StepwiseTest : public HeadTest {
 protected:
  // The head read as it was first designed: whole steps of kHeadStep bytes,
  // each search from the start of the buffer.
  int stepwise_read() {
    // Pending bytes belong to the next head only after an interim 1xx response; otherwise they are
    // the rest of an earlier body.
    if (req->conn.pending_buf && req->resp.status[0] != '1') drop_pending(ctx, req);
    req->resp.content_length = 0;
    release_owned(rt, &req->resp.transfer_encoding);
    // One byte more than a step, for the terminator. The buffer always has room for used +
    // kHeadStep + 1 bytes, because each round adds at most kHeadStep to used and each growth adds
    // exactly that much.
    std::vector<char> buf(kHeadStep + 1);
    size_t used = 0;
    const char *found = nullptr;
    while (!found) {
      int32_t n = receive_bytes(ctx, req, buf.data() + used, kHeadStep);
      if (n <= 0) return 0;
      used += static_cast<size_t>(n);
      buf[used] = '\0';
      // strstr stops at the first zero byte, which is why a zero byte in the head hides an empty
      // line behind it here as well.
      found = std::strstr(buf.data(), "\r\n\r\n");
      if (!found) buf.resize(buf.size() + kHeadStep);
    }
    // p is where CR LF CR LF starts. For "HTTP/1.1 200 OK", the empty line and "hi", p is 15: the
    // parser gets the first 17 bytes, the terminator replaces the second CR, and the body starts
    // at 19.
    size_t p = static_cast<size_t>(found - buf.data());
    buf[p + 2] = '\0';
    if (!framed(0, [&] { return parse_response_head(ctx, req, buf.data(), buf.data() + p + 2); }))
      return 0;
    if (const char *cl = bexen_find_value(req->resp.headers, "Content-Length", -1))
      req->resp.content_length = static_cast<int32_t>(std::strtol(cl, nullptr, 10));
    // What was received beyond the head goes back as pending, so that rest() or the next head read
    // finds it first.
    set_pending(std::string(buf.data() + p + 4, used - (p + 4)));
    return 1;
  }
  // `after` is taken for the last head only: reading the rest of the stream
  // would swallow the heads behind an interim one.
  head_outcome outcome(int ok, bool last) {
    return {ok,         req->resp.version,        req->resp.status, reason(),
            encoding(), req->resp.content_length, headers(),        ok && last ? rest() : ""};
  }
  // Reads `heads` heads of one response stream both ways, each on a handle
  // of its own.
  void compare(const script &sc, int heads) {
    // The same script twice, one for each connection: the first is read with read_head(), the
    // second with stepwise_read().
    scripted_server server({sc, sc});
    std::vector<head_outcome> mine, stepwise;
    connect_to(server);
    for (int i = 0; i < heads; ++i) {
      int ok = read_head();
      mine.push_back(outcome(ok, i + 1 == heads));
      // No head can be expected after a failed one. If only one of the two ways fails, the lists
      // differ in length or content and the comparison below reports it.
      if (!ok) break;
    }
    connect_to(server);
    for (int i = 0; i < heads; ++i) {
      int ok = stepwise_read();
      stepwise.push_back(outcome(ok, i + 1 == heads));
      if (!ok) break;
    }
    // The outcomes have no printer, so a mismatch shows only as false; the callers' SCOPED_TRACE
    // tells which case it was.
    EXPECT_TRUE(mine == stepwise);
  }
};

TEST_F(StepwiseTest, SameOutcomeWhenTheServerClosesAfterItsResponse) {
  std::string big(7000, 'b');
  // The status line with its CR LF takes 17 bytes and "X: " another 3, so a value of kHeadStep -
  // 20 bytes ends at offset kHeadStep, and the CR LF CR LF begins there.
  std::string straddle(kHeadStep - 20, 's');  // puts the empty line across a step
  struct row {
    const char *name;
    script sc;
  };
  std::vector<row> rows = {
      {"small", script().send("HTTP/1.1 200 OK\r\nA: 1\r\n\r\nbody").close()},
      {"body over a step", script().send("HTTP/1.1 200 OK\r\n\r\n" + big).close()},
      {"head over a step", script().send("HTTP/1.1 200 OK\r\nX: " + big + "\r\n\r\ntail").close()},
      {"empty line across the step",
       script().send("HTTP/1.1 200 OK\r\nX: " + straddle + "\r\n\r\nrest of it").close()},
      {"in pieces", script()
                        .send("HTTP/1.1 301 Moved\r\nLoc")
                        .pause(30)
                        .send("ation: http://x/\r\n\r")
                        .pause(30)
                        .send("\nmoved")
                        .close()},
      {"zero byte", script().send("HTTP/1.1 200 OK\r\nA: \0\r\n\r\nb"s).close()},
      {"ends early", script().send("HTTP/1.1 200 OK\r\nA: 1\r\n").close()},
      {"no colon", script().send("HTTP/1.1 200 OK\r\nA 1\r\n\r\nbody").close()},
  };
  for (auto &r : rows) {
    SCOPED_TRACE(r.name);
    compare(r.sc, 1);
    drop();
  }
}

TEST_F(StepwiseTest, SameOutcomeAfterAnInterimResponse) {
  // With one head the comparison ends at the 100 response and `after` holds the complete 200
  // response; with two, both heads are parsed and `after` is just "ok".
  for (int heads : {1, 2}) {
    SCOPED_TRACE(heads);
    compare(script()
                .send("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
                .close(),
            heads);
    drop();
  }
}

// ---- allocation failures ----

TEST_F(HeadTest, AllocationFailureSweepLeaksNothing) {
  const std::string response =
      "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n"
      "\r\nabc";
  // Every round of the sweep uses up one connection, so there must be more scripts than rounds.
  // The check at the end shows that the sweep finished before they ran out.
  std::vector<script> scripts(200, script().send(response).close());
  scripted_server server(scripts);
  int connections = 0;
  sweep_alloc_failures({[&] {
                          drop();
                          ASSERT_NE(open(server.url()), nullptr);
                          ASSERT_EQ(connect_server(ctx, req), 1);
                          // A failed ASSERT leaves only this lambda, so the counter covers just
                          // the rounds that did connect.
                          ++connections;
                        },
                        [&] { read_head(); },
                        [&](bool failed) {
                          // When nothing failed, the result must be complete, which also shows
                          // that the sweep reached a round where the read ran through to its end.
                          if (!failed) {
                            EXPECT_STREQ(req->resp.status, "200");
                            EXPECT_EQ(rest(), "abc");
                          }
                        },
                        [&] { drop(); }});
  EXPECT_LT(connections, 200);
}

TEST_F(HeadTest, GrowthFailureSweepLeaksNothing) {
  const std::string response =
      "HTTP/1.1 200 OK\r\nX: " + std::string(3 * kHeadStep, 'x') + "\r\n\r\n";
  std::vector<script> scripts(20, script().send(response).close());
  scripted_server server(scripts);
  // Limited to kMmRealloc, so only the growing of buffers is made to fail. The check step is
  // empty, as this test is about what is released and not about the outcome.
  sweep_alloc_failures({[&] {
                          drop();
                          ASSERT_NE(open(server.url()), nullptr);
                          ASSERT_EQ(connect_server(ctx, req), 1);
                        },
                        [&] { read_head(); }, [](bool) {}, [&] { drop(); }},
                       kMmRealloc);
}

// A head that never ends grows its buffer until the heap refuses: here the
// third growth is made to fail instead of sending a gigabyte.
TEST_F(HeadTest, EndlessHeadStopsAtTheFirstRefusedGrowth) {
  // Five steps of value without an empty line, enough data to force the third growth. The
  // connection is then held, so the stream's end cannot be what stops the read.
  scripted_server server(
      {script().send("HTTP/1.1 200 OK\r\nX: " + std::string(5 * kHeadStep, 'x')).hold(5000)});
  connect_to(server);
  rt_mm_fail_nth(kMmRealloc, 3);
  EXPECT_EQ(read_head(), 0);
  // Nothing remaining means the planned failure was used up, so the read really stopped at the
  // refused growth.
  EXPECT_EQ(rt_mm_fail_remaining(kMmRealloc), 0);
  // Switches the failure off again, so that closing the connection and the teardown run with a
  // working heap.
  rt_mm_fail_nth(kMmRealloc, 0);
  close_connection(req);
  EXPECT_TRUE(server.wait_done());
  EXPECT_FALSE(server.hold_timed_out());
}

}  // namespace
