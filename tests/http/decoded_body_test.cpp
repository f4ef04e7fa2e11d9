// Bodies in a content coding with decoding asked for: gzip and deflate in
// every framing (a length, chunked, to the close) and every body mode, what
// is asked for on the wire, codings left as they are, damaged, truncated and
// empty streams, bytes behind the end, and a stream far larger than a piece.
#include <string>
#include <vector>

#include "http/exchange_fixture.h"
#include "support/compressed.h"

namespace {

// How the end of a body is marked. kToClose writes neither a length nor chunks, so only the
// closing of the connection ends it and a cut body looks complete to the framing.
enum class framing { kLength, kChunked, kToClose };

// Builds a whole 200 response around a body that is already coded, so Content-Length counts
// compressed bytes. The coding goes in verbatim, blanks and all. Each line in extra must bring its
// own CRLF, since the next header line or the blank line follows directly.
std::string framed(framing f, const std::string &coding, const std::string &body,
                   const std::string &extra = "") {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Encoding: " + coding + "\r\n" + extra;
  switch (f) {
    case framing::kLength:
      return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    case framing::kChunked:
      // The X-T field travels behind the last chunk. A test that finds it among the headers knows
      // that the body was read to the very end, not just to the end of the coded stream.
      return head + "Transfer-Encoding: chunked\r\n\r\n" + chunked_stream(body, 100, "X-T: 1\r\n");
    case framing::kToClose:
      break;
  }
  return head + "\r\n" + body;
}

const char *framing_name(framing f) {
  return f == framing::kLength ? "length" : f == framing::kChunked ? "chunked" : "to the close";
}

class DecodedBodyTest : public ExchangeTest {
 protected:
  // The base set-up has to run first, as ctx is used right after it. A failed ASSERT here keeps
  // the test body from running with decoding off.
  void SetUp() override {
    ExchangeTest::SetUp();
    ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_DECODE_CONTENT, 1), 1);
  }

  // One exchange with a server that sends response and closes; the pieces
  // and everything they held.
  std::vector<piece> exchange(const std::string &response, int32_t piece_size, std::string *all) {
    scripted_server server({script().recv().send(response).close()});
    // A failed open gives an empty vector and leaves *all untouched, so back() on the result needs
    // an open that worked.
    if (!open(server.url("/coded"))) return {};
    std::vector<piece> pieces = drain(piece_size, all);
    std::vector<std::string> received = server.received();
    request = received.empty() ? "" : received[0];
    return pieces;
  }

  std::string request;
};

// The header value and the real format are kept apart because "deflate" names two of them: the
// zlib wrapping that HTTP defines and the bare deflate data that some servers send.
struct coding_case {
  const char *what;
  const char *header;  // the Content-Encoding value
  test_coding coding;
};

const coding_case kCodings[] = {
    {"gzip", "gzip", test_coding::kGzip},
    {"x-gzip", "x-gzip", test_coding::kGzip},
    {"gzip in capitals, with blanks around", " \tGZip \t", test_coding::kGzip},
    {"deflate in zlib's wrapping", "deflate", test_coding::kZlib},
    {"raw deflate", "deflate", test_coding::kRawDeflate},
};

// Runs 5 codings in 3 framings with 4 piece sizes, 60 exchanges in all, each against a server of
// its own but on the same context.
TEST_F(DecodedBodyTest, EveryCodingDecodesInEveryFramingAndBodyMode) {
  const std::string content = compressible_text(20000);
  for (const coding_case &c : kCodings) {
    const std::string stream = compress_as(c.coding, content);
    for (framing f : {framing::kLength, framing::kChunked, framing::kToClose}) {
      // With 20000 bytes of content, 0 asks for the body in one piece and 65536 is more than there
      // is. 1000 divides it evenly, and 7 gives 2857 full pieces and a last one of 1 byte.
      for (int32_t size : {0, 1000, 7, 65536}) {
        SCOPED_TRACE(std::string(c.what) + ", " + framing_name(f) + ", pieces of " +
                     std::to_string(size));
        std::string all;
        std::vector<piece> pieces = exchange(framed(f, c.header, stream), size, &all);
        ASSERT_FALSE(pieces.empty());
        EXPECT_EQ(pieces.back().code, 1);
        EXPECT_EQ(all, content);
        // Code 2 means that more follows, and such a piece must be full. The last piece is left
        // out because it carries code 1 and may be short or empty.
        for (size_t i = 0; i + 1 < pieces.size(); ++i) {
          EXPECT_EQ(pieces[i].code, 2);
          EXPECT_EQ(pieces[i].bytes, static_cast<size_t>(size));
        }
        // The headers stay as the server sent them (the value's leading
        // blanks are never part of it).
        const std::string sent = c.header;
        // Only the leading blanks are cut from the expected value: " \tGZip \t" must read back as
        // "GZip \t". The coding is still recognised with those trailing blanks and in that letter
        // case.
        EXPECT_EQ(header("Content-Encoding"), sent.substr(sent.find_first_not_of(" \t")));
        if (f == framing::kLength) {
          // The length stays that of the compressed bytes on the wire, not the 20000 that come
          // out.
          EXPECT_EQ(header("Content-Length"), std::to_string(stream.size()));
        }
        if (f == framing::kChunked) {
          // The server sent no Content-Length here. The library is expected to supply one for a
          // chunked body, and it counts the bytes after the chunk framing is removed but before
          // decoding.
          EXPECT_EQ(header("Content-Length"), std::to_string(stream.size()));
          EXPECT_EQ(header("X-T"), "1");
        }
      }
    }
  }
}

