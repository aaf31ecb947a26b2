// Compression of the bulk bodies the SDK sends (packs, attribute lists).
//
// Output is sized from the compressor's own bound, never a fixed buffer; an
// empty input is refused rather than producing an empty stream.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tracesdk {

enum compress_type : std::int32_t {
  COMPRESS_ZLIB = 1,  // zlib stream (one-shot compress)
  COMPRESS_GZIP = 2,  // gzip stream, window bits 31, memory level 9
};

// 0 on success; non-zero on empty input, an unknown type or a zlib failure.
int compress_str(std::string_view input, std::string& output, compress_type type);

// gzip-format deflate with the default level; 0 on success, -1 on failure.
int gzcompress(std::string_view input, std::string& output);

}  // namespace tracesdk
