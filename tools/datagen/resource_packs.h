// Resource packs in any form a reader may meet, hostile ones included: the
// head text and data area are taken as given, and the magic, the claimed head
// length and the stamp can be set apart from them. The well-formed writer is
// resource_pack in service_replies.h. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/datagen/bytes.h"
#include "tools/datagen/service_replies.h"

namespace korva::datagen {

struct RawPackOptions {
  std::string magic = "RS";  // the first two bytes (padded with zeros)
  std::uint32_t version = 1;
  std::uint32_t compatibility = 1;
  // The head length written at 10; the head text's own length when unset.
  std::optional<std::uint32_t> head_length;
  bool stamp = false;  // the MD5 stamp of the finished bytes at 14
};

// An image whose left `split` columns take the first colour and the rest
// the second (RGBA words, red in the low byte, as style colours are).
Bytes split_colour_png(std::uint32_t width, std::uint32_t height, std::uint32_t split,
                       std::uint32_t left, std::uint32_t right);

// The smallest styled render's "map.rs" (complete, version 1), each image a
// solid colour pixel tests can expect (RGBA words, red in the low byte):
//   "daysky.png" 0xFFFFC080 (32x16)       "roadhalohat.png" 0xFFFFFFFF (16x32)
//   "roadhat.png" 0xFFFFFFFF (16x32, clear outside the middle half of its columns)
//   "road.png" 0xFFFFFFFF (16x32)         "roadhalo.png" 0xFF808080 (16x32)
//   "background_grid.png" 0xFFE0F0F0 (64x128)
//   "nightsky.png" 0xFF402010 (32x16)     "EmptyHeatMap.png" 0x00000000 (256x256)
//   "SatEmptyMap.jpeg" 0xFF808080 (256x256, JPEG, so only near that colour)
//   "line_blue.png" 0xFFFF0000 (8x30)     "arrow_green.png" 0xFF00FF00 (30x20)
// The road images and the grid are stacked mipmap chains (level 0 on top,
// each further level half as wide and high below it), as the draw pass
// uploads them. The road textures are white so that a road or casing takes
// its style's colour unchanged.
inline constexpr std::uint32_t kMapPackColours[] = {0xFFFFC080, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                                                    0xFF808080, 0xFFE0F0F0, 0xFF402010, 0x00000000,
                                                    0xFF808080, 0xFFFF0000, 0xFF00FF00};
inline constexpr const char* kMapPackNames[] = {
    "daysky.png",       "roadhalohat.png",     "roadhat.png",    "road.png",
    "roadhalo.png",     "background_grid.png", "nightsky.png",   "EmptyHeatMap.png",
    "SatEmptyMap.jpeg", "line_blue.png",       "arrow_green.png"};
// `without` names images to leave out (a pack a render cannot start from).
Bytes map_style_pack(const std::vector<std::string>& without = {});
// The label preset's "map.rs" (LabelStylePreset, style_files.h): "poi.png"
// 0xFF0000FF (20x20), "bubble.png" 0xFFFFFFFF (40x30) with 0xFFFF0000 corners
// outside its stretch region (10, 30, 8, 22), "shield.png" 0xFF00A000 (24x16).
Bytes label_style_pack();
// Both: the shared images of the draw pass and the label images, for a
// controller that draws labels.
Bytes label_map_style_pack();
// The shared images of the draw pass followed by `extra` images.
Bytes map_style_pack_with(std::vector<ResourceEntry> extra);

// 46-byte header, then `head` as it is, then `data`.
Bytes raw_resource_pack(const std::string& head, const Bytes& data,
                        const RawPackOptions& options = {});

}  // namespace korva::datagen