// The response is gzip in all four cases, so the body shows whether the option alone decides on
// decoding. With it on, the answer is decoded even when the host wrote the Accept-Encoding line
// itself.
TEST_F(DecodedBodyTest, TheCodingsAreAskedForUnlessTheHostNamesItsOwn) {
  const std::string stream = compress_as(test_coding::kGzip, "asked");
  struct ask_case {
    const char *what;
    int32_t decode;
    const char *host_header;  // the host's Accept-Encoding line, or null
    std::string line;         // what the request carries
    std::string body;
  };
  const ask_case cases[] = {
      {"decoding on", 1, nullptr, "Accept-Encoding: gzip, deflate\r\n", "asked"},
      {"decoding on, the host's own line", 1, "br;q=1, gzip;q=0.5",
       "accept-encoding: br;q=1, gzip;q=0.5\r\n", "asked"},
      {"decoding off", 0, nullptr, "", stream},
      {"decoding off, the host's own line", 0, "gzip", "accept-encoding: gzip\r\n", stream},
  };
  for (const ask_case &c : cases) {
    SCOPED_TRACE(c.what);
    // The option lives in the context and outlasts the case, so each case has to set its own value
    // before it opens its request.
    ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_DECODE_CONTENT, c.decode), 1);
    scripted_server server(
        {script().recv().send(framed(framing::kLength, "gzip", stream)).close()});
    ASSERT_NE(open(server.url("/ask")), nullptr);
    if (c.host_header) {
      bexen_entryarr *headers = bexence_create_entryarr(ctx->rtctx);
      ASSERT_EQ(bexenae_add_entry(headers, "accept-encoding", -1, c.host_header, -1, 0), 0);
      ASSERT_EQ(bextash_set_headers(ctx, req, headers), 1);
      bexenfe_free_entryarr(headers);
    }
    EXPECT_EQ(make(), 1);
    EXPECT_EQ(got(), c.body);
    // The whole request text is compared, so a second Accept-Encoding line next to the host's
    // lower-case one would fail the test. The name must therefore be matched without regard to
    // case.
    EXPECT_EQ(server.received(), std::vector<std::string>{request_text(server, "/ask", c.line)});
  }
}

TEST_F(DecodedBodyTest, CodingsTheLibraryDoesNotKnowAreDeliveredAsTheyCame) {
  const std::string stream = compress_as(test_coding::kGzip, compressible_text(3000));
  // The body is a real gzip stream under each of these values, so decoding it by mistake would
  // show at once. A list such as "gzip, gzip" is left alone although both of its members are
  // known.
  for (const char *coding : {"br", "zstd", "gzip, br", "gzip, gzip", "identity", "compress", ""}) {
    for (int32_t size : {0, 1000}) {
      SCOPED_TRACE(std::string("'") + coding + "', pieces of " + std::to_string(size));
      std::string all;
      std::vector<piece> pieces = exchange(framed(framing::kLength, coding, stream), size, &all);
      EXPECT_EQ(pieces.back().code, 1);
      EXPECT_EQ(all, stream);
    }
  }
}

