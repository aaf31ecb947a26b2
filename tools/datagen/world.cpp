#include "tools/datagen/world.h"

#include <filesystem>

#include "tools/datagen/zip_writer.h"

namespace korva::datagen {

namespace {

WorldCity demo_city(int id, const std::string& name, const std::string& pinyin,
                    const WorldBound& bound) {
  WorldCity city;
  city.directory.id = id;
  city.directory.name = name;
  city.directory.pinyin = pinyin;
  city.directory.alias = pinyin.substr(0, 2);
  city.directory.bound = bound;
  city.directory.x = bound.left + (bound.right - bound.left) / 2;
  city.directory.y = bound.bottom + (bound.top - bound.bottom) / 2;
  city.directory.version = 20240101;
  city.package_name = pinyin + "_" + std::to_string(id);
  PackageSpec& p = city.package;
  p.grid_bound = align_to_world(bound, world_tile_side(14));
  p.lowest_level = 13;
  p.highest_level = 22;
  PackageRange fine = *world_range(p.grid_bound, 18, 7);
  PackageRange coarse = *world_range(p.grid_bound, 14, 3);
  // Empty tiles at the city's centre on both ranges: present, with nothing
  // drawn, until features are cut into tiles.
  for (PackageRange* range : {&fine, &coarse}) {
    if (const auto at =
            tile_at(p.grid_bound, range->data_level, city.directory.x, city.directory.y)) {
      PackageTile tile;
      tile.column = at->first;
      tile.row = at->second;
      range->tiles.push_back(tile);
    }
  }
  p.ranges = {fine, coarse};
  return city;
}

}  // namespace

bool write_world(const std::string& dir, const WorldSpec& spec, std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::vector<DirectoryCity> directory;
  for (const WorldCity& city : spec.cities) {
    PackageSpec p = city.package;
    p.city_id = static_cast<std::uint32_t>(city.directory.id);
    p.version = static_cast<std::uint32_t>(city.directory.version);
    p.city_bound = city.directory.bound;
    Package package;
    if (!build_package(p, package, error)) return false;
    DirectoryCity entry = city.directory;
    entry.map_size = static_cast<int>(package.file.size());
    directory.push_back(entry);
    const std::string stem = dir + "/packages/" + std::to_string(city.directory.id);
    if (!write_file(stem + ".dat", package.file, error)) return false;
    if (!write_zip(stem + ".zip",
                   offline_zip_entries(city.package_name, package.file, std::nullopt, ""), error)) {
      return false;
    }
  }
  const auto directory_text = directory_file(directory, 3000, spec.directory_version);
  if (!directory_text) return fail("a city name has no code page 0 form");
  if (!write_file(dir + "/config/DVDirectory.cfg", *directory_text, error)) return false;
  if (!write_file(dir + "/config/DVWifilog.cfg", array_file({}), error)) return false;
  std::error_code ec;
  std::filesystem::create_directories(dir + "/tiles", ec);
  for (const WorldTile& tile : spec.tiles) {
    if (tile.key.empty() || tile.key.find_first_of("/\\.") != std::string::npos) {
      return fail("tile key \"" + tile.key + "\" is not a plain name");
    }
    if (!write_file(dir + "/tiles/" + tile.key + ".rec", tile.record.value_or(Bytes{}), error))
      return false;
  }
  return true;
}

WorldSpec demo_world() {
  WorldSpec spec;
  spec.cities.push_back(demo_city(131, "北京", "beijing", {12900000, 4800000, 12990000, 4880000}));
  spec.cities.push_back(demo_city(289, "上海", "shanghai", {13490000, 3600000, 13560000, 3680000}));
  return spec;
}

}  // namespace korva::datagen
