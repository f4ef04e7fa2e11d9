// Compressed fixtures made with zlib: gzip members with or without the
// optional header fields, zlib-wrapped and raw deflate streams, and a text
// that compresses well. Header-only, so that every test program can use it.
#pragma once

#include <zlib.h>

#include <string>

enum class test_coding { kGzip, kZlib, kRawDeflate };

// The optional fields of a gzip header (FEXTRA, FNAME, FCOMMENT, FHCRC).
struct gzip_fields {
  bool extra = false;
  bool name = false;
  bool comment = false;
  bool header_crc = false;
};

inline std::string compress_as(test_coding coding, const std::string &content,
                               const gzip_fields &fields = {}, int level = Z_DEFAULT_COMPRESSION) {
  z_stream zs{};
  int bits = coding == test_coding::kGzip ? 15 + 16 : coding == test_coding::kZlib ? 15 : -15;
  if (deflateInit2(&zs, level, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  static char extra[] = "XYZ\x04\x00test";
  static char name[] = "body.txt";
  static char comment[] = "a comment";
  gz_header header{};
  if (coding == test_coding::kGzip) {
    header.extra = fields.extra ? reinterpret_cast<Bytef *>(extra) : Z_NULL;
    header.extra_len = fields.extra ? sizeof extra - 1 : 0;
    header.name = fields.name ? reinterpret_cast<Bytef *>(name) : Z_NULL;
    header.comment = fields.comment ? reinterpret_cast<Bytef *>(comment) : Z_NULL;
    header.hcrc = fields.header_crc ? 1 : 0;
    header.time = 1700000000;
    header.os = 3;
    deflateSetHeader(&zs, &header);
  }
  std::string out(deflateBound(&zs, static_cast<uLong>(content.size())) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(content.data()));
  zs.avail_in = static_cast<uInt>(content.size());
  zs.next_out = reinterpret_cast<Bytef *>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  int ret = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return ret == Z_STREAM_END ? out : std::string();
}

// Lines of text with some variety, n bytes of them.
inline std::string compressible_text(size_t n) {
  std::string s;
  s.reserve(n + 64);
  for (unsigned line = 0; s.size() < n; ++line)
    s += "line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog " +
         std::to_string(line * 7919 % 1000) + "\n";
  s.resize(n);
  return s;
}