// Two Content-Encoding lines are a list of codings, in either letter case.
TEST_F(DecodedBodyTest, CodingsInSeveralLinesAreDeliveredAsTheyCame) {
  // Compressed twice, as two lines would mean. Taking off one layer would give the inner gzip
  // stream and taking off both the text; neither equals twice, so partial decoding is caught too.
  const std::string twice =
      compress_as(test_coding::kGzip, compress_as(test_coding::kGzip, compressible_text(3000)));
  for (const char *second : {"Content-Encoding: gzip\r\n", "content-encoding: GZIP\r\n"}) {
    SCOPED_TRACE(second);
    std::string all;
    std::vector<piece> pieces = exchange(framed(framing::kLength, "gzip", twice, second), 0, &all);
    EXPECT_EQ(pieces, (std::vector<piece>{{1, twice.size()}}));
    EXPECT_EQ(all, twice);
  }
}

TEST_F(DecodedBodyTest, ADamagedOrTruncatedStreamFailsWithItsReason) {
  const std::string content = compressible_text(20000);
  const std::string stream = compress_as(test_coding::kGzip, content);
  std::string damaged = stream;
  // XOR with a value other than 0 is certain to change the byte, whatever it was.
  damaged[stream.size() / 2] = static_cast<char>(damaged[stream.size() / 2] ^ 0x55);
  std::string bad_crc = stream;
  // A gzip stream ends in 8 bytes, 4 of CRC and 4 of length. The sixth byte from the end lies in
  // the CRC, so all the data still decodes and only the check can fail.
  bad_crc[stream.size() - 6] = static_cast<char>(bad_crc[stream.size() - 6] ^ 1);
  const std::string half = stream.substr(0, stream.size() / 2);
  // framed() writes a length that fits its body. The case with a close that comes too early needs
  // the full length announced over half the bytes, so it builds its own head.
  const std::string length_head = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: ";
  struct fail_case {
    const char *what;
    std::string response;
    int32_t reason;
  };
  // The reason depends on which layer notices. If the framing ends properly but the coded stream
  // does not, it is BAD_ENCODING; a cut to the close belongs here, since the close is a valid end.
  // If the framing itself stops early it is SHORT_BODY, even when the gzip stream was already
  // complete: taking 5 characters off the chunked text removes just the final "0\r\n\r\n".
  const fail_case cases[] = {
      {"damaged mid-stream", framed(framing::kLength, "gzip", damaged), BEXTA_E_BAD_ENCODING},
      {"a wrong check value", framed(framing::kLength, "gzip", bad_crc), BEXTA_E_BAD_ENCODING},
      {"not gzip at all", framed(framing::kLength, "gzip", content), BEXTA_E_BAD_ENCODING},
      {"not deflate at all", framed(framing::kLength, "deflate", "\xff\xff\xff\xff"),
       BEXTA_E_BAD_ENCODING},
      {"truncated, the length says so", framed(framing::kLength, "gzip", half),
       BEXTA_E_BAD_ENCODING},
      {"truncated, chunked to its last chunk", framed(framing::kChunked, "gzip", half),
       BEXTA_E_BAD_ENCODING},
      {"truncated, to the close", framed(framing::kToClose, "gzip", half), BEXTA_E_BAD_ENCODING},
      {"the close before the announced length",
       length_head + std::to_string(stream.size()) + "\r\n\r\n" + half, BEXTA_E_SHORT_BODY},
      {"the close before the last chunk",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunked_stream(stream, 100).substr(0, 2000),
       BEXTA_E_SHORT_BODY},
      {"the whole stream, then the close before the last chunk",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunked_stream(stream, 100).substr(0, chunked_stream(stream, 100).size() - 5),
       BEXTA_E_SHORT_BODY},
      {"broken chunked framing",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\n",
       BEXTA_E_BAD_CHUNKED},
  };
  for (const fail_case &c : cases) {
    for (int32_t size : {0, 1000}) {
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(size));
      std::string all;
      std::vector<piece> pieces = exchange(c.response, size, &all);
      // Whatever pieces came before, a failure shows as code 0 with no bytes and no body.
      EXPECT_EQ(pieces.back(), (piece{0, 0}));
      EXPECT_EQ(body, nullptr);
      EXPECT_EQ(bextale_last_error(ctx, nullptr), c.reason);
      // Anything handed out before the failure must be a true beginning of the content. An empty
      // result passes, as it does when nothing could be decoded.
      EXPECT_EQ(content.compare(0, all.size(), all), 0);
      EXPECT_EQ(req->conn.sock, 0u);
    }
  }
}

