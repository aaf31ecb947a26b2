// MD5 against OpenSSL's, and the gzip reader against zlib's own inflate, on a
// real body and on a bomb that both refuse at the HTTP client's limit.
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/compare.h"
#include "bench/common/gzip.h"
#include "bench/engine_base/documents.h"
#include "engine/base/CGZIP2A.h"
#include "engine/base/CVMem.h"
#include "engine/base/MD5.h"

namespace {

using namespace _korva_vi;

std::vector<unsigned char> randomBytes(std::size_t n) {
  korva::bench::Lcg rng(3);
  std::vector<unsigned char> out(n);
  for (auto& b : out) b = static_cast<unsigned char>(rng.next());
  return out;
}

void ourDigest(const std::vector<unsigned char>& data, unsigned char digest[16]) {
  MD5_CTX ctx;
  MD5::MD5Init(&ctx);
  MD5::MD5Update(&ctx, data.data(), static_cast<unsigned>(data.size()));
  MD5::MD5Final(digest, &ctx);
}

// OpenSSL's MD5 with the algorithm fetched once and one reused context: the
// cheapest way to call it.
class OpenSslMd5 {
 public:
  OpenSslMd5() : md_(EVP_MD_fetch(nullptr, "MD5", nullptr)), ctx_(EVP_MD_CTX_new()) {}
  ~OpenSslMd5() {
    EVP_MD_CTX_free(ctx_);
    EVP_MD_free(md_);
  }
  bool digest(const std::vector<unsigned char>& data, unsigned char out[16]) {
    unsigned int n = 0;
    return EVP_DigestInit_ex(ctx_, md_, nullptr) == 1 &&
           EVP_DigestUpdate(ctx_, data.data(), data.size()) == 1 &&
           EVP_DigestFinal_ex(ctx_, out, &n) == 1 && n == 16;
  }

 private:
  EVP_MD* md_;
  EVP_MD_CTX* ctx_;
};

void registerMd5(const std::string& name, std::size_t size, const std::string& input) {
  const auto data = randomBytes(size);
  auto pair = korva::bench::compare(
      "md5_" + name, input, "OpenSSL",
      [data](benchmark::State& state) {
        unsigned char ours[16], ref[16];
        OpenSslMd5 openssl;
        ourDigest(data, ours);
        if (!openssl.digest(data, ref) || std::memcmp(ours, ref, 16) != 0) {
          return state.SkipWithError("digests differ");
        }
        for (auto _ : state) {
          ourDigest(data, ours);
          benchmark::DoNotOptimize(ours);
        }
        state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
      },
      [data](benchmark::State& state) {
        unsigned char ref[16];
        OpenSslMd5 openssl;
        for (auto _ : state) {
          openssl.digest(data, ref);
          benchmark::DoNotOptimize(ref);
        }
        state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
      });
  korva::bench::both(pair, [size](auto* b) {
    b->Unit(size < 4096 ? benchmark::kNanosecond : benchmark::kMicrosecond);
  });
}

// zlib's inflate into one buffer sized from the member's length trailer.
bool zlibInflate(const std::string& gz, std::string& out) {
  const auto* t = reinterpret_cast<const unsigned char*>(gz.data() + gz.size() - 4);
  out.resize(t[0] | t[1] << 8 | t[2] << 16 | static_cast<std::size_t>(t[3]) << 24);
  z_stream zs{};
  if (inflateInit2(&zs, 31) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&zs, Z_FINISH);
  inflateEnd(&zs);
  return rc == Z_STREAM_END;
}

// The most output the gzip reader may give, as the HTTP client allows by default.
constexpr unsigned kLimit = 64u << 20;

void registerGzip() {
  const std::string text = korva::bench::poiDocument(4000);
  const std::string gz = korva::bench::gzip(text);
  const std::string input = std::to_string(gz.size() / 1024) + " KiB gzip of " +
                            std::to_string(text.size() / 1024) + " KiB JSON";
  const auto bytes = static_cast<std::int64_t>(text.size());
  auto pair = korva::bench::compare(
      "gzip_inflate", input, "zlib inflate",
      [gz, text, bytes](benchmark::State& state) {
        std::string in = gz;  // the reader wants a writable pointer; it does not write
        char* out = nullptr;
        unsigned n = 0;
        const bool same =
            UncompressGzip(in.data(), static_cast<unsigned>(in.size()), &out, &n, kLimit) == 1 &&
            n == text.size() && std::memcmp(out, text.data(), n) == 0;
        CVMem::Deallocate(out);
        if (!same) return state.SkipWithError("the gzip reader did not give back the text");
        for (auto _ : state) {
          UncompressGzip(in.data(), static_cast<unsigned>(in.size()), &out, &n, kLimit);
          benchmark::DoNotOptimize(out);
          CVMem::Deallocate(out);
        }
        state.SetBytesProcessed(state.iterations() * bytes);
      },
      [gz, text, bytes](benchmark::State& state) {
        std::string out;
        if (!zlibInflate(gz, out) || out != text)
          return state.SkipWithError("zlib did not give back the text");
        for (auto _ : state) {
          std::string fresh;  // a new output per run, as the gzip reader makes one
          zlibInflate(gz, fresh);
          benchmark::DoNotOptimize(fresh.data());
        }
        state.SetBytesProcessed(state.iterations() * bytes);
      });
  korva::bench::both(pair, [](auto* b) { b->Unit(benchmark::kMicrosecond); });
}

// A gzip member of `zeros` zero bytes, written in slices: deflate shrinks a
// run of one byte about a thousandfold, so a few hundred KiB claim the lot.
std::string zeroBomb(std::size_t zeros) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    return {};
  }
  const std::string piece(1 << 20, '\0');
  std::string out;
  char buffer[1 << 16];
  std::size_t left = zeros;
  int rc = Z_OK;
  do {
    const std::size_t now = std::min(left, piece.size());
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    zs.avail_in = static_cast<uInt>(now);
    left -= now;
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buffer);
      zs.avail_out = sizeof buffer;
      rc = deflate(&zs, left == 0 ? Z_FINISH : Z_NO_FLUSH);
      out.append(buffer, sizeof buffer - zs.avail_out);
    } while (zs.avail_out == 0);
  } while (left > 0);
  deflateEnd(&zs);
  return rc == Z_STREAM_END ? out : std::string();
}

