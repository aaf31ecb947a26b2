/*
 * Feeds selected byte ranges of an open file through one MD5 context, so the order of the ranges
 * is part of the result. Each range is sought and read in 64 KiB pieces, and a short seek or read
 * ends the whole computation. The text is handed over only after every range has succeeded.
 */
#include "engine/config/package_digest.h"

#include <algorithm>
#include <vector>

#include "engine/base/MD5.h"

namespace _korva_vi {

namespace {

constexpr std::uint32_t kWholeLimit = 1048576;
constexpr std::uint32_t kSample = 204800;

bool HashRange(CVFile& file, MD5_CTX& context, std::uint32_t at, std::uint32_t count,
               std::vector<unsigned char>& chunk) {
  if (file.Seek(static_cast<int>(at), VFILE_SEEK_BEGIN) != at) return false;
  while (count > 0) {
    const auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(count, chunk.size()));
    if (file.Read(chunk.data(), piece) != piece) return false;
    MD5::MD5Update(&context, chunk.data(), piece);
    count -= piece;
  }
  return true;
}

}  // namespace

bool QVDCSampledDigest(CVFile& file, std::uint32_t length, std::uint32_t head, std::string& out) {
  // Offsets go to Seek as int, so longer files are refused here; the first test also keeps length
  // - head from wrapping.
  if (length < head || length > 0x7FFFFFFFu) return false;
  MD5_CTX context;
  MD5::MD5Init(&context);
  std::vector<unsigned char> chunk(65536);
  const std::uint32_t body = length - head;
  // A body of exactly 1048576 bytes is still hashed whole; one byte more switches to samples.
  if (body <= kWholeLimit) {
    if (!HashRange(file, context, head, body, chunk)) return false;
  } else if (!HashRange(file, context, head, kSample, chunk) ||
             !HashRange(file, context, length / 2, kSample, chunk) ||
             !HashRange(file, context, length - kSample, kSample, chunk)) {
    return false;
  }
  unsigned char digest[16];
  MD5::MD5Final(digest, &context);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  out = hex;
  return true;
}

}  // namespace _korva_vi
