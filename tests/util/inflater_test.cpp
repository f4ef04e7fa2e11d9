// The gzip and deflate reader: streams of every kind fed whole, byte by byte
// and cut anywhere, into rooms of any size; bytes behind the end; damaged and
// truncated streams; a stream far larger than its room; failed allocations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/compressed.h"
#include "util/inflater.h"

namespace {

// Allocation counters for one or more readers. fail_at names the allocation, counted from 1, that
// returns null; 0 lets all of them through.
struct test_heap {
  long live = 0;
  long calls = 0;
  long fail_at = 0;
};

// Counts the attempt first, so a refused allocation shows in calls but not in live.
void *heap_alloc_fn(void *user, uint32_t size) {
  auto *h = static_cast<test_heap *>(user);
  if (++h->calls == h->fail_at) return nullptr;
  ++h->live;
  return std::malloc(size);
}

void heap_free_fn(void *user, void *block) {
  --static_cast<test_heap *>(user)->live;
  std::free(block);
}

// What one run of decode() saw. The defaults also describe a run that could not create its reader:
// nothing consumed, nothing written, not started.
struct decoded {
  inflate_result last = inflate_result::kNeedMore;
  std::string out;
  size_t consumed = 0;
  size_t largest_output = 0;  // the most one call wrote
  bool started = false;
};

// Feeds the stream in steps of in_step bytes into rooms of room bytes, then
// calls with no bytes until nothing more comes, as a body reader does at the
// end of a body.
decoded decode(inflate_coding coding, const std::string &stream, size_t in_step, uint32_t room,
               test_heap *heap) {
  decoded d;
  // A reader that cannot be created is reported as kNoMemory, the same result a later failed
  // allocation gives, so callers need not tell the two apart.
  inflater *z = inflater_create(coding, heap_alloc_fn, heap_free_fn, heap);
  if (!z) {
    d.last = inflate_result::kNoMemory;
    return d;
  }
  std::vector<char> out(room);
  size_t at = 0;
  bool fed_all = false;
  for (;;) {
    // With in_step at SIZE_MAX this is all that remains. Once the stream is used up it is 0, which
    // makes the call one without input.
    size_t n = std::min(in_step, stream.size() - at);
    uint32_t consumed = 0;
    uint32_t produced = 0;
    d.last = inflater_run(z, stream.data() + at, static_cast<uint32_t>(n), &consumed, out.data(),
                          room, &produced);
    // Advances by what was taken, not by what was offered. When the room fills up first, the
    // untaken bytes are offered again on the next turn.
    at += consumed;
    d.out.append(out.data(), produced);
    d.largest_output = std::max<size_t>(d.largest_output, produced);
    if (d.last != inflate_result::kNeedMore) break;
    // fed_all was set on the previous turn, so this call had no input. Output may still have been
    // waiting for room, hence the loop ends only when such a call also writes nothing.
    if (fed_all && produced == 0) break;
    fed_all = at == stream.size();
  }
  d.consumed = at;
  // Has to be asked before the release below, which ends the reader's life.
  d.started = inflater_started(z);
  inflater_release(z);
  return d;
}

// Runs the decoder on a heap of its own and checks that all of it was given back. By default the
// stream is offered whole, with a room of 65536 bytes.
decoded decode(inflate_coding coding, const std::string &stream, size_t in_step = SIZE_MAX,
               uint32_t room = 1 << 16) {
  test_heap heap;
  decoded d = decode(coding, stream, in_step, room, &heap);
  EXPECT_EQ(heap.live, 0);
  return d;
}

// Zlib-wrapped and raw deflate both map to kDeflate, so the reader has to tell them apart from the
// bytes alone.
inflate_coding reader_for(test_coding coding) {
  return coding == test_coding::kGzip ? inflate_coding::kGzip : inflate_coding::kDeflate;
}

// One stream to build and the content it must decode to; what labels it in failure messages.
struct stream_case {
  const char *what;
  test_coding coding;
  std::string content;
  gzip_fields fields;
  int level;
};

std::vector<stream_case> stream_cases() {
  // Shared by most cases, so they differ in wrapping, header fields or level and not in content.
  // Level 0 stores the text and the empty contents give streams that end without output.
  const std::string text = compressible_text(5000);
  return {
      {"gzip without optional fields", test_coding::kGzip, text, {}, 6},
      {"gzip with an extra field", test_coding::kGzip, text, {true, false, false, false}, 6},
      {"gzip with a file name", test_coding::kGzip, text, {false, true, false, false}, 6},
      {"gzip with a comment", test_coding::kGzip, text, {false, false, true, false}, 6},
      {"gzip with a header check", test_coding::kGzip, text, {false, false, false, true}, 6},
      {"gzip with every optional field", test_coding::kGzip, text, {true, true, true, true}, 6},
      {"gzip of nothing", test_coding::kGzip, "", {}, 6},
      {"gzip stored, not compressed", test_coding::kGzip, text, {}, 0},
      {"deflate in zlib's wrapping, fastest", test_coding::kZlib, text, {}, 1},
      {"deflate in zlib's wrapping, default", test_coding::kZlib, text, {}, 6},
      {"deflate in zlib's wrapping, smallest", test_coding::kZlib, text, {}, 9},
      {"deflate in zlib's wrapping, of nothing", test_coding::kZlib, "", {}, 6},
      {"raw deflate", test_coding::kRawDeflate, text, {}, 6},
      {"raw deflate, stored", test_coding::kRawDeflate, text, {}, 0},
      {"raw deflate of nothing", test_coding::kRawDeflate, "", {}, 6},
      {"raw deflate of one byte", test_coding::kRawDeflate, "x", {}, 6},
  };
}

std::string stream_of(const stream_case &c) {
  return compress_as(c.coding, c.content, c.fields, c.level);
}

TEST(InflaterTest, EveryKindDecodesHoweverItIsFedAndWhateverTheRoom) {
  struct feeding {
    size_t in_step;
    uint32_t room;
  };
  // From everything at once to one byte in and one byte out. The pair 7 and 13 makes input steps
  // and room boundaries fall at unrelated places.
  const feeding feedings[] = {{SIZE_MAX, 1 << 16}, {1, 1 << 16}, {SIZE_MAX, 1}, {7, 13}, {1, 1}};
  for (const stream_case &c : stream_cases()) {
    const std::string stream = stream_of(c);
    ASSERT_FALSE(stream.empty()) << c.what;
    for (const feeding &f : feedings) {
      SCOPED_TRACE(std::string(c.what) + ", steps of " + std::to_string(f.in_step) + ", room " +
                   std::to_string(f.room));
      decoded d = decode(reader_for(c.coding), stream, f.in_step, f.room);
      EXPECT_EQ(d.last, inflate_result::kEnded);
      EXPECT_EQ(d.out, c.content);
      // Holds for the whole stream including its trailer, so a reader that ended right after the
      // last output byte would fail here.
      EXPECT_EQ(d.consumed, stream.size());
      EXPECT_LE(d.largest_output, f.room);
    }
  }
}

TEST(InflaterTest, EveryCutIntoTwoSlicesDecodesTheSame) {
  for (const stream_case &c : stream_cases()) {
    const std::string stream = stream_of(c);
    // Both ends are included: cut 0 makes the first call one without input, and a cut at the full
    // size leaves nothing for a second call.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
      SCOPED_TRACE(std::string(c.what) + ", cut at " + std::to_string(cut));
      test_heap heap;
      inflater *z = inflater_create(reader_for(c.coding), heap_alloc_fn, heap_free_fn, &heap);
      ASSERT_NE(z, nullptr);
      // The spare byte keeps the room above zero, even for empty content and for a second call
      // made after all content is out.
      std::string out(c.content.size() + 1, '\0');
      uint32_t made = 0;
      uint32_t consumed = 0;
      uint32_t produced = 0;
      inflate_result r = inflater_run(z, stream.data(), static_cast<uint32_t>(cut), &consumed,
                                      &out[0], static_cast<uint32_t>(out.size()), &produced);
      // The room exceeds the content, so lack of space can never be a reason to leave input
      // untaken.
      EXPECT_EQ(consumed, cut);
      made += produced;
      // Skipped when the first slice already ended the stream, as it does when the cut is at its
      // full size.
      if (r == inflate_result::kNeedMore) {
        r = inflater_run(z, stream.data() + cut, static_cast<uint32_t>(stream.size() - cut),
                         &consumed, &out[made], static_cast<uint32_t>(out.size() - made),
                         &produced);
        made += produced;
      }
      EXPECT_EQ(r, inflate_result::kEnded);
      EXPECT_EQ(out.substr(0, made), c.content);
      inflater_release(z);
      EXPECT_EQ(heap.live, 0);
    }
  }
}

