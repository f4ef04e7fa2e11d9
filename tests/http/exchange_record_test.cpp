// A mixed set of whole exchanges against scripted servers, each read whole
// and in pieces, compared with a record of what an earlier build of the
// reader gave: the codes and piece sizes, the body, the response headers in
// their order and the exact request bytes. Reworking the reader must leave
// every line of the record as it is.
//
// BEXTA_RECORD_OUT=<file> writes the lines this build gives to that file
// instead of comparing them (to renew the record after a deliberate change).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "http/exchange_fixture.h"

namespace {

#include "http/exchange_record.inc"

// Xors each byte in and then multiplies, with unsigned wrap-around. Passing an earlier result as
// hash continues it: hashing "b" from the hash of "a" equals hashing "ab". run() folds its list of
// pieces into one value that way. An empty string returns the start value unchanged.
uint64_t fnv1a(const std::string &bytes, uint64_t hash = 14695981039346656037ull) {
  // Reading through unsigned char keeps bytes above 0x7F from being sign-extended before the xor,
  // so the hashes do not depend on whether char is signed.
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// Leading zeros give each hash the same width of 16 digits; the 17th byte of the buffer is for the
// terminator.
std::string hex(uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

// A value as the record shows it: long ones by their length and hash, and no
// quote or backslash, so that every line is a plain C string literal.
std::string shown(const std::string &value) {
  // A value of 40 bytes is still shown as it is. One of 41 becomes "41#" and its hash, and the
  // 7000-byte X-Long value of head-split becomes "7000#" and its hash.
  constexpr size_t kShownMax = 40;
  if (value.size() > kShownMax || value.find_first_of("\"\\") != std::string::npos)
    return std::to_string(value.size()) + "#" + hex(fnv1a(value));
  return value;
}

// One exchange: the scripts of its server, and how the request is set up.
struct exchange_case {
  // Begins the case's lines in the record, so a renamed case no longer matches them.
  const char *name;
  // One script for each connection, in order. The digest case has two: the challenge, then the
  // reply to the answered request.
  std::vector<script> scripts;
  int32_t method;  // -1: GET, as created
  bool with_user;  // credentials u:p
  bool with_form;  // form data a=1, b=two words
  const char *path;
};

// The server's port is replaced, so that the record holds across runs.
std::string without_port(const std::string &text, uint16_t port) {
  // The colon is part of the match, so digits that happen to equal the port are left alone unless
  // a colon stands before them.
  return fill_in(text, ":" + std::to_string(port), ":PORT");
}

// Cases meet the record by position, three lines for each case. Adding, removing or moving a case
// therefore means renewing the record.
std::vector<exchange_case> exchange_cases() {
  const std::string small = pattern(300);
  const std::string large = pattern(100000);
  const std::string mid = pattern(20000);
  const std::string head = "HTTP/1.1 200 OK\r\nServer: scripted\r\n";
  std::vector<exchange_case> cases;
  // The defaults describe a GET of /r without credentials or form data, so a case spells out just
  // what differs. name and path are kept as pointers and must outlive the list, as string literals
  // do.
  auto add = [&](const char *name, std::vector<script> scripts, int32_t method = -1,
                 bool user = false, bool form = false, const char *path = "/r") {
    cases.push_back({name, std::move(scripts), method, user, form, path});
  };
  add("length-small", {script().recv().send(ok_response(small, "X-A: 1\r\nX-B: 2\r\n")).close()});
  // The first 9000 bytes carry the head and the start of the body. The pause gives them time to
  // arrive on their own, so that the body has to be collected over several reads.
  add("length-large", {script()
                           .recv()
                           .send(ok_response(large).substr(0, 9000))
                           .pause(20)
                           .send(ok_response(large).substr(9000))
                           .close()});
  add("length-zero", {script().recv().send(ok_response("")).close()});
  add("to-the-close", {script()
                           .recv()
                           .send("HTTP/1.0 200 OK\r\nX-Note: none\r\n\r\n" + mid.substr(0, 7000))
                           .pause(20)
                           .send(mid.substr(7000))
                           .close()});
  add("to-the-close-empty", {script().recv().send("HTTP/1.0 204 No Content\r\n\r\n").close()});
  add("chunked-trailer", {script()
                              .recv()
                              .send(head + "Transfer-Encoding: chunked\r\n\r\n" +
                                    chunked_stream(mid, 1000, "X-Sum: 99\r\nX-Two:  2\r\n"))
                              .close()});
  // Combines a chunk extension, a chunk cut in two by the pause, the bytes XY where the line end
  // after the data belongs, a size written 0x6 and a blank before the last size. The record pins
  // down what the reader makes of each.
  add("chunked-odd-framing", {script()
                                  .recv()
                                  .send(head + "Transfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhel")
                                  .pause(20)
                                  .send("loXY0x6\r\n world\r\n 0\r\n\r\n")
                                  .close()});
  add("chunked-held-open",
      {script()
           .recv()
           .send(head + "Transfer-Encoding: chunked\r\n\r\n" + chunked_stream(large, 16384))
           .hold(5000)});
  // 8192 bytes in chunks of 1000 make eight full chunks and one of 192, so the decoded total is a
  // power of two while the chunk borders are not aligned to it.
  add("chunked-aligned",
      {script()
           .recv()
           .send(head + "Transfer-Encoding: chunked\r\n\r\n" + chunked_stream(pattern(8192), 1000))
           .close()});
  // The stream stops inside the trailer: X-Two has no line end and the closing empty line never
  // comes, though the zero chunk has already ended the content.
  add("chunked-trailer-cut", {script()
                                  .recv()
                                  .send(head + "Transfer-Encoding: chunked\r\n\r\n" +
                                        "3\r\nabc\r\n0\r\nX-One: 1\r\nX-Two: 2")
                                  .close()});
  add("chunked-304", {script()
                          .recv()
                          .send("HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                chunked_stream(small, 100))
                          .close()});
  add("interim", {script()
                      .recv()
                      .send("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n"
                            "Set-Cookie: early=1; Path=/\r\n\r\n" +
                            ok_response(small, "Set-Cookie: late=2\r\n"))
                      .close()});
  // The pause falls between the CR and the LF of the empty line that ends the head.
  // "Content-Length: 4" therefore comes after the head and is content, not a header; the response
  // has no length and runs to the close.
  add("head-split", {script()
                         .recv()
                         .send("HTTP/1.1 200 OK\r\nX-Long: " + std::string(7000, 'h') + "\r\n\r")
                         .pause(20)
                         .send("\nContent-Length: 4\r\n\r\nbody")
                         .close()});
  add("held-with-length", {script().recv().send(ok_response(mid)).hold(5000)});
  // A 302 is not followed for POST, so the body "moved" goes to the caller and one script is
  // enough.
  add("redirect-post-delivered",
      {script()
           .recv()
           .send("HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 5\r\n\r\nmoved")
           .close()},
      BEXTA_METHOD_POST, false, true);
  add("digest",
      {script()
           .recv()
           .send(http_response(
               "HTTP/1.1 401 Unauthorized",
               "WWW-Authenticate: Digest realm=\"r\", nonce=\"n1\", opaque=\"o\"\r\n", "denied"))
           .close(),
       script().recv().send(ok_response(small)).close()},
      -1, true);
  add("basic", {script()
                    .recv()
                    .send(http_response("HTTP/1.1 401 Unauthorized",
                                        "WWW-Authenticate: Basic realm=\"area\"\r\n", "denied"))
                    .close()});
  add("head-method", {script().recv().send(ok_response(large).substr(0, 60)).close()},
      BEXTA_METHOD_HEAD);
  add("get-form", {script().recv().send(ok_response(small)).close()}, -1, false, true, "/q?x=1");
  add("not-http", {script().recv().send("FTP/1.0 200 OK\r\n\r\n").close()});
  // The close comes after a complete header line but before the empty line, so the head never
  // ends.
  add("closed-before-head", {script().recv().send("HTTP/1.1 200 OK\r\nX: 1\r\n").close()});
  add("chunked-broken", {script()
                             .recv()
                             .send(head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n-3\r\n")
                             .close()});
  add("gzip", {script().recv().send(head + "Transfer-Encoding: gzip\r\n\r\nzz").close()});
  return cases;
}

class ExchangeRecordTest : public ExchangeTest {
 protected:
  // Plays one case at one piece size and returns its record line without the name. Server and
  // request belong to this call alone, so a line does not depend on the cases before it.
  std::string run(const exchange_case &c, int32_t piece_size) {
    scripted_server server(c.scripts);
    if (!open(server.url(c.path))) return "refused";
    if (c.method >= 0) bextasm_set_method(ctx, req, c.method);
    if (c.with_user) bextasai_set_auth_info(ctx, req, "u", "p");
    if (c.with_form) {
      bexen_entryarr *form = entryarr_of(rt, {{"a", "1"}, {"b", "two words"}});
      bextasp_set_postdata(ctx, req, form);
      bexenfe_free_entryarr(form);
    }
    std::string body;
    std::vector<piece> pieces = drain(piece_size, &body);
    // Starts from the plain start value and folds in "code:bytes," for each piece. The separators
    // keep the numbers apart: without them, code 1 with 23 bytes and code 12 with 3 bytes would
    // both hash as 123.
    uint64_t piece_hash = fnv1a("");
    for (const piece &p : pieces)
      piece_hash = fnv1a(std::to_string(p.code) + ":" + std::to_string(p.bytes) + ",", piece_hash);
    std::string line = std::to_string(pieces.size()) + " pieces " + hex(piece_hash) + ", last " +
                       std::to_string(pieces.back().code) + ", body " +
                       std::to_string(body.size()) + " " + hex(fnv1a(body)) + ", status " +
                       req->resp.status + ", headers";
    // The list can be null, and then the line simply names no headers.
    if (req->resp.headers) {
      bexen_cursor cursor{};
      for (bexen_entry *e = bexenfr_first(req->resp.headers, &cursor); e;
           e = bexennx_next(req->resp.headers, &cursor))
        line += std::string(" [") + e->name + ": " + shown(e->value) + "]";
    }
    // Everything the line needs from req and its headers has to be copied before this point.
    drop();
    // Each exchange starts with an empty jar, whatever ran before it.
    release_cookie_jar(ctx);
    // received() is read after the scripts have had time to finish, so that the last request is in
    // the list. The result is not checked: a request that never came shows up as a line that
    // differs from the record.
    server.wait_done(2000);
    for (const std::string &sent : server.received())
      line += ", sent " + std::to_string(sent.size()) + " " +
              hex(fnv1a(without_port(sent, server.port())));
    return line;
  }
};

TEST_F(ExchangeRecordTest, EveryExchangeGivesWhatTheRecordHolds) {
  std::vector<std::string> lines;
  // Size 0 reads the body whole, while 7 cuts across chunk and read borders: the 300 bytes of
  // length-small come as 42 full pieces and a last one of 6.
  for (const exchange_case &c : exchange_cases())
    for (int32_t piece_size : {0, 7, 4096})
      lines.push_back(std::string(c.name) + " " + std::to_string(piece_size) + ": " +
                      run(c, piece_size));
  if (const char *out = std::getenv("BEXTA_RECORD_OUT")) {
    std::ofstream file(out);
    // Each line is written as a quoted literal with a comma, ready to stand as an array element.
    // This branch returns before any comparison, so the test then passes whatever the lines hold.
    for (const std::string &line : lines) file << "    \"" << line << "\",\n";
    return;
  }
  std::vector<std::string> record(std::begin(kExchangeRecord), std::end(kExchangeRecord));
  // Must stop the test on a mismatch, because the loop below indexes record by the number of
  // lines.
  ASSERT_EQ(lines.size(), record.size());
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], record[i]);
}

}  // namespace
