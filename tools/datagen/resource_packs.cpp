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

namespace {

// The road hat: the stacked mipmap chain of a 16 x 16 texture (16 x 32, level
// i's rows below the previous levels', 16 >> i wide), each level opaque white
// across its middle half and clear at both sides, so that a road body drawn
// over its casing leaves the casing showing along both edges.
Rgba road_hat_chain() {
  constexpr std::uint32_t kSide = 16;
  Rgba image = solid(kSide, 2 * kSide, 0x00000000);
  std::uint32_t row = 0;
  for (std::uint32_t width = kSide; width > 0; width >>= 1) {
    for (std::uint32_t y = row; y < row + width; ++y) {
      for (std::uint32_t x = width / 4; x < width - width / 4; ++x) {
        std::uint8_t* p = image.pixels.data() + 4 * (y * kSide + x);
        p[0] = p[1] = p[2] = p[3] = 255;
      }
    }
    row += width;
  }
  return image;
}

std::vector<ResourceEntry> map_pack_entries(const std::vector<std::string>& without) {
  // The road images and the grid are uploaded as stacked mipmap chains: an
  // image twice as high as its level 0.
  const std::uint32_t sizes[][2] = {{32, 16}, {16, 32},   {16, 32},   {16, 32}, {16, 32}, {64, 128},
                                    {32, 16}, {256, 256}, {256, 256}, {8, 30},  {30, 20}};
  std::vector<ResourceEntry> entries;
  for (std::size_t i = 0; i < std::size(kMapPackNames); ++i) {
    if (std::find(without.begin(), without.end(), kMapPackNames[i]) != without.end()) continue;
    const std::string name = kMapPackNames[i];
    const Rgba image = name == "roadhat.png" ? road_hat_chain()
                                             : solid(sizes[i][0], sizes[i][1], kMapPackColours[i]);
    entries.push_back(
        {kMapPackNames[i], name.ends_with(".jpeg") ? encode_jpeg(image) : encode_png(image)});
  }
  return entries;
}

}  // namespace

Bytes map_style_pack(const std::vector<std::string>& without) {
  return resource_pack(map_pack_entries(without), {1, 1, false, true});
}

namespace {

// White, with blue corners outside the stretch region (x 10 to 30, y 8 to
// 22), so that a stretched background shows whether its corners kept their
// size.
Rgba bubble_image() {
  Rgba image = solid(40, 30, 0xFFFFFFFF);
  for (std::uint32_t y = 0; y < 30; ++y) {
    for (std::uint32_t x = 0; x < 40; ++x) {
      if ((x >= 10 && x < 30) || (y >= 8 && y < 22)) continue;
      std::uint8_t* p = image.pixels.data() + 4 * (y * 40 + x);
      p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255;
    }
  }
  return image;
}

std::vector<ResourceEntry> label_pack_entries() {
  return {{"poi.png", encode_png(solid(20, 20, 0xFF0000FF))},
          {"bubble.png", encode_png(bubble_image())},
          {"shield.png", encode_png(solid(24, 16, 0xFF00A000))}};
}

}  // namespace

Bytes label_style_pack() { return resource_pack(label_pack_entries(), {1, 1, false, true}); }

Bytes label_map_style_pack() { return map_style_pack_with(label_pack_entries()); }

Bytes map_style_pack_with(std::vector<ResourceEntry> extra) {
  std::vector<ResourceEntry> entries = map_pack_entries({});
  for (ResourceEntry& entry : extra) entries.push_back(std::move(entry));
  return resource_pack(entries, {1, 1, false, true});
}

}  // namespace korva::datagen