TEST(InflaterTest, BytesBehindTheEndAreLeftUntaken) {
  const std::string content = compressible_text(3000);
  const std::string behind = "garbage behind the stream\r\n";
  struct case_ {
    const char *what;
    test_coding coding;
    std::string after;
  };
  // The second gzip member is a valid stream in itself, yet decoding must stop at the end of the
  // first.
  const case_ cases[] = {
      {"gzip, then text", test_coding::kGzip, behind},
      {"gzip, then a second member", test_coding::kGzip, compress_as(test_coding::kGzip, "second")},
      {"zlib, then text", test_coding::kZlib, behind},
      {"raw deflate, then text", test_coding::kRawDeflate, behind},
  };
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string stream = compress_as(c.coding, content);
    // Offered whole, the end and the bytes behind it arrive in one call, and the reader must leave
    // the rest. In single bytes it must end exactly on the last byte, before the next is offered.
    for (size_t step : {SIZE_MAX, size_t{1}}) {
      decoded d = decode(reader_for(c.coding), stream + c.after, step);
      EXPECT_EQ(d.last, inflate_result::kEnded);
      EXPECT_EQ(d.out, content);
      EXPECT_EQ(d.consumed, stream.size());
    }
  }
}

// Every byte of a stream whose every byte is checked (gzip with a header
// check, zlib's Adler-32), changed in turn, breaks the stream or leaves it
// unended; raw deflate has no check to fail, so it is not among them.
TEST(InflaterTest, AStreamDamagedAtAnyByteNeverEndsWell) {
  const std::string content = compressible_text(600);
  struct case_ {
    const char *what;
    test_coding coding;
    gzip_fields fields;
  };
  const case_ cases[] = {
      {"gzip with every optional field", test_coding::kGzip, {true, true, true, true}},
      {"gzip with a header check only", test_coding::kGzip, {false, false, false, true}},
      {"zlib", test_coding::kZlib, {}},
  };
  for (const case_ &c : cases) {
    const std::string stream = compress_as(c.coding, content, c.fields);
    for (size_t i = 0; i < stream.size(); ++i) {
      // 0xff inverts all eight bits and 0x01 only the lowest, so each position gets a gross and a
      // minimal change.
      for (unsigned char flip : {0xffu, 0x01u}) {
        SCOPED_TRACE(std::string(c.what) + ", byte " + std::to_string(i) + " ^ " +
                     std::to_string(flip));
        std::string damaged = stream;
        damaged[i] = static_cast<char>(damaged[i] ^ flip);
        decoded d = decode(reader_for(c.coding), damaged);
        EXPECT_NE(d.last, inflate_result::kEnded);
        // Rules out a run that merely ran out of memory, which would otherwise satisfy the check
        // above without the damage being noticed.
        EXPECT_NE(d.last, inflate_result::kNoMemory);
      }
    }
  }
}

