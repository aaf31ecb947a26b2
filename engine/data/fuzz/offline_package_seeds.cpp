// Writes the starting corpus of the offline package fuzzer into the folder
// given as the only argument: datagen packages of the first demo city, with
// one coarse range and with the usual two ranges.
#include "tools/datagen/offline_package.h"
#include "tools/datagen/world.h"
#include "tools/fuzz-seeds/seed_writer.h"

namespace dg = korva::datagen;

namespace {

std::string Built(const dg::PackageSpec& spec) {
  dg::Package package;
  if (!dg::build_package(spec, package, nullptr)) return {};
  return korva::fuzz_seeds::Bytes(package.file);
}

}  // namespace

int main(int argc, char** argv) {
  const dg::WorldSpec world = dg::demo_world();
  dg::WorldCity city = world.cities.front();
  const std::string twoRanges = Built(dg::city_package(world.features, city));
  city.package.lowest_level = 13;
  city.package.highest_level = 15;
  city.package.ranges = {*dg::world_range(city.package.grid_bound, 14, 3)};
  const std::string oneRange = Built(dg::city_package(world.features, city));
  return korva::fuzz_seeds::WriteSeeds(argc, argv,
                                       {{"one-range", oneRange}, {"two-ranges", twoRanges}});
}
