#include "trace/protocol/compression.h"

#include <zlib.h>

namespace tracesdk {

int gzcompress(std::string_view input, std::string& output) {
  if (input.empty() || input.size() > UINT32_MAX) return -1;
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    return -1;
  }
  std::string out(deflateBound(&zs, static_cast<uLong>(input.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  zs.avail_in = static_cast<uInt>(input.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  const std::size_t written = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return -1;
  out.resize(written);
  output = std::move(out);
  return 0;
}

int compress_str(std::string_view input, std::string& output, compress_type type) {
  if (input.empty()) return -1;
  if (type == COMPRESS_GZIP) return gzcompress(input, output);
  if (type != COMPRESS_ZLIB || input.size() > UINT32_MAX) return -1;
  uLongf len = compressBound(static_cast<uLong>(input.size()));
  std::string out(len, '\0');
  if (compress(reinterpret_cast<Bytef*>(out.data()), &len,
               reinterpret_cast<const Bytef*>(input.data()),
               static_cast<uLong>(input.size())) != Z_OK) {
    return -1;
  }
  out.resize(len);
  output = std::move(out);
  return 0;
}

}  // namespace tracesdk
