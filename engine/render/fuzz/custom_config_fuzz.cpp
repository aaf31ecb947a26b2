// A fuzzed index file and custom style file (split at the first FF 00) are
// read by one configuration, which then answers every kind of query.
#include <cstddef>
#include <cstdint>

#include "engine/render/CustomConfig.h"
#include "engine/render/fuzz/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t split = render_fuzz::SplitPoint(data, size);
  render_fuzz::WriteFile("CustomIndex", data, split);
  const std::size_t rest = split + 2 <= size ? split + 2 : size;
  render_fuzz::WriteFile("style.json", data + rest, size - rest);
  _korva_vi::g_qrsdk_custom_style_enable = 1;
  _korva_vi::CustomConfig config;
  config.Init(_korva_vi::CVString((render_fuzz::Folder().string() + "/").c_str()),
              render_fuzz::VPathOf("style.json"));
  _korva_vi::tagCustomStyle style;
  unsigned long color = 0;
  for (unsigned long id : {0ul, 1ul, 2ul, 3ul, 100ul, 0xFFFFFFFEul}) {
    config.GetStyleFromConfig(id, style);
    config.GetFontStyleConfig(id, style);
  }
  config.IsCustomBackRegionEnable(color);
  config.IsCustomGridBackRegionEnable(color);
  return 0;
}
