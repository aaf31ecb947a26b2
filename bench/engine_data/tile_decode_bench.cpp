// One stored vector tile decoded as the temporary store does for every
// lookup (zlib inflate of the packed block, the block unit decoded into the
// tile's layers, object sets and geo objects), against the bare decode of
// the same record: inflate and nanopb's decode of the block unit into its
// message lists, with no engine objects built.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/common/compare.h"
#include "engine/data/vector/CQVMDDataTMP.h"
#include "engine/data/vector/CQVMDID.h"
#include "engine/model/CQVMDPBContex.h"
#include "engine/model/nanopb_map.h"
#include "tools/datagen/features.h"
#include "tools/datagen/grid.h"
#include "tools/datagen/replies.h"
#include "tools/datagen/world.h"

namespace {

using namespace _korva_vi;
namespace dg = korva::datagen;

// Chooses one record while the program initialises and gives a copy of it to both timed bodies, so
// the two sides decode identical bytes. The key travels with the record because the engine's
// decode takes both, while the bare decode needs only the bytes. Each body decodes once before its
// loop and reports an error instead of timing a tile that fails.
struct Tile {
  CQVDBID key;
  dg::Bytes record;
};

// The demo world's level-16 tile with the longest block.
Tile DensestTile() {
  const dg::WorldSpec world = dg::demo_world();
  Tile best;
  std::size_t longest = 0;
  for (const dg::TileKey& key : dg::feature_tiles(world.features, 16)) {
    const dg::Bytes block = dg::block_unit(world.features, key).encode();
    // On a tie the earlier tile stays, and an empty block is never picked because the longest size
    // starts at 0.
    if (block.size() <= longest) continue;
    longest = block.size();
    best.record = dg::tile_record(block);
    CVArray<CQVDBID> keys;
    // Pulled in by one unit on each side to keep off the edges shared with neighbouring tiles:
    // left 4096 and right 8192 become 4097 and 8191. Top is the larger y, so it goes down and
    // bottom goes up.
    const CVRect rect(static_cast<int>(key.bound.left) + 1, static_cast<int>(key.bound.top) - 1,
                      static_cast<int>(key.bound.right) - 1,
                      static_cast<int>(key.bound.bottom) + 1);
    if (CQVMDID_Query(16, &rect, keys, 0, 0, 0, nullptr) == 1) best.key = keys[0];
  }
  return best;
}

bool BareDecode(const dg::Bytes& record, std::vector<unsigned char>& raw) {
  const auto head = VectorTileHead::Of(record.data(), record.size());
  if (!head) return false;
  raw.resize(head->rawLength);
  // Holds the buffer's capacity going in and the inflated size coming out; the decode below is
  // given the latter.
  uLongf out = head->rawLength;
  if (uncompress(raw.data(), &out, record.data() + VectorTileHead::kSize, head->packedLength) !=
      Z_OK) {
    return false;
  }
  pb_dezadu_vectordata_BlockUnitMessage block{};
  // The result is kept rather than returned at once, so the lists are released after a failed
  // decode too.
  const bool ok =
      nanopb_decode_repeated_vmap_block_unit_message(raw.data(), static_cast<int>(out), &block);
  benchmark::DoNotOptimize(block.layers.arg);
  nanopb_release_repeated_vmap_block_unit_message(&block);
  return ok;
}

bool Register() {
  korva::bench::steadyHeap();
  const Tile tile = DensestTile();
  const std::string input = "the densest level-16 tile of the demo world (" +
                            std::to_string(tile.record.size()) + " bytes packed)";
  auto pair = korva::bench::compare(
      "vector_tile_decode", input, "inflate + nanopb block decode, no engine objects",
      [tile](benchmark::State& state) {
        CQVMDPBContex context;
        bool corrupt = false;
        auto first = CQVMDDataTMP::DecodeRecord(context, tile.key, tile.record.data(),
                                                static_cast<int>(tile.record.size()), corrupt);
        if (!first || first->GetSize() == 0) return state.SkipWithError("the tile does not decode");
        for (auto _ : state) {
          // Destroyed at the end of each pass, so freeing the objects is timed, as the release is
          // in BareDecode.
          auto entity = CQVMDDataTMP::DecodeRecord(context, tile.key, tile.record.data(),
                                                   static_cast<int>(tile.record.size()), corrupt);
          benchmark::DoNotOptimize(entity.get());
        }
        state.SetItemsProcessed(state.iterations());
      },
      [tile](benchmark::State& state) {
        std::vector<unsigned char> raw;
        // This untimed call also sizes the buffer, which the loop then reuses.
        if (!BareDecode(tile.record, raw)) return state.SkipWithError("the tile does not decode");
        for (auto _ : state) BareDecode(tile.record, raw);
        state.SetItemsProcessed(state.iterations());
      });
  korva::bench::both(pair, [](auto* b) { b->Unit(benchmark::kMicrosecond); });
  return true;
}

const bool kRegistered = Register();

}  // namespace