TEST(InflaterTest, AStreamCutShortIsNeverEnded) {
  const std::string content = compressible_text(2000);
  for (test_coding coding : {test_coding::kGzip, test_coding::kZlib, test_coding::kRawDeflate}) {
    const std::string stream = compress_as(coding, content);
    // Stops one short of the full length. With n at 0 the reader sees no byte at all, the one case
    // where started must be false.
    for (size_t n = 0; n < stream.size(); ++n) {
      SCOPED_TRACE("coding " + std::to_string(static_cast<int>(coding)) + ", " + std::to_string(n) +
                   " of " + std::to_string(stream.size()) + " bytes");
      decoded d = decode(reader_for(coding), stream.substr(0, n));
      EXPECT_EQ(d.last, inflate_result::kNeedMore);
      EXPECT_EQ(d.started, n > 0);
      // What came out before the cut has to be a prefix of the content; an empty output passes
      // too.
      EXPECT_EQ(content.compare(0, d.out.size(), d.out), 0);
    }
  }
}

TEST(InflaterTest, AStreamFarLargerThanItsRoomComesOutRoomByRoom) {
  const std::string zeros(std::string(16 << 20, '\0'));
  const std::string stream = compress_as(test_coding::kGzip, zeros, {}, 9);
  // Guards the premise of the test: 16 MiB of zeros must shrink below 32 KiB, so that small inputs
  // yield far more than one room of output.
  ASSERT_LT(stream.size(), 32u << 10);
  decoded d = decode(inflate_coding::kGzip, stream, 512, 1000);
  EXPECT_EQ(d.last, inflate_result::kEnded);
  EXPECT_EQ(d.out.size(), zeros.size());
  EXPECT_EQ(d.out, zeros);
  // Exactly the room: at least one call filled it and none went beyond. 16777216 bytes need at
  // least 16778 calls that write.
  EXPECT_EQ(d.largest_output, 1000u);
}

