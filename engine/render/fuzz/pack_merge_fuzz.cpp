// Two fuzzed packs (split at the first FF 00) are merged, the result loaded.
#include <cstddef>
#include <cstdint>

#include "engine/render/ResPackFile.h"
#include "engine/render/fuzz/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t split = render_fuzz::SplitPoint(data, size);
  render_fuzz::WriteFile("a.rs", data, split);
  // Without a separator split equals size, so rest does too and the second pack is written empty.
  const std::size_t rest = split + 2 <= size ? split + 2 : size;
  render_fuzz::WriteFile("a.rs_svc", data + rest, size - rest);
  // Clears the previous input's result; otherwise a merge that writes nothing would leave that old
  // pack to be loaded below.
  std::remove(render_fuzz::PathOf("a.rs_new").c_str());
  _korva_vi::CResPackFile::Merger2RsFiles(render_fuzz::VPathOf("a.rs"),
                                          render_fuzz::VPathOf("a.rs_svc"),
                                          render_fuzz::VPathOf("a.rs_new"));
  _korva_vi::CResPackFile merged;
  merged.LoadResPackFile(render_fuzz::VPathOf("a.rs_new"));
  return 0;
}
