// Decoding a block unit of about 200 KB (the size of a dense city tile) into
// the engine's lists and releasing it, against protobuf's generated C++
// parsing the same bytes into a reused message.
#include <cstdint>
#include <string>
#include <vector>

#include "bench/common/compare.h"
#include "bench/engine_base/documents.h"
#include "engine/model/nanopb_map.h"
#include "tools/datagen/pb/messages.h"
#include "vectordata.pb.h"

namespace {

namespace dg = korva::datagen::pb;
using korva::datagen::Bytes;

// Builds 4 x 20 x 40 = 3,200 objects. The generator's seed is fixed, so each run decodes the same
// bytes.
Bytes DenseBlock() {
  korva::bench::Lcg rng(9);
  auto points = [&rng](int n) {
    std::vector<std::uint32_t> v;
    // Two numbers for each point: points(16) returns 32 values.
    for (int i = 0; i < 2 * n; ++i) v.push_back(rng.below(25600));
    return v;
  };
  dg::BlockUnitMessage block;
  for (int l = 0; l < 4; ++l) {
    dg::GeoLayerMessage layer;
    layer.layer_type(l + 1).draw_depth(l);
    for (int s = 0; s < 20; ++s) {
      dg::GeoObjectSetMessage set;
      set.style_id(100 + s);
      for (int o = 0; o < 40; ++o) {
        dg::GeoObjectMessage object;
        // Adding the layer number shifts the cycle of kinds: layer 0 starts with a road line,
        // layer 1 with a surface, layer 2 with a point.
        switch ((l + o) % 3) {
          case 0:
            object.road_line(dg::RoadLineMessage().level_mask(0xFF).points(points(16)));
            break;
          case 1: object.surface(dg::SurfaceMessage().level_mask(0xF0).points(points(14))); break;
          default:
            object.poi(dg::PoiMessage()
                           .x(rng.below(25600))
                           .y(rng.below(25600))
                           .rank(o)
                           .label("Central Station"));
        }
        set.object(object);
      }
      layer.object_set(set);
    }
    block.layer(layer);
  }
  return block.encode();
}

using Block = pb_dezadu_vectordata_BlockUnitMessage;

// Objects and points seen, the cross-check of the two sides.
std::uint64_t Tally(const Block& block) {
  // Each object adds one, plus the length of its road and surface point lists, so a road line with
  // 32 values adds 33. A null list at one level ends only that branch of the walk. The protobuf
  // overload below must count by the same rule, or the comparison of the two means nothing.
  std::uint64_t n = 0;
  const auto* layers = _korva_vi::PBListOf<pb_dezadu_vectordata_GeoLayerMessage>(block.layers);
  for (int l = 0; layers != nullptr && l < layers->GetSize(); ++l) {
    const auto* sets =
        _korva_vi::PBListOf<pb_dezadu_vectordata_GeoObjectSetMessage>((*layers)[l].object_sets);
    for (int s = 0; sets != nullptr && s < sets->GetSize(); ++s) {
      const auto* objects =
          _korva_vi::PBListOf<pb_dezadu_vectordata_GeoObjectMessage>((*sets)[s].objects);
      for (int o = 0; objects != nullptr && o < objects->GetSize(); ++o) {
        const auto& obj = (*objects)[o];
        ++n;
        for (const pb_callback_t* f : {&obj.road_line.points, &obj.surface.points}) {
          const auto* p = _korva_vi::PBListOf<std::uint32_t>(*f);
          if (p != nullptr) n += static_cast<std::uint64_t>(p->GetSize());
        }
      }
    }
  }
  return n;
}

std::uint64_t Tally(const pb_dezadu_vectordata::BlockUnitMessage& block) {
  std::uint64_t n = 0;
  for (const auto& layer : block.layers()) {
    for (const auto& set : layer.object_sets()) {
      for (const auto& obj : set.objects()) {
        // An unset road_line or surface yields protobuf's empty default message, so both can be
        // asked of an object of whatever kind and add zero.
        n += 1 + static_cast<std::uint64_t>(obj.road_line().points_size() +
                                            obj.surface().points_size());
      }
    }
  }
  return n;
}

// The lambda runs while the program's globals are initialised, and that registers the pair before
// main; the constant itself only gives it a place to run.
const bool kRegistered = [] {
  korva::bench::steadyHeap();
  const Bytes bytes = DenseBlock();
  const std::string input = std::to_string(bytes.size() / 1024) +
                            " KiB block: 4 layers, 3,200 objects (lines, areas, points)";
  // The engine's decoder comes first, protobuf as the reference second. Both lambdas capture
  // `bytes` by value because they run after this initialiser has returned and its local is gone.
  auto pair = korva::bench::compare(
      "pb_block_decode", input, "protobuf C++",
      [bytes](benchmark::State& state) {
        Bytes data = bytes;
        pb_dezadu_vectordata::BlockUnitMessage ref;
        ref.ParseFromArray(data.data(), static_cast<int>(data.size()));
        Block block;
        // An untimed check before the loop. The tallies are compared only if the decode succeeded,
        // as || stops at the first true side, and the block is released on the failing path as
        // well.
        if (!nanopb_decode_repeated_vmap_block_unit_message(
                data.data(), static_cast<int>(data.size()), &block) ||
            Tally(block) != Tally(ref)) {
          nanopb_release_repeated_vmap_block_unit_message(&block);
          return state.SkipWithError("decoders disagree");
        }
        // Gives back the lists filled for the check, since the loop decodes into the same block.
        nanopb_release_repeated_vmap_block_unit_message(&block);
        for (auto _ : state) {
          nanopb_decode_repeated_vmap_block_unit_message(data.data(), static_cast<int>(data.size()),
                                                         &block);
          benchmark::DoNotOptimize(block.layers.arg);
          // Timed together with the decode: each round builds the lists and gives them up, so the
          // figure covers a block's whole life.
          nanopb_release_repeated_vmap_block_unit_message(&block);
        }
        state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
      },
      [bytes](benchmark::State& state) {
        // Kept outside the loop on purpose. ParseFromArray clears the message but lets it keep
        // memory it already holds, so later rounds mostly reuse what the first one allocated,
        // whereas the engine's side releases its lists every round.
        pb_dezadu_vectordata::BlockUnitMessage ref;
        for (auto _ : state) {
          ref.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
          benchmark::DoNotOptimize(ref.layers_size());
        }
        state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
      });
  korva::bench::both(pair, [](auto* b) { b->Unit(benchmark::kMicrosecond); });
  return true;
}();

}  // namespace
