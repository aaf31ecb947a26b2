// Seeds for the configuration-file fuzzer: every file layout, written by the
// fixture writer, so a short run starts past the version checks.
#include "tools/datagen/config_files.h"
#include "tools/fuzz-seeds/seed_writer.h"

namespace dg = korva::datagen;
using korva::fuzz_seeds::Bytes;

// Builds one small record of each kind and reuses it across the layouts; the exit status is
// whatever the seed writer returns.
int main(int argc, char** argv) {
  dg::DirectoryCity city;
  city.id = 131;
  city.name = "北京";
  city.pinyin = "beijing";
  city.bound = {0, 0, 100, 100};
  // The group starts as a copy of the city, so it keeps the same id, name and bound, and then
  // takes that city as its child. The directory seed lists both, giving the fuzzer a flat record
  // and a nested one to mutate.
  dg::DirectoryCity group = city;
  group.city_class = 1;
  group.g_size = 5;
  group.g_version = 2;
  group.children = {city};
  const dg::NamedArea area{5, "Mall", {0, 0, 10, 10}};
  const dg::TrafficCity traffic{area, 1, 11, 2, "abcdef"};
  return korva::fuzz_seeds::WriteSeeds(
      argc, argv,
      {
          {"directory", Bytes(*dg::directory_file({city, group}, 3000, 4))},
          {"search", Bytes(dg::search_directory_file({{131, 7}}, 3))},
          {"operation", Bytes(dg::operation_file({{131, 1}}, 2, 30))},
          {"travel", Bytes(dg::travel_file({{131, 1}}, 2, 9))},
          {"heatmap", Bytes(dg::heat_map_city_file({area}, 4))},
          {"wifilog", Bytes(dg::wifilog_file({131, 289}))},
          {"indoor", Bytes(dg::indoor_file({area}, 3))},
          {"traffic", Bytes(*dg::offline_traffic_file({traffic}))},
      });
}
