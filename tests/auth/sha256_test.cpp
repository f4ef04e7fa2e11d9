// SHA-256 against the NIST example messages and around the padding
// boundaries (values from Python's hashlib), and the joined texts Digest
// hashes.
#include <gtest/gtest.h>

#include <string>

#include "auth/auth.h"

namespace {

struct sha256_case {
  std::string text;
  const char *digest;
};

std::string hex_of(const std::string &text) {
  char out[kHashHexMax];
  sha256_hex(text.c_str(), out);
  return out;
}

TEST(Sha256, NistExamples) {
  const sha256_case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
       "mnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto &c : cases) EXPECT_EQ(hex_of(c.text), c.digest) << c.text.size() << " bytes";
}

// Lengths where the padding and the big-endian bit count just fit, just
// miss, or cross into a further block; bytes above 0x7f count as unsigned.
TEST(Sha256, PaddingBoundariesAndHighBytes) {
  const sha256_case cases[] = {
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
      {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
      {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  for (const auto &c : cases) EXPECT_EQ(hex_of(c.text), c.digest) << c.text.size() << " bytes";

  std::string high;
  for (int b = 0x80; b <= 0xff; ++b) high += static_cast<char>(b);
  EXPECT_EQ(hex_of(high), "60ae23ee1dd9974d2f4036aa646f97b13f1a5a8b6304c31faea05c59cb363c65");
}

// A null text joins as an empty one, in either digest.
TEST(Sha256, JoinedTextsPerAlgorithm) {
  struct joined_case {
    digest_algorithm algorithm;
    const char *digest;
  };
  const joined_case cases[] = {
      {digest_algorithm::kMd5, "bb0bcf9744a9101d171d607fdcc05134"},
      {digest_algorithm::kMd5Sess, "bb0bcf9744a9101d171d607fdcc05134"},
      {digest_algorithm::kSha256,
       "78f0be89237d77f7a70e94e0ce7a43935e8931af91b392a1e1917a7c7a6c00a4"},
      {digest_algorithm::kSha256Sess,
       "78f0be89237d77f7a70e94e0ce7a43935e8931af91b392a1e1917a7c7a6c00a4"},
  };
  for (const auto &c : cases) {
    char out[kHashHexMax];
    hash_hex_joined(c.algorithm, {"a", nullptr, "b"}, out);
    EXPECT_STREQ(out, c.digest);
  }
}

}  // namespace
