// Arbitrary replies through both parse calls of the protocol-buffer adapter.
// The first byte chooses the form: the bytes as they are, or a head and data
// part taken from the input behind a digest that matches, so the entries'
// offsets and lengths are exercised past the digest check. Nothing may read
// outside the reply; what the adapter hands out must be as long as it says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/base/CVBundle.h"
#include "engine/base/CVMem.h"
#include "engine/base/MD5.h"
#include "engine/config/CVProtocol.h"

using _korva_framework::CVProtocolPbAdpter;

namespace {

void Parse(const std::uint8_t* reply, int length) {
  CVProtocolPbAdpter adapter;
  _korva_vi::CVBundle bundle;
  adapter.ParseResultData(reply, length, bundle);
  for (int repack = 0; repack < 2; ++repack) {
    void* out = nullptr;
    int outLength = -1;
    if (adapter.ParseDataGetBuffer(reply, length, &out, outLength, repack) == 1) {
      if (out == nullptr || outLength < 1) std::abort();
      // Touch every byte handed out so the sanitizer sees a short buffer.
      unsigned sum = 0;
      for (int i = 0; i < outLength; ++i) sum += static_cast<unsigned char*>(out)[i];
      if (sum == 0xFFFFFFFFu) std::abort();  // keeps the reads
      if (repack == 0 && outLength > length) std::abort();
      _korva_vi::CVMem::Deallocate(out);
    } else if (out != nullptr) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3 || size > (1u << 20)) return 0;
  if (data[0] % 2 == 0) {
    Parse(data + 1, static_cast<int>(size - 1));
    return 0;
  }
  // [mode][head length, one byte][head][data part]: the digest field is
  // appended to the head, where it overrides any earlier one.
  const std::size_t headLength = data[1];
  if (2 + headLength > size) return 0;
  const std::uint8_t* head = data + 2;
  const std::uint8_t* part = head + headLength;
  const std::size_t partLength = size - 2 - headLength;
  unsigned char digest[33] = {};
  _korva_vi::MD5::MD5Check(digest, part, static_cast<unsigned>(partLength));
  const std::uint32_t n = static_cast<std::uint32_t>(headLength + 34);
  std::vector<std::uint8_t> reply = {
      static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
      static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  reply.insert(reply.end(), head, head + headLength);
  reply.push_back(0x0a);
  reply.push_back(32);
  reply.insert(reply.end(), digest, digest + 32);
  reply.insert(reply.end(), part, part + partLength);
  Parse(reply.data(), static_cast<int>(reply.size()));
  return 0;
}