TEST_F(DecodedBodyTest, BytesBehindTheStreamAreIgnored) {
  const std::string content = compressible_text(5000);
  const std::string stream = compress_as(test_coding::kGzip, content);
  // The extra bytes lie inside the framing, so Content-Length and the chunks count them. Only the
  // end of the gzip stream tells the decoder to stop.
  const std::string behind = stream + "trailing bytes that are no part of the body";
  for (framing f : {framing::kLength, framing::kChunked, framing::kToClose}) {
    for (int32_t size : {0, 1000}) {
      SCOPED_TRACE(std::string(framing_name(f)) + ", pieces of " + std::to_string(size));
      std::string all;
      std::vector<piece> pieces = exchange(framed(f, "gzip", behind), size, &all);
      EXPECT_EQ(pieces.back().code, 1);
      EXPECT_EQ(all, content);
      // A chunked stream is still read to its end: the trailer comes in.
      if (f == framing::kChunked) {
        EXPECT_EQ(header("X-T"), "1");
        EXPECT_EQ(header("Content-Length"), std::to_string(behind.size()));
      }
    }
  }
}

TEST_F(DecodedBodyTest, NothingToDecodeIsAnEmptyBody) {
  // Even an empty text has a gzip header and trailer, so here the decoder does run and yields
  // nothing. The cases with no coded bytes at all must succeed as well and not be taken for a
  // truncated stream.
  const std::string of_nothing = compress_as(test_coding::kGzip, "");
  struct empty_case {
    const char *what;
    std::string response;
    const char *method;
  };
  const empty_case cases[] = {
      {"a length of 0", framed(framing::kLength, "gzip", ""), "GET"},
      {"no chunks", framed(framing::kChunked, "gzip", ""), "GET"},
      {"nothing before the close", framed(framing::kToClose, "gzip", ""), "GET"},
      {"the gzip member of nothing", framed(framing::kLength, "gzip", of_nothing), "GET"},
      {"HEAD with the length of a coded body",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 20\r\n\r\n", "HEAD"},
  };
  for (const empty_case &c : cases) {
    for (int32_t size : {0, 1000}) {
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(size));
      // The exchange is spelled out because the method has to be set between open and the first
      // call. For HEAD, the 20 bytes announced do not follow, and that must not count as a short
      // body.
      scripted_server server({script().recv().send(c.response).close()});
      ASSERT_NE(open(server.url("/empty")), nullptr);
      if (std::string(c.method) == "HEAD") {
        ASSERT_EQ(bextasm_set_method(ctx, req, BEXTA_METHOD_HEAD), 1);
      }
      EXPECT_EQ(drain(size), (std::vector<piece>{{1, 0}}));
    }
  }
}

TEST_F(DecodedBodyTest, AStreamFarLargerThanThePieceComesPieceByPiece) {
  const size_t decoded = size_t{64} << 20;
  const std::string stream = compress_as(test_coding::kGzip, std::string(decoded, 'z'), {}, 9);
  // 64 MiB out of less than 128 KiB is an expansion of more than 512 times, so one small read can
  // hold far more output than a piece has room for.
  ASSERT_LT(stream.size(), 128u << 10);
  for (framing f : {framing::kLength, framing::kChunked}) {
    for (int32_t size : {65536, 1000}) {
      SCOPED_TRACE(std::string(framing_name(f)) + ", pieces of " + std::to_string(size));
      scripted_server server({script().recv().send(framed(f, "gzip", stream)).close()});
      ASSERT_NE(open(server.url("/large")), nullptr);
      // The pieces are checked as they come instead of being collected, so the test does not build
      // up the 64 MiB a second time.
      size_t total = 0;
      size_t pieces = 0;
      bool only_z = true;
      bexta_status code = make(size);
      while (code == 2) {
        // Code 2 promises a full piece. Stopping here on any other length also keeps a run of
        // empty pieces from looping without end.
        ASSERT_EQ(length, size);
        only_z = only_z && got() == std::string(static_cast<size_t>(size), 'z');
        total += static_cast<size_t>(length);
        ++pieces;
        code = fetch(size);
      }
      EXPECT_EQ(code, 1);
      total += static_cast<size_t>(length);
      EXPECT_TRUE(only_z);
      EXPECT_EQ(total, decoded);
      // Counts only the pieces with code 2. At 65536 there are 1024 and the last call brings 0
      // bytes; at 1000 there are 67108 and the last call brings the remaining 864.
      EXPECT_EQ(pieces, decoded / static_cast<size_t>(size));
    }
  }
}

