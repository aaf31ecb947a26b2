#include "trace/protocol/compression.h"

#include <zlib.h>

#include <memory>
#include <mutex>
#include <vector>

namespace tracesdk {

namespace {

// Deflate states kept between calls. Making one costs about 270 KiB that the
// allocator takes from the kernel and hands back each time, so a drain of
// packs would spend far more time in page faults than in compressing; a kept
// state is reset instead, which gives the same bytes.
struct EndDeflate {
  void operator()(z_stream* zs) const {
    deflateEnd(zs);
    std::default_delete<z_stream>()(zs);
  }
};
using GzipStream = std::unique_ptr<z_stream, EndDeflate>;

class GzipStreams {
 public:
  // A state ready for a new stream, or null when zlib cannot make one.
  GzipStream take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!idle_.empty()) {
        GzipStream zs = std::move(idle_.back());
        idle_.pop_back();
        return zs;
      }
    }
    auto zs = std::make_unique<z_stream>();
    if (deflateInit2(zs.get(), Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY) !=
        Z_OK)
      return nullptr;
    return GzipStream(zs.release());
  }

  // Takes `zs` back for the next stream; past a few kept, it is freed.
  void give(GzipStream zs) {
    if (deflateReset(zs.get()) != Z_OK) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_.size() < kKept) idle_.push_back(std::move(zs));
  }

 private:
  static constexpr std::size_t kKept = 2;  // the pack operation and the legacy drain
  std::mutex mutex_;
  std::vector<GzipStream> idle_;  // guarded by mutex_
};

// Never destroyed: pack threads may still compress while the process exits.
GzipStreams& gzipStreams() {
  static auto* streams = new GzipStreams();
  return *streams;
}

}  // namespace

int gzcompress(std::string_view input, std::string& output) {
  if (input.empty() || input.size() > UINT32_MAX) return -1;
  GzipStream zs = gzipStreams().take();
  if (!zs) return -1;
  std::string out(deflateBound(zs.get(), static_cast<uLong>(input.size())), '\0');
  zs->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  zs->avail_in = static_cast<uInt>(input.size());
  zs->next_out = reinterpret_cast<Bytef*>(out.data());
  zs->avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(zs.get(), Z_FINISH);
  const std::size_t written = zs->total_out;
  gzipStreams().give(std::move(zs));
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
