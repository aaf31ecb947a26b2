#include "tools/datagen/resource_packs.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "tools/datagen/digest.h"
#include "tools/datagen/images.h"
#include "tools/datagen/service_replies.h"

namespace korva::datagen {

Bytes raw_resource_pack(const std::string& head, const Bytes& data, const RawPackOptions& options) {
  Bytes out(2, 0);
  std::copy_n(options.magic.begin(), std::min<std::size_t>(2, options.magic.size()), out.begin());
  append_le32(out, options.version);
  append_le32(out, options.compatibility);
  append_le32(out, options.head_length.value_or(static_cast<std::uint32_t>(head.size())));
  out.resize(46, 0);
  append(out, head);
  append(out, data);
  if (options.stamp) {
    const std::string stamp = digest_after(out, 46);
    std::copy(stamp.begin(), stamp.end(), out.begin() + 14);
  }
  return out;
}

namespace {

Rgba solid(std::uint32_t width, std::uint32_t height, std::uint32_t colour) {
  return solid_image(width, height, colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF,
                     colour >> 24);
}

}  // namespace

Bytes split_colour_png(std::uint32_t width, std::uint32_t height, std::uint32_t split,
                       std::uint32_t left, std::uint32_t right) {
  Rgba image = solid(width, height, right);
  const Rgba first = solid(1, 1, left);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < std::min(split, width); ++x) {
      std::copy_n(first.pixels.begin(), 4, image.pixels.begin() + 4 * (y * width + x));
    }
  }
  return encode_png(image);
}

Bytes map_style_pack(const std::vector<std::string>& without) {
  const std::uint32_t sizes[][2] = {{32, 16}, {16, 16},   {16, 16},   {16, 16}, {16, 16}, {64, 64},
                                    {32, 16}, {256, 256}, {256, 256}, {8, 30},  {30, 20}};
  std::vector<ResourceEntry> entries;
  for (std::size_t i = 0; i < std::size(kMapPackNames); ++i) {
    if (std::find(without.begin(), without.end(), kMapPackNames[i]) != without.end()) continue;
    const Rgba image = solid(sizes[i][0], sizes[i][1], kMapPackColours[i]);
    const bool jpeg = std::string(kMapPackNames[i]).ends_with(".jpeg");
    entries.push_back({kMapPackNames[i], jpeg ? encode_jpeg(image) : encode_png(image)});
  }
  return resource_pack(entries, {1, 1, false, true});
}

Bytes label_style_pack() {
  return resource_pack({{"poi.png", encode_png(solid(20, 20, 0xFF0000FF))},
                        {"bubble.png", encode_png(solid(40, 30, 0xFFFFFFFF))},
                        {"shield.png", encode_png(solid(24, 16, 0xFF00A000))}},
                       {1, 1, false, true});
}

}  // namespace korva::datagen
