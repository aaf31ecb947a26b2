// Reading a dense tile into an entity and thinning it for a display level:
// the block form through the cursor (what the vector map stores use) against
// the binary tile form of the same features (what the indoor stores use).
#include <cstdint>
#include <string>

#include "bench/common/compare.h"
#include "bench/engine_base/documents.h"
#include "engine/base/CQVDBBuffer.h"
#include "engine/model/CQVDBEntiy.h"
#include "engine/model/CQVMDPBContex.h"
#include "tools/datagen/features.h"

namespace {

using namespace _korva_vi;
namespace datagen = korva::datagen;

// Times reading one tile, thinning it and sorting it, once from the block form and once from the
// binary form. The constructor draws 300 rounds of random features inside one tile and encodes the
// same set both ways, so the two sides start from equal content. A single static instance is built
// while the program initialises and is then only read by both timed lambdas. The block side first
// reads both forms and stops with an error if they hold different numbers of objects.
struct DenseTile {
  DenseTile() {
    key = *datagen::vector_key_at(15, 12'000'000, 4'000'000);
    const double l = static_cast<double>(key.bound.left), b = static_cast<double>(key.bound.bottom);
    const double w = static_cast<double>(key.bound.right - key.bound.left);
    korva::bench::Lcg rng(4);
    // Both offsets use the tile's width, taking the tile as square, and run from 0 to 0.999 of it,
    // so a point stays short of the right edge. Braces evaluate x before y, which keeps the
    // sequence from the fixed seed repeatable.
    auto at = [&] {
      return datagen::WorldPoint{l + w * rng.below(1000) / 1000.0,
                                 b + w * rng.below(1000) / 1000.0};
    };
    for (int i = 0; i < 300; ++i) {
      std::vector<datagen::WorldPoint> road;
      for (int k = 0; k < 12; ++k) road.push_back(at());
      const std::size_t line = features.line(200 + i % 10, road);
      if (i % 3 == 0) features.road_label(300, line, "Road " + std::to_string(i), i % 7);
      features.area(400 + i % 5, {at(), at(), at(), at()});
      features.point(100 + i % 4, at(), "Place " + std::to_string(i), i % 11);
    }
    binary = datagen::binary_tile(features, key);
    block = datagen::block_unit(features, key).encode();
    id.baseLevel = key.base_level;
    id.dataLevel = key.data_level;
    id.level = key.base_level;
    id.bound = CVRect(static_cast<int>(key.bound.left), static_cast<int>(key.bound.top),
                      static_cast<int>(key.bound.right), static_cast<int>(key.bound.bottom));
  }
  datagen::FeatureSet features;
  datagen::TileKey key;
  datagen::Bytes binary;
  datagen::Bytes block;
  CQVDBID id;
};

// Adds up the object counts over each layer's sets. It sees only totals, so two entities with
// equal counts but different geometry pass as equal.
int Objects(CQVDBEntiy& e) {
  int n = 0;
  for (int l = 0; l < e.GetSize(); ++l) {
    for (int s = 0; s < e.layers[l]->GetSize(); ++s) n += e.layers[l]->sets[s]->objects.GetSize();
  }
  return n;
}

const bool kRegistered = [] {
  korva::bench::steadyHeap();
  static const DenseTile tile;
  const std::string input = "tile of 1,200 features (" + std::to_string(tile.block.size() / 1024) +
                            " KiB block, " + std::to_string(tile.binary.size() / 1024) +
                            " KiB binary), read + Rare + Sort";
  auto pair = korva::bench::compare(
      "entity_read_thin", input, "binary tile reader",
      [](benchmark::State& state) {
        CQVMDPBContex cursor;
        cursor.SetBound(tile.id.bound);
        CQVDBEntiy entity, reference;
        entity.SetID(tile.id);
        reference.SetID(tile.id);
        const auto* block = reinterpret_cast<const char*>(tile.block.data());
        const auto* binary = reinterpret_cast<const char*>(tile.binary.data());
        // Read answering 0 counts as failure. The test runs left to right, so objects are counted
        // only once both reads have succeeded.
        if (entity.Read(cursor, block, static_cast<unsigned>(tile.block.size()), 0) == 0 ||
            reference.Read(binary, static_cast<unsigned>(tile.binary.size()), 1000) == 0 ||
            Objects(entity) != Objects(reference)) {
          return state.SkipWithError("the two forms disagree");
        }
        // Kept outside the loop, like the entity, so iterations share one scratch buffer instead
        // of constructing it each time.
        CQVDBBuffer scratch;
        for (auto _ : state) {
          entity.Read(cursor, block, static_cast<unsigned>(tile.block.size()), 0);
          entity.Rare(&scratch);
          entity.Sort();
          benchmark::DoNotOptimize(entity.GetSize());
        }
      },
      [](benchmark::State& state) {
        CQVDBEntiy entity;
        entity.SetID(tile.id);
        const auto* binary = reinterpret_cast<const char*>(tile.binary.data());
        CQVDBBuffer scratch;
        for (auto _ : state) {
          entity.Read(binary, static_cast<unsigned>(tile.binary.size()), 1000);
          entity.Rare(&scratch);
          entity.Sort();
          benchmark::DoNotOptimize(entity.GetSize());
        }
      });
  korva::bench::both(pair, [](auto* b) { b->Unit(benchmark::kMicrosecond); });
  return true;
}();

}  // namespace