TEST(InflaterTest, AnEndedOrBrokenStreamTakesNothingMore) {
  const std::string stream = compress_as(test_coding::kGzip, "done");
  test_heap heap;
  // The second stream has gzip's two magic bytes but method 9 where deflate is 8, so it breaks in
  // the header. Its length is given because the last byte is NUL.
  for (const std::string &bytes : {stream, std::string("\x1f\x8b\x09\x00", 4)}) {
    inflater *z = inflater_create(inflate_coding::kGzip, heap_alloc_fn, heap_free_fn, &heap);
    ASSERT_NE(z, nullptr);
    char out[16];
    uint32_t consumed = 0;
    uint32_t produced = 0;
    inflate_result first = inflater_run(z, bytes.data(), static_cast<uint32_t>(bytes.size()),
                                        &consumed, out, sizeof out, &produced);
    // Reuses the variables of the first call, so the zeros expected below show that a finished
    // reader still sets both counts.
    inflate_result again = inflater_run(z, "more", 4, &consumed, out, sizeof out, &produced);
    EXPECT_EQ(again, first);
    EXPECT_NE(first, inflate_result::kNeedMore);
    EXPECT_EQ(inflater_ended(z), first == inflate_result::kEnded);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(produced, 0u);
    inflater_release(z);
  }
  EXPECT_EQ(heap.live, 0);
}

TEST(InflaterTest, EveryFailedAllocationIsReportedAndLeavesNothingHeld) {
  const std::string content = compressible_text(100000);
  for (test_coding coding : {test_coding::kGzip, test_coding::kZlib, test_coding::kRawDeflate}) {
    const std::string stream = compress_as(coding, content);
    bool went_through = false;
    // Fails the first allocation, then the second, and so on until a run needs fewer than n. The
    // bound of 50 keeps the loop finite should that never happen.
    for (long n = 1; !went_through && n < 50; ++n) {
      SCOPED_TRACE("coding " + std::to_string(static_cast<int>(coding)) + ", allocation " +
                   std::to_string(n));
      test_heap heap;
      heap.fail_at = n;
      decoded d = decode(reader_for(coding), stream, 1000, 4096, &heap);
      EXPECT_EQ(heap.live, 0);
      // Fewer calls than n means the chosen allocation was never asked for, so this run had no
      // failure and must decode completely.
      went_through = heap.calls < n;
      if (went_through) {
        EXPECT_EQ(d.last, inflate_result::kEnded);
        EXPECT_EQ(d.out, content);
      } else {
        EXPECT_EQ(d.last, inflate_result::kNoMemory);
      }
    }
    // Without this, a loop stopped by its bound would pass although no run had succeeded.
    EXPECT_TRUE(went_through);
  }
}

}  // namespace
