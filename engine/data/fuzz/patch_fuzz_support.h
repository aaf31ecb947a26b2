// The small package pair the patch merge fuzzer works on: the old package
// the fuzzer merges against and a newer one its seeds patch towards.
#pragma once

#include <string>

#include "tools/datagen/offline_package.h"

namespace korva::fuzz_patch {

inline datagen::Bytes Text(const std::string& text, std::size_t repeat) {
  datagen::Bytes b;
  for (std::size_t i = 0; i < repeat; ++i) datagen::append(b, text);
  return b;
}

inline datagen::Package Build(const std::string& flavour, bool inserted) {
  datagen::PackageSpec spec;
  spec.city_id = 131;
  spec.version = inserted ? 2 : 1;
  spec.city_bound = {1000, 2000, 15000, 16000};
  spec.grid_bound = datagen::align_to_world(spec.city_bound, datagen::world_tile_side(14));
  spec.lowest_level = 16;
  spec.highest_level = 18;
  datagen::PackageRange range = *datagen::world_range(spec.grid_bound, 18, 3);
  range.tiles.push_back({0, 0, Text("first", 20)});
  if (inserted) range.tiles.push_back({1, 0, Text("inserted", 10)});
  range.tiles.push_back({2, 0, Text("tail-" + flavour, 20)});
  spec.ranges = {range};
  spec.name_set = Text("names-" + flavour, 10);
  datagen::Package package;
  datagen::build_package(spec, package, nullptr);
  return package;
}

inline datagen::Bytes OldPackage() { return Build("a", false).file; }

}  // namespace korva::fuzz_patch