// The first half of a stream flushed, so that it decodes before the rest
// comes; the rest ends it.
std::string flushed_half(const std::string &first, const std::string &second, std::string *rest) {
  // Both parts pass through one z_stream, so they join into a single gzip stream with one header
  // and one trailer. The rest cannot be decoded without the first part.
  z_stream zs{};
  // 15 is the largest window, and adding 16 makes zlib write a gzip wrapper instead of its own.
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out[2];
  const std::string *in[2] = {&first, &second};
  for (int i = 0; i < 2; ++i) {
    // deflate is called just once per part, so the buffer must hold all of its output. The 64
    // bytes on top leave room for what the flush adds, which deflateBound does not promise to
    // cover.
    out[i].resize(deflateBound(&zs, static_cast<uLong>(in[i]->size())) + 64);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in[i]->data()));
    zs.avail_in = static_cast<uInt>(in[i]->size());
    zs.next_out = reinterpret_cast<Bytef *>(&out[i][0]);
    zs.avail_out = static_cast<uInt>(out[i].size());
    // Without the sync flush, deflate could keep most of the first part inside itself, and the
    // client could not decode it before the rest arrived.
    deflate(&zs, i == 0 ? Z_SYNC_FLUSH : Z_FINISH);
    out[i].resize(out[i].size() - zs.avail_out);
  }
  deflateEnd(&zs);
  *rest = out[1];
  return out[0];
}

// With pieces as they arrive, what has come is handed out decoded without
// waiting for a full piece; the server holds the rest back until the client
// goes, so a client that waited would make the hold run out.
TEST_F(DecodedBodyTest, PiecesAsTheyArriveComeBeforeTheRestOfTheStream) {
  ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_PIECES_AS_ARRIVED, 1), 1);
  const std::string first = compressible_text(3000);
  const std::string second = compressible_text(9000).substr(3000);
  std::string rest;
  const std::string half = flushed_half(first, second, &rest);
  // The length covers both parts, so the client knows that more is due and cannot take the pause
  // for the end.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                           std::to_string(half.size() + rest.size()) + "\r\n\r\n";
  scripted_server server({script().recv().send(head + half).hold(5000).send(rest).close()});
  ASSERT_NE(open(server.url("/arrived")), nullptr);
  std::string all;
  bexta_status code = make(65536);
  // Stops as soon as the piece in hand completes the first 3000 bytes, because one more fetch
  // would wait on the held server. With pieces of 2000 and 1000, the first is added in the loop
  // and the second after it.
  while (code == 2 && all.size() + static_cast<size_t>(length) < first.size()) {
    all += got();
    code = fetch(65536);
  }
  all += got();
  EXPECT_EQ(code, 2);
  EXPECT_EQ(all, first);
  // Leaving early is what ends the hold, so this must come before the wait. A hold that did not
  // time out shows that the pieces came while the rest was still kept back.
  drop();
  EXPECT_TRUE(server.wait_done());
  EXPECT_FALSE(server.hold_timed_out());

  // The whole stream as it arrives, in every framing, comes out whole.
  const std::string content = first + second;
  const std::string stream = compress_as(test_coding::kGzip, content);
  for (framing f : {framing::kLength, framing::kChunked, framing::kToClose}) {
    SCOPED_TRACE(framing_name(f));
    std::string decoded;
    std::vector<piece> pieces = exchange(framed(f, "gzip", stream), 1000, &decoded);
    EXPECT_EQ(pieces.back().code, 1);
    EXPECT_EQ(decoded, content);
    // With this option a piece may be shorter than asked for, so the size is only an upper limit
    // here, not the exact length of each piece before the last.
    for (const piece &p : pieces) EXPECT_LE(p.bytes, 1000u);
  }
}

TEST_F(DecodedBodyTest, TheOptionTakesOnlyZeroOrOne) {
  for (int32_t value : {-1, 2, 100}) {
    EXPECT_EQ(bextaso_set_option(ctx, BEXTA_OPT_DECODE_CONTENT, value), 0) << value;
    EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_BAD_ARGUMENT);
    // A refused value must leave the option as it was, which is on from SetUp.
    EXPECT_TRUE(decodes_content(ctx));
  }
  EXPECT_EQ(bextaso_set_option(ctx, BEXTA_OPT_DECODE_CONTENT, 0), 1);
  EXPECT_FALSE(decodes_content(ctx));
}

}  // namespace
