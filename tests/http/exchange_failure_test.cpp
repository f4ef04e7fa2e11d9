// Exchanges that go wrong: hostile servers (endless heads, absurd lengths and
// chunk sizes, loops of redirects and challenges) must end in 0 or a bounded
// result and leave what the caller holds intact; and every allocation that
// fails ends the call with 0 and leaks nothing.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/exchange_fixture.h"
#include "support/compressed.h"
#include "support/test_env.h"

namespace {

// Runs the client against scripted servers that misbehave and against allocations that are
// refused, and checks how each exchange ends. The first table pairs the scripts of the connections
// with the pieces that drain should collect; after each row the same handle and the caller's
// headers go through a plain exchange. The second table drives sweep_alloc_failures through
// callbacks that set up, call, check and clean up a round. The request bytes of the failed rounds
// are kept and compared with those of a round that went through.
const std::string kLoopUrl = "http://loop.test/";

struct hostile_case {
  const char *what;
  // The scripts of the connections, in order.
  std::function<std::vector<script>()> scripts;
  int32_t piece_size;
  // One entry per call. Each entry before the last has code 2, because drain stops at the first
  // other code.
  std::vector<piece> expected;
  bool via_proxy;  // the scripts play a proxy: any URL reaches them
  // The exact number of connections, the first request included, so that giving up early or
  // repeating once too often shows even where the code is the same.
  int connections;
};

// One connection: it takes a request, sends the bytes as they are and closes. The close ends a
// body without a length and cuts short one that announced more.
script answer(const std::string &bytes) { return script().recv().send(bytes).close(); }

// The index passed to make starts at 0, which lets a row alternate: even connections challenge,
// odd ones redirect.
std::vector<script> repeated(int n, const std::function<script(int)> &make) {
  std::vector<script> out;
  for (int i = 0; i < n; ++i) out.push_back(make(i));
  return out;
}

// The value goes out as given, so it may be negative, out of range or at odds with the body.
std::string with_length(const std::string &value, const std::string &body = "") {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + value + "\r\n\r\n" + body;
}

// The stream is raw: the caller writes the size lines, the last chunk and the empty line, and can
// get any of them wrong on purpose.
std::string chunked(const std::string &stream) {
  return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + stream;
}

const std::string kDigest =
    http_response("HTTP/1.1 401 No", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n", "");
// Points back to the URL the looping rows open, so each answer asks for the same request again. It
// has to stay below kLoopUrl, since constants at this level are initialized in the order they are
// written.
const std::string kLoop = http_response("HTTP/1.1 302 Found", "Location: " + kLoopUrl + "\r\n", "");

// A body read whole that fails gives {0, 0}; in pieces, what came before the failure still counts,
// so 1500 bytes of an announced 4000000000 give {2, 1000}, {0, 0}. A negative length fails a whole
// read, but in pieces the body runs to the close: {2, 1000}, {1, 500}. A second challenge right
// after the credentials were sent ends with 4, while challenges and redirects taking turns go on
// until their common count is used up.
std::vector<hostile_case> hostile_cases() {
  // One more connection than the repeats allowed: the last repeat is refused.
  const int looped = kRepeatLimit + 1;
  return {
      {"a head that never ends before the close",
       [] {
         return std::vector<script>{answer("HTTP/1.1 200 OK\r\n" + std::string(1 << 20, 'h'))};
       },
       0,
       {{0, 0}},
       false,
       1},
      {"a status line of one byte",
       [] { return std::vector<script>{answer("H")}; },
       0,
       {{0, 0}},
       false,
       1},
      {"no status line",
       [] { return std::vector<script>{answer("\r\n\r\nbody")}; },
       0,
       {{0, 0}},
       false,
       1},
      {"a status line without a code",
       [] { return std::vector<script>{answer("HTTP/1.1\r\n\r\n")}; },
       0,
       {{1, 0}},
       false,
       1},
      {"10,000 headers",
       [] {
         std::string head = "HTTP/1.1 200 OK\r\n";
         // The names differ, so each line is an entry of its own. Together the lines take 118890
         // bytes, and the row succeeds only while the head limit lies above that.
         for (int i = 0; i < 10000; ++i) head += "X-H" + std::to_string(i) + ": v\r\n";
         return std::vector<script>{answer(head + "Content-Length: 2\r\n\r\nok")};
       },
       0,
       {{1, 2}},
       false,
       1},
      {"Content-Length 4000000000",
       [] { return std::vector<script>{answer(with_length("4000000000", "abc"))}; },
       0,
       {{0, 0}},
       false,
       1},
      {"Content-Length 2147483647",
       [] { return std::vector<script>{answer(with_length("2147483647", "abc"))}; },
       0,
       {{0, 0}},
       false,
       1},
      {"a negative Content-Length",
       [] { return std::vector<script>{answer(with_length("-5", "abc"))}; },
       0,
       {{0, 0}},
       false,
       1},
      {"Content-Length -2147483648",
       [] { return std::vector<script>{answer(with_length("-2147483648", "abc"))}; },
       0,
       {{0, 0}},
       false,
       1},
      {"a huge Content-Length read in pieces, closed early",
       [] { return std::vector<script>{answer(with_length("4000000000", pattern(1500)))}; },
       1000,
       {{2, 1000}, {0, 0}},
       false,
       1},
      {"a negative Content-Length read in pieces",
       [] { return std::vector<script>{answer(with_length("-1", pattern(1500)))}; },
       1000,
       {{2, 1000}, {1, 500}},
       false,
       1},
      {"a chunk size of 16 hex digits",
       [] { return std::vector<script>{answer(chunked("FFFFFFFFFFFFFFFF\r\nabc\r\n0\r\n\r\n"))}; },
       0,
       {{0, 0}},
       false,
       1},
      {"a chunk size that wraps a 32-bit position",
       [] {
         // FFFFFFFA is 2^32 - 6, so adding it to a 32-bit position steps back by 6: from offset 18
         // of the stream, where the chunk's data starts, to 12, inside its own size line.
         return std::vector<script>{answer(chunked("3\r\nabc\r\nFFFFFFFA\r\nabc\r\n0\r\n\r\n"))};
       },
       0,
       {{0, 0}},
       false,
       1},
      {"chunk sizes whose sum overflows 32 bits",
       [] {
         // Each size is 2^31, one more than an int32_t holds, and the two add up to 2^32, which is
         // 0 in 32 bits.
         return std::vector<script>{
             answer(chunked("80000000\r\nab\r\n80000000\r\nab\r\n0\r\n\r\n"))};
       },
       0,
       {{0, 0}},
       false,
       1},
      {"a stream stopping mid-chunk",
       [] { return std::vector<script>{answer(chunked("10\r\nonly a part"))}; },
       0,
       {{0, 0}},
       false,
       1},
      {"a negative chunk size",
       [] { return std::vector<script>{answer(chunked("-1\r\nx\r\n0\r\n\r\n"))}; },
       0,
       {{0, 0}},
       false,
       1},
      {"a redirect loop",
       [=] { return repeated(looped, [](int) { return answer(kLoop); }); },
       0,
       {{0, 0}},
       true,
       looped},
      {"twenty repeats are allowed",
       [=] {
         // After kRepeatLimit redirects the last permitted repeat gets the real answer, 7 bytes
         // long. With the row before, this fixes the limit from both sides.
         std::vector<script> s = repeated(kRepeatLimit, [](int) { return answer(kLoop); });
         s.push_back(answer(ok_response("at last")));
         return s;
       },
       0,
       {{1, 7}},
       true,
       looped},
      {"a Digest challenge on every answer",
       [] { return repeated(2, [](int) { return answer(kDigest); }); },
       0,
       {{4, 0}},
       true,
       2},
      {"challenges and redirects taking turns",
       [=] { return repeated(looped, [](int i) { return answer(i % 2 ? kLoop : kDigest); }); },
       0,
       {{0, 0}},
       true,
       looped},
  };
}

class HostileServerTest : public ExchangeTest {
 protected:
  void SetUp() override {
    ExchangeTest::SetUp();
    // Headers the caller built and keeps.
    mine = bexence_create_entryarr(rt);
    ASSERT_NE(mine, nullptr);
    ASSERT_EQ(bexenae_add_entry(mine, "X-Mine", -1, "kept", -1, 0), 0);
  }
  void TearDown() override {
    // Null when SetUp stopped before creating the array; TearDown runs even then. The array is
    // freed ahead of the base class's TearDown, as it was created from rt.
    if (mine) {
      EXPECT_EQ(bexenfe_free_entryarr(mine), 0);
    }
    ExchangeTest::TearDown();
  }
  // Points the handle somewhere else, as a redirect does.
  void retarget(const std::string &url) {
    // The handle stays open and keeps its headers; only the URL changes. parse_url reads it from
    // the handle, so it must come after the copy. A failed ASSERT here leaves this method only,
    // not the test.
    release_owned(rt, &req->settings.url);
    copy_text(rt, &req->settings.url, url.c_str());
    ASSERT_EQ(parse_url(ctx, req), 1);
  }
  bexen_entryarr *mine = nullptr;
};

TEST_F(HostileServerTest, EachEndsInAFailureOrABoundedResult) {
  for (const hostile_case &c : hostile_cases()) {
    SCOPED_TRACE(c.what);
    scripted_server server(c.scripts());
    std::string proxy = "127.0.0.1:" + std::to_string(server.port());
    ASSERT_EQ(bextasp_set_proxy(ctx, c.via_proxy ? proxy.c_str() : " "), 1);
    // The host of kLoopUrl is reached through the scripted proxy alone; the other rows connect to
    // the server directly.
    ASSERT_NE(open(c.via_proxy ? kLoopUrl : server.url("/hostile")), nullptr);
    ASSERT_EQ(bextash_set_headers(ctx, req, mine), 1);
    // Matters only to the rows that challenge: with credentials the client answers the first 401
    // with a second request.
    ASSERT_EQ(bextasai_set_auth_info(ctx, req, "u", "p"), 1);
    EXPECT_EQ(drain(c.piece_size), c.expected);
    EXPECT_TRUE(server.wait_done());
    EXPECT_EQ(server.connections(), c.connections);

    // What the caller holds is as it was, and the handle still works.
    bexen_cursor cursor{};
    bexen_entry *e = bexenfr_first(mine, &cursor);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "X-Mine");
    EXPECT_STREQ(e->value, "kept");
    // A second entry would mean that the exchange had written a line of its own into the caller's
    // array.
    EXPECT_EQ(bexennx_next(mine, &cursor), nullptr);
    // The context outlives the row. With the row's proxy still set, the next request would go to
    // the old server instead of the good one.
    ASSERT_EQ(bextasp_set_proxy(ctx, " "), 1);
    scripted_server good({answer(ok_response("fine"))});
    retarget(good.url("/after"));
    EXPECT_EQ(make(), 1);
    EXPECT_EQ(got(), "fine");
    ASSERT_EQ(good.received().size(), 1u);
    EXPECT_EQ(good.received()[0].find("X-Mine: kept\r\n") != std::string::npos, true);
  }
}

// A head that never ends grows the head buffer until an allocation fails.
TEST_F(HostileServerTest, AnEndlessHeadEndsWithTheFirstRefusedGrowth) {
  // The hold keeps the connection open after the bytes, so the failure cannot come from a close.
  scripted_server server(
      {script().recv().send("HTTP/1.1 200 OK\r\n" + std::string(200000, 'h')).hold(5000)});
  ASSERT_NE(open(server.url("/")), nullptr);
  rt_mm_fail_nth(kMmRealloc, 5);
  EXPECT_EQ(make(), 0);
  // Nothing remaining means the fifth realloc was reached, so the 0 above comes from the refused
  // growth.
  EXPECT_EQ(rt_mm_fail_remaining(kMmRealloc), 0);
  rt_mm_fail_nth(kMmRealloc, 0);
  drop();  // closes the connection left open by the failure
  EXPECT_TRUE(server.wait_done());
  EXPECT_FALSE(server.hold_timed_out());
}

// ---- allocation failures ----

struct sweep_case {
  const char *what;
  // The scripts, given the URL of a second server (a redirect's target).
  std::function<std::vector<script>(const std::string &elsewhere)> scripts;
  bool credentials;
  int32_t piece_size;
  bexta_status code;
  std::string body;
  bool decode = false;  // the content decoding asked for
  // The first server is the proxy that the environment's http_proxy names,
  // and the request goes to the second: a failed routing decision must not
  // send it there directly.
  bool through_setting_proxy = false;
};

std::vector<sweep_case> sweep_cases() {
  const std::string big = pattern(20000);
  const std::string text = compressible_text(30000);
  const std::string gzip = compress_as(test_coding::kGzip, text);
  const std::string deflate = compress_as(test_coding::kZlib, text);
  return {
      {"a Content-Length body",
       [](const std::string &) {
         return std::vector<script>{answer(ok_response("simple", "Set-Cookie: a=1\r\n"))};
       },
       false, 0, 1, "simple"},
      {"a body without a length",
       [big](const std::string &) {
         return std::vector<script>{answer("HTTP/1.1 200 OK\r\n\r\n" + big)};
       },
       false, 0, 1, big},
      {"a first piece",
       [big](const std::string &) { return std::vector<script>{answer(ok_response(big))}; }, false,
       1000, 2, big.substr(0, 1000)},
      {"a chunked body with a trailer",
       [big](const std::string &) {
         return std::vector<script>{answer(chunked("4E20\r\n" + big + "\r\n0\r\nX-T: 1\r\n\r\n"))};
       },
       false, 0, 1, big},
      {"a first chunked piece, with bytes read past it",
       [big](const std::string &) {
         std::string stream;
         for (int i = 0; i < 4; ++i) stream += "2BC\r\n" + big.substr(i * 700, 700) + "\r\n";
         return std::vector<script>{answer(chunked(stream + "0\r\n\r\n"))};
       },
       false, 1000, 2, big.substr(0, 1000)},
      {"a head longer than the first step",
       [](const std::string &) {
         return std::vector<script>{
             answer(ok_response("long", "X-Long: " + std::string(9000, 'h') + "\r\n"))};
       },
       false, 0, 1, "long"},
      {"a redirect",
       [](const std::string &elsewhere) {
         return std::vector<script>{
             answer(http_response("HTTP/1.1 302 Found", "Location: " + elsewhere + "\r\n", ""))};
       },
       false, 0, 1, "elsewhere"},
      {"a Digest answer",
       [](const std::string &) {
         return std::vector<script>{answer(kDigest), answer(ok_response("in"))};
       },
       true, 0, 1, "in"},
      {"a redirect that sets a cookie the next request carries",
       [](const std::string &) {
         return std::vector<script>{
             answer(
                 http_response("HTTP/1.1 302 Found", "Set-Cookie: s=1\r\nLocation: /next\r\n", "")),
             answer(ok_response("next"))};
       },
       false, 0, 1, "next"},
      {"a gzip body, whole",
       [gzip](const std::string &) {
         return std::vector<script>{answer(ok_response(gzip, "Content-Encoding: gzip\r\n"))};
       },
       false, 0, 1, text, true},
      {"a first piece of a gzip body",
       [gzip](const std::string &) {
         return std::vector<script>{answer(ok_response(gzip, "Content-Encoding: gzip\r\n"))};
       },
       false, 1000, 2, text.substr(0, 1000), true},
      {"a chunked deflate body, whole",
       [deflate](const std::string &) {
         return std::vector<script>{answer(
             chunked(chunked_stream(deflate, 700)).insert(17, "Content-Encoding: deflate\r\n"))};
       },
       false, 0, 1, text, true},
      {"a request through the proxy the environment names",
       [](const std::string &) { return std::vector<script>{answer(ok_response("proxied"))}; },
       false, 0, 1, "proxied", false, true},
      {"a Location to %-encode and rid of dot segments, with a Max-Age cookie",
       [](const std::string &) {
         return std::vector<script>{
             answer(http_response("HTTP/1.1 302 Found",
                                  "Set-Cookie: s=1; Max-Age=60\r\nLocation: /a b/../next#f\r\n",
                                  "")),
             answer(ok_response("next"))};
       },
       false, 0, 1, "next"},
      {"a 304 that names a length and is kept open",
       [](const std::string &) {
         return std::vector<script>{script()
                                        .recv()
                                        .send("HTTP/1.1 304 Not Modified\r\nContent-Length: "
                                              "10\r\n\r\n")
                                        .hold(5000)};
       },
       false, 0, 1, ""},
  };
}

class ExchangeSweepTest : public ExchangeTest {
 protected:
  void TearDown() override {
    test_env_unset("http_proxy");
    ExchangeTest::TearDown();
  }
  // The context takes its proxy from http_proxy again on the next request.
  void use_setting_proxy(const scripted_server &proxy) {
    release_owned(rt, &ctx->proxy_host);
    rt->proxy_from_setting = 0;
    test_env_set("http_proxy", ("127.0.0.1:" + std::to_string(proxy.port())).c_str());
  }
};

// What each server of a round received, connection by connection.
using received_bytes = std::vector<std::vector<std::string>>;

// The bytes with each server's port written as its name: the servers of
// each round listen on new ports.
std::vector<std::string> without_ports(std::vector<std::string> received,
                                       const std::vector<const scripted_server *> &servers) {
  for (std::string &bytes : received) {
    for (size_t n = 0; n < servers.size(); ++n) {
      const std::string port = std::to_string(servers[n]->port());
      // The number is the server's place in the list, so texts of different rounds compare equal
      // only if the list has the same order each time.
      const std::string name = "{server " + std::to_string(n) + "}";
      bytes = fill_in(bytes, port, name);
    }
  }
  return received;
}

// A request is sent whole or not at all: after a failed allocation no text
// goes out that lacks a piece (a cookie, the credentials) the round that
// went through sent. (The server may not have read all of the last one yet.)
void expect_whole_requests(const received_bytes &round, const received_bytes &whole) {
  for (size_t server = 0; server < round.size(); ++server) {
    // A failed round may stop early but never connects more often. The ASSERT also keeps the index
    // below within the whole round.
    ASSERT_LE(round[server].size(), whole[server].size());
    for (size_t i = 0; i < round[server].size(); ++i) {
      const std::string &bytes = round[server][i];
      // A prefix test: a request read in part, or not at all, passes, while one that lacks a line
      // differs where the line should stand, and one longer than the whole text fails too.
      EXPECT_EQ(whole[server][i].compare(0, bytes.size(), bytes), 0)
          << "server " << server << ", connection " << i << ":\n"
          << bytes;
    }
  }
}

TEST_F(ExchangeSweepTest, EveryFailedAllocationEndsTheCallWithZero) {
  for (rt_mm_op op : {kMmAlloc, kMmRealloc}) {
    for (const sweep_case &c : sweep_cases()) {
      SCOPED_TRACE(std::string(c.what) + (op == kMmAlloc ? " (alloc)" : " (realloc)"));
      std::unique_ptr<scripted_server> target, server;
      std::vector<received_bytes> failed_rounds;
      received_bytes whole;
      bexta_status code = 0;
      sweep_alloc_failures(
          {[&] {
             target.reset(new scripted_server({answer(ok_response("elsewhere"))}));
             server.reset(new scripted_server(c.scripts(target->url("/elsewhere"))));
             if (c.through_setting_proxy) {
               use_setting_proxy(*server);
               ASSERT_NE(open(target->url("/sweep")), nullptr);
             } else {
               ASSERT_NE(open(server->url("/sweep")), nullptr);
             }
             if (c.credentials) {
               ASSERT_EQ(bextasai_set_auth_info(ctx, req, "u", "p"), 1);
             }
             ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_DECODE_CONTENT, c.decode ? 1 : 0), 1);
           },
           [&] { code = make(c.piece_size); },
           [&](bool failed) {
             if (failed) {
               EXPECT_EQ(code, 0);
               EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_OUT_OF_MEMORY);
             } else {
               EXPECT_EQ(code, c.code);
               EXPECT_EQ(got(), c.body);
             }
           },
           [&] {
             drop();
             release_cookie_jar(ctx);
             if (c.through_setting_proxy) {
               // Back to no proxy, as the fixture set it.
               test_env_unset("http_proxy");
               EXPECT_EQ(bextasp_set_proxy(ctx, " "), 1);
             }
             std::vector<const scripted_server *> servers{server.get(), target.get()};
             received_bytes round{without_ports(server->received(), servers),
                                  without_ports(target->received(), servers)};
             if (code == 0) {
               failed_rounds.push_back(round);
             } else {
               whole = round;
             }
             server.reset();
             target.reset();
           }},
          op);
      for (const received_bytes &round : failed_rounds) expect_whole_requests(round, whole);
    }
  }
}

}  // namespace
