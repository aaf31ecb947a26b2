// Merging the road labels of a 3 x 3 block of tiles (a label query's work),
// against a plain hash-map chaining of the same parts: each part keyed by its
// name, style and world start point, chains walked from their heads and
// joined into float polylines.
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "bench/common/compare.h"
#include "engine/base/CQVDBBuffer.h"
#include "engine/model/CQVDBGeoBArcLable.h"
#include "engine/model/CQVDTLableMerger.h"
#include "engine/model/CQVMDPBContex.h"
#include "tools/datagen/features.h"

namespace {

using namespace _korva_vi;
namespace datagen = korva::datagen;

// Times joining the road labels of nine neighbouring tiles into whole labels. Block3x3 lays 60
// roads over the tiles, encodes each tile and reads it back, which leaves a road cut into one part
// per tile it crosses. Ours passes each tile's label layer to the merger and reads the merged
// objects from a result entity; Reference rebuilds the chains from the same layers by matching end
// points. Both return the number of labels and of points, and those pairs must agree before timing
// starts.
struct Block3x3 {
  Block3x3() {
    const datagen::TileKey centre = *datagen::vector_key_at(15, 12'000'000, 4'000'000);
    const std::int64_t side = centre.bound.right - centre.bound.left;
    const double x0 = static_cast<double>(centre.bound.left - side),
                 y0 = static_cast<double>(centre.bound.bottom - side);
    datagen::FeatureSet features;
    // 30 east-west and 30 north-south roads crossing the whole block.
    for (int i = 0; i < 30; ++i) {
      // Roads sit a tenth of a tile side apart, starting at 0.05: i = 0 gives 0.05 side, i = 9
      // gives 0.95 and i = 10 gives 1.05. Ten therefore fall in each row or column of tiles, and
      // none starts on a tile border.
      const double at = (i + 0.5) * 3.0 * side / 30.0;
      const std::size_t ew =
          features.line(10 + i % 3, {{x0 + 1, y0 + at}, {x0 + 3.0 * side - 1, y0 + at + 7}});
      features.road_label(20 + i % 3, ew, "East " + std::to_string(i), i);
      const std::size_t ns =
          features.line(10 + i % 3, {{x0 + at, y0 + 1}, {x0 + at + 5, y0 + 3.0 * side - 1}});
      features.road_label(20 + i % 3, ns, "North " + std::to_string(i), i);
    }
    for (int r = -1; r <= 1; ++r) {
      for (int c = -1; c <= 1; ++c) {
        // Looks the tile up by its middle, away from shared borders: c = -1 gives left - side / 2,
        // the centre of the western neighbour. Counting row by row from r = -1, the centre tile
        // gets index 4, which Ours relies on for the result's ID.
        const auto key = *datagen::vector_key_at(15, centre.bound.left + c * side + side / 2,
                                                 centre.bound.bottom + r * side + side / 2);
        CQVDBID id;
        id.baseLevel = key.base_level;
        id.dataLevel = key.data_level;
        id.level = key.base_level;
        id.bound = CVRect(static_cast<int>(key.bound.left), static_cast<int>(key.bound.top),
                          static_cast<int>(key.bound.right), static_cast<int>(key.bound.bottom));
        keys.push_back(id);
        const datagen::Bytes block = datagen::block_unit(features, key).encode();
        CQVMDPBContex cursor;
        cursor.SetBound(id.bound);
        tiles.emplace_back();
        tiles.back().SetID(id);
        // The encoded block dies at the end of this pass while the entity lives on, so nothing
        // read here may keep pointing into it.
        tiles.back().Read(cursor, reinterpret_cast<const char*>(block.data()),
                          static_cast<unsigned>(block.size()), 0);
      }
    }
  }
  // Parallel to tiles: keys[t] is the ID of tiles[t].
  std::vector<CQVDBID> keys;
  std::vector<CQVDBEntiy> tiles;
};

const CQVDBGeoLayer* LabelLayer(const CQVDBEntiy& e) {
  for (int i = 0; i < e.layers.GetSize(); ++i) {
    if (e.layers[i]->type == QVDB_LAYER_ARC_LABLES) return e.layers[i];
  }
  return nullptr;
}

// Our merger: merged labels and their total points.
std::pair<int, int> Ours(Block3x3& b, CQVDTLableMerger& merger, CQVDBBuffer& scratch) {
  merger.Release();
  for (std::size_t t = 0; t < b.tiles.size(); ++t) {
    merger.AddBArcLable(&b.keys[t], const_cast<CQVDBGeoLayer*>(LabelLayer(b.tiles[t])), scratch);
  }
  CQVDBEntiy result;
  result.SetID(b.keys[4]);
  merger.GetMArcLable(&result, scratch);
  int labels = 0, points = 0;
  for (int s = 0; s < result.layers[0]->GetSize(); ++s) {
    const auto& objects = result.layers[0]->sets[s]->objects;
    for (int o = 0; o < objects.GetSize(); ++o) {
      ++labels;
      points += static_cast<int>(static_cast<CQVDBGeoMArcLable*>(objects[o])->GetCount());
    }
  }
  return {labels, points};
}

struct Part {
  std::u16string name;
  std::uint32_t style;
  std::vector<float> world;  // x, y pairs
  long long start, end;
  // Index into the parts vector, -1 at the end of a chain.
  int next = -1;
  bool hasPrev = false;
};

// Drops fractions toward zero and packs x above y. The cast to an unsigned 32-bit value stops a
// negative y from flipping the bits of x: (5.9, -1.2) gives 5 in the high half and 0xFFFFFFFF in
// the low.
long long Key(float x, float y) {
  return (static_cast<long long>(std::trunc(x)) << 32) ^
         static_cast<std::uint32_t>(static_cast<int>(std::trunc(y)));
}

std::pair<int, int> Reference(const Block3x3& b) {
  std::vector<Part> parts;
  for (std::size_t t = 0; t < b.tiles.size(); ++t) {
    const CQVDBGeoLayer* layer = LabelLayer(b.tiles[t]);
    const CQVDBID& k = b.keys[t];
    // Turns tile units into world units: data level 15 gives 2^3 = 8, so a local x of 100 lies 800
    // to the right of the bound's left edge.
    const float scale = std::ldexp(1.0f, 18 - k.dataLevel);
    for (int s = 0; layer != nullptr && s < layer->sets.GetSize(); ++s) {
      const CQVDBGeoObjSet* set = layer->sets[s];
      for (int o = 0; o < set->objects.GetSize(); ++o) {
        const auto* label = static_cast<const CQVDBGeoBArcLable*>(set->objects[o]);
        for (int p = 0; p < label->parts.GetSize(); ++p) {
          const CQVDBGeoBArc* line = label->parts[p];
          Part part;
          for (int u = 0; u < 23 && label->name[u] != 0; ++u)
            part.name += static_cast<char16_t>(label->name[u]);
          part.style = set->style;
          // lengthF is in bytes and a point is three floats, so 36 bytes make 3 points; the third
          // float is not used.
          const unsigned n = line->lengthF / 12;
          for (unsigned i = 0; i < n; ++i) {
            part.world.push_back(line->pointsF[3 * i] * scale + static_cast<float>(k.bound.left));
            part.world.push_back(line->pointsF[3 * i + 1] * scale +
                                 static_cast<float>(k.bound.bottom));
          }
          if (n < 2) continue;
          part.start = Key(part.world[0], part.world[1]);
          part.end = Key(part.world[2 * n - 2], part.world[2 * n - 1]);
          parts.push_back(std::move(part));
        }
      }
    }
  }
  // A later part with the same name, style and start replaces the earlier one. Links run only from
  // an end to a start, so parts must share one direction to join.
  std::map<std::tuple<std::u16string, std::uint32_t, long long>, int> byStart;
  for (int i = 0; i < static_cast<int>(parts.size()); ++i)
    byStart[{parts[i].name, parts[i].style, parts[i].start}] = i;
  for (Part& p : parts) {
    const auto it = byStart.find({p.name, p.style, p.end});
    if (it != byStart.end()) {
      p.next = it->second;
      parts[static_cast<std::size_t>(it->second)].hasPrev = true;
    }
  }
  int labels = 0, points = 0;
  std::vector<float> merged;
  for (const Part& head : parts) {
    if (head.hasPrev) continue;
    merged.clear();
    for (int i = static_cast<int>(&head - parts.data()); i >= 0;
         i = parts[static_cast<std::size_t>(i)].next) {
      const auto& w = parts[static_cast<std::size_t>(i)].world;
      // Each part after the first leaves out its first point, which repeats the previous end:
      // three parts of 2 points give 2 + 1 + 1 = 4.
      merged.insert(merged.end(), w.begin() + (merged.empty() ? 0 : 2), w.end());
    }
    ++labels;
    points += static_cast<int>(merged.size() / 2);
  }
  return {labels, points};
}

const bool kRegistered = [] {
  korva::bench::steadyHeap();
  static Block3x3 block;
  auto pair = korva::bench::compare(
      "label_merge_3x3", "3 x 3 tiles, 60 named roads cut at every border (180 parts)",
      "hash-map chaining",
      [](benchmark::State& state) {
        CQVDTLableMerger merger;
        CQVDBBuffer scratch;
        ROAD_LAB_POS_OPEN = 0;
        if (Ours(block, merger, scratch) != Reference(block))
          return state.SkipWithError("merges differ");
        for (auto _ : state) benchmark::DoNotOptimize(Ours(block, merger, scratch));
      },
      [](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(Reference(block));
      });
  korva::bench::both(pair, [](auto* b) { b->Unit(benchmark::kMicrosecond); });
  return true;
}();

}  // namespace