// zlib's one-call inflate into a buffer of `limit` bytes: true when the
// stream ended within it.
bool zlibInflateWithin(const std::string& gz, std::size_t limit) {
  std::string out(limit, '\0');
  z_stream zs{};
  if (inflateInit2(&zs, 31) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&zs, Z_FINISH);
  inflateEnd(&zs);
  benchmark::DoNotOptimize(out.data());
  return rc == Z_STREAM_END;
}

// A gzip body that claims far more than the HTTP client's limit: both sides
// must refuse it once the limit is reached, and what that costs is the row.
void registerGzipBomb() {
  constexpr std::size_t kClaimed = std::size_t{1} << 30;
  auto bomb = std::make_shared<std::string>();
  auto make = [bomb] {
    if (bomb->empty()) *bomb = zeroBomb(kClaimed);
    return !bomb->empty();
  };
  auto pair = korva::bench::compare(
      "gzip_bomb_refused", "1 GiB of zeros, refused at 64 MiB", "zlib inflate",
      [bomb, make](benchmark::State& state) {
        if (!make()) return state.SkipWithError("the bomb was not made");
        std::string in = *bomb;
        char* out = nullptr;
        unsigned n = 0;
        if (UncompressGzip(in.data(), static_cast<unsigned>(in.size()), &out, &n, kLimit) != 0) {
          CVMem::Deallocate(out);
          return state.SkipWithError("the gzip reader took the bomb");
        }
        for (auto _ : state) {
          benchmark::DoNotOptimize(
              UncompressGzip(in.data(), static_cast<unsigned>(in.size()), &out, &n, kLimit));
        }
        state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kLimit));
      },
      [bomb, make](benchmark::State& state) {
        if (!make()) return state.SkipWithError("the bomb was not made");
        if (zlibInflateWithin(*bomb, kLimit)) {
          return state.SkipWithError("zlib took the bomb within the limit");
        }
        for (auto _ : state) benchmark::DoNotOptimize(zlibInflateWithin(*bomb, kLimit));
        state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kLimit));
      });
  korva::bench::both(pair, [](auto* b) { b->Unit(benchmark::kMillisecond); });
}

const bool registered = [] {
  registerMd5("64B", 64, "64 bytes");
  registerMd5("1MiB", 1 << 20, "1 MiB");
  registerGzip();
  registerGzipBomb();
  return true;
}();

}  // namespace
