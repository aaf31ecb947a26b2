// Hostile patches: serialized records straight into the parser and the
// appliers, and the same bytes as a well-formed zlib stream (so the fuzzer
// reaches past inflation) or as a raw stream.
#include "engine/base/bin_patch.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <vector>

using namespace _korva_vi;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The parser reports block sizes on standard output.
  std::freopen("/dev/null", "w", stdout);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const std::vector<unsigned char> old = [] {
    std::vector<unsigned char> v(64);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<unsigned char>(i * 5);
    return v;
  }();
  const unsigned char mode = data[0];
  const unsigned char* body = data + 1;
  const int len = static_cast<int>(size - 1);
  std::vector<unsigned char> out(256);

  switch (mode % 3) {
    case 0: {
      _bin_patch_data_t p;
      if (bin_patch_reserialize(&p, body, len) >= 0) {
        int outLen = static_cast<int>(out.size());
        bin_patch_patch(&p, old.data(), static_cast<int>(old.size()), out.data(), &outLen);
        p.control.read_pos = p.diff.read_pos = p.extra.read_pos = 0;
        outLen = static_cast<int>(out.size());
        bin_patch_patch_origin(&p, old.data(), static_cast<int>(old.size()), out.data(), &outLen);
        bin_patch_release(&p);
      }
      break;
    }
    case 1: {
      std::vector<unsigned char> packed(compressBound(static_cast<uLong>(len)));
      uLongf packedLen = packed.size();
      if (compress(packed.data(), &packedLen, body, static_cast<uLong>(len)) == Z_OK) {
        int outLen = static_cast<int>(out.size());
        bin_patch_patch_ex(packed.data(), static_cast<int>(packedLen), old.data(),
                           static_cast<int>(old.size()), out.data(), &outLen);
      }
      break;
    }
    default: {
      int outLen = static_cast<int>(out.size());
      bin_patch_patch_ex(body, len, old.data(), static_cast<int>(old.size()), out.data(), &outLen);
      break;
    }
  }
  return 0;
}
