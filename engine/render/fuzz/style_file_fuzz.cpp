// A fuzzed style file is read by a scene, which then answers every lookup of
// every cell at every level (one past each end included) for every kind, and
// every record handed out is read whole.
#include <cstddef>
#include <cstdint>

#include "engine/render/StyleSence.h"

namespace {

// Reads the fields through the type that kind names and folds them into a sum, so that bad memory
// in a record is touched while a sanitizer can report it. The casts are unchecked and rely on kind
// matching the record's real type.
std::uint64_t ReadRecord(const _korva_vi::tagMapDisStyle* record) {
  using namespace _korva_vi;
  if (record == nullptr) return 0;
  std::uint64_t sum = static_cast<std::uint64_t>(record->kind);
  switch (record->kind) {
    // Points and arrows share one record type, so arrowColor is read for both.
    case MAPDISSTYLE_POINT:
    case MAPDISSTYLE_ARROW: {
      const auto* icon = static_cast<const tagMapDisIconStyle*>(record);
      sum += static_cast<std::uint64_t>(icon->GetKey().GetLength()) + icon->arrowColor +
             icon->adapt + static_cast<std::uint64_t>(icon->iconScale);
      break;
    }
    case MAPDISSTYLE_LINE: {
      const auto* line = static_cast<const tagMapDisLineStyle*>(record);
      sum += line->lineColor + line->flags + line->wholeRepeats +
             static_cast<std::uint64_t>(line->bodyTexture.GetLength() +
                                        line->secondTexture.GetLength());
      break;
    }
    case MAPDISSTYLE_SURFACE: {
      const auto* surface = static_cast<const tagMapDisSurfaceStyle*>(record);
      sum += surface->fillColor + static_cast<std::uint64_t>(surface->texture.GetLength());
      break;
    }
    case MAPDISSTYLE_BUILDING: {
      const auto* house = static_cast<const tagMapDisHouseStyle*>(record);
      sum += house->roofColor + house->minHeight;
      break;
    }
    case MAPDISSTYLE_TEXT: {
      const auto* font = static_cast<const tagMapDisFontStyle*>(record);
      sum += static_cast<std::uint64_t>(font->GetKey().GetLength() + font->textPadding);
      break;
    }
    default: break;
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace _korva_vi;
  CVStyleSence scene(MapStyleSence::CAR, 2);
  if (!scene.LoadFromBytes(data, static_cast<int>(size), 1.5f)) return 0;
  volatile std::uint64_t sink = 0;
  const unsigned levels = static_cast<unsigned>(scene.GetLevelCount());
  // With 3 levels this asks for levels 0 to 4.
  for (unsigned level = 0; level <= levels + 1; ++level) {
    auto keys = scene.GetCellKeys(level);
    // Added to the keys of every level, so even a level without cells is queried at least once.
    keys.push_back(0xFFFFFFFFu);
    for (std::uint32_t key : keys) {
      // Starts below the lowest kind asked for in earnest and ends one past MAPDISSTYLE_ARROW, so
      // kinds without a record type are tried too.
      for (int kind = -1; kind <= MAPDISSTYLE_ARROW + 1; ++kind) {
        for (int fallback = 0; fallback < 2; ++fallback) {
          // Set afresh for each lookup because GetResParam takes it by reference; a 0 left by one
          // query would otherwise carry into the next.
          int goOn = 1;
          // The sum goes into a volatile, which keeps the reads in ReadRecord from being optimised
          // away. Null results add 0.
          sink = sink + ReadRecord(scene.GetResParam(key, level, kind, goOn, fallback));
        }
      }
    }
  }
  tagCOLOR4F colour;
  scene.GetBackgroundDefaultClr(colour);
  return 0;
}
