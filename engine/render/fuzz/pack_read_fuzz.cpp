// A fuzzed pack is loaded and every entry it names is read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/render/ResPackFile.h"
#include "engine/render/fuzz/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  render_fuzz::WriteFile("p.rs", data, size);
  _korva_vi::CResPackFile pack;
  if (pack.LoadResPackFile(render_fuzz::VPathOf("p.rs")) != 0) return 0;
  std::vector<unsigned char> buffer;
  for (const _korva_vi::CVString& name : pack.GetNames()) {
    const int length = pack.GetFileLength(name);
    // Lengths come from the fuzzed pack, so entries above 1 MiB (1048576 bytes) are skipped rather
    // than allocated.
    if (length < 0 || length > (1 << 20)) continue;
    // The extra byte gives data() real storage even for an empty entry.
    buffer.resize(static_cast<std::size_t>(length) + 1);
    pack.ReadFileContent(name, buffer.data(), length);
    // Asks again for less than the entry holds: a length of 5 requests 2 bytes.
    pack.ReadFileContent(name, buffer.data(), length / 2);
  }
  return 0;
}
