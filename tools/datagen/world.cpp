/*
 * Turns a world description into the files of one dataset folder, and provides a small demo
 * description. City packages are built first, because their file sizes go into the city directory
 * and from there into the version reply. Configuration, replies, styles, images, offline traffic,
 * indoor data and online tiles follow. Features feed both the offline packages and the online
 * tiles, cut by the same calls but with different options. Writing stops at the first failure, and
 * files written before it stay in the folder.
 */
#include "tools/datagen/world.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "tools/datagen/images.h"
#include "tools/datagen/offline_traffic.h"
#include "tools/datagen/replies.h"
#include "tools/datagen/service_replies.h"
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
  // The centre is taken as an offset from the lower corner: left 12900000 and right 12990000 give
  // x 12945000. The images and the demo features are placed from this point.
  city.directory.x = bound.left + (bound.right - bound.left) / 2;
  city.directory.y = bound.bottom + (bound.top - bound.bottom) / 2;
  city.directory.version = 20240101;
  city.package_name = pinyin + "_" + std::to_string(id);
  PackageSpec& p = city.package;
  // The package grid is derived from the city bound with the tile side of level 14, the data level
  // of the coarser range below. Both ranges are then computed from this grid bound and not from
  // the city bound.
  p.grid_bound = align_to_world(bound, world_tile_side(14));
  p.lowest_level = 13;
  p.highest_level = 22;
  PackageRange fine = *world_range(p.grid_bound, 18, 7);
  PackageRange coarse = *world_range(p.grid_bound, 14, 3);
  p.ranges = {fine, coarse};
  return city;
}

}  // namespace

// Works on a copy of the city's package, so the world description stays unchanged. The id, version
// and bound of the directory entry replace whatever the package held, which keeps the package and
// the directory in agreement. Tiles already listed in a range stay, and new ones are added after
// them.
PackageSpec city_package(const FeatureSet& features, const WorldCity& city) {
  PackageSpec p = city.package;
  p.city_id = static_cast<std::uint32_t>(city.directory.id);
  p.version = static_cast<std::uint32_t>(city.directory.version);
  p.city_bound = city.directory.bound;
  if (features.features().empty()) return p;
  NameTable names;
  BlockOptions options;
  // One name table serves every tile of every range, since the blocks refer to names by index. It
  // must outlive the loop, and the name set can be written only after the last block is made.
  options.names = &names;
  for (PackageRange& range : p.ranges) {
    for (const TileKey& key : feature_tiles(features, range.data_level)) {
      const auto at =
          tile_at(p.grid_bound, range.data_level, static_cast<std::int32_t>(key.bound.left),
                  static_cast<std::int32_t>(key.bound.bottom));
      // The features may cover several cities, so a tile whose lower left corner has no place in
      // this city's grid is skipped here.
      if (!at) continue;
      PackageTile tile;
      tile.column = at->first;
      tile.row = at->second;
      tile.block = block_unit(features, key, options).encode();
      range.tiles.push_back(tile);
    }
  }
  if (!names.names().empty()) p.name_set = names.message().encode();
  return p;
}

namespace {

bool write_text(const std::string& path, const std::string& text, std::string* error) {
  return write_file(path, to_bytes(text), error);
}

}  // namespace

// A null error pointer is accepted by the failure helper below, and the same pointer is handed on
// to the functions that write the files.
bool write_world(const std::string& dir, const WorldSpec& spec, std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::vector<DirectoryCity> directory;
  for (const WorldCity& city : spec.cities) {
    Package package;
    if (!build_package(city_package(spec.features, city), package, error)) return false;
    DirectoryCity entry = city.directory;
    // The directory entry gets the size of the package just built, whatever size the description
    // carried. The version reply further down reads it from this same list.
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
  std::vector<IdValue> open_cities;
  for (const DirectoryCity& city : directory) open_cities.push_back({city.id, 1});
  const std::string config = dir + "/config/";
  // The chain of conditions stops at the first file that fails, so the error text is that of the
  // failing write. The city directory and the hot city list receive the same text.
  if (!write_file(config + "DVDirectory.cfg", *directory_text, error) ||
      !write_file(config + "DVHotcity.cfg", *directory_text, error) ||
      !write_file(config + "DVSDirectory.cfg", search_directory_file({}, spec.directory_version),
                  error) ||
      !write_file(config + "DVOperation.cfg",
                  operation_file(open_cities, spec.directory_version, 600), error) ||
      !write_file(config + "DVTravel.cfg", travel_file(open_cities, spec.directory_version, 1),
                  error) ||
      !write_file(config + "DVWifilog.cfg", wifilog_file({}), error) ||
      !write_file(config + "DVIndoor.cfg", indoor_file({}, 1), error)) {
    return false;
  }

  // Version replies: the offline data of every city at its directory version.
  OfflineDataVersions versions;
  versions.dat = spec.data_version;
  versions.cdx = spec.directory_version;
  versions.hot = spec.directory_version;
  for (const DirectoryCity& city : directory) {
    OfflineCityVersion v;
    v.city_id = city.id;
    v.version = city.version;
    v.size = city.map_size;
    versions.cities.push_back(v);
  }
  std::vector<AssetVersion> assets;
  // Each style is listed under the name that the version file uses, with version 1, while its
  // container goes to the styles folder without the mode prefix.
  for (const auto& [name, bytes] : spec.styles) {
    assets.push_back({"mode_1/" + name + ".sty", 1});
    if (!write_file(dir + "/styles/" + name + ".sty", style_container(bytes), error)) return false;
  }
  if (!write_text(config + "version.json", version_reply(assets), error) ||
      !write_file(dir + "/replies/vVer.bin",
                  offline_version_reply(offline_data_reply(versions), search_reply(1, {})),
                  error) ||
      !write_text(dir + "/replies/indoor-vVer.json", indoor_version_reply(1, 1, 1, 1), error) ||
      !write_text(dir + "/replies/bar.json", bar_version_reply("1"), error)) {
    return false;
  }
  std::error_code ec;
  // Requested here rather than left to the tile loop, so that a world without any tile can still
  // have the folder.
  std::filesystem::create_directories(dir + "/tiles", ec);
  // Images: the satellite and heat-map tiles under each city's centre.
  for (const DirectoryCity& city : directory) {
    // Seeding the pattern with the city id ties the picture to the city; the satellite image and
    // the heat map of one city use the same seed.
    const auto seed = static_cast<std::uint32_t>(city.id);
    if (const auto key = grid_key_at(GridKind::kSatellite, spec.satellite_level, city.x, city.y)) {
      const std::string name = std::to_string(spec.satellite_level) + "_" + GetDOMRID(*key);
      if (!write_file(dir + "/satellite/" + name + ".jpg",
                      encode_jpeg(pattern_image(256, 256, seed)), error)) {
        return false;
      }
    }
    if (const auto key = grid_key_at(GridKind::kHeatMap, spec.heat_map_level, city.x, city.y)) {
      // The key is looked up at the level asked for, but the file name carries at most 17: a
      // heat-map level of 19 gives a name starting with "17_".
      const std::string name =
          std::to_string(std::min(spec.heat_map_level, 17)) + "_" + GetDOMRID(*key);
      if (!write_file(dir + "/heatmap/" + name + ".png", encode_png(pattern_image(256, 256, seed)),
                      error)) {
        return false;
      }
    }
  }

  // Offline traffic: each city's file at levels 10 to 17 and the inter-city
  // file (city 0) at levels 6 to 9 over every city.
  WorldBound all = spec.cities.empty() ? WorldBound{} : spec.cities.front().directory.bound;
  for (const WorldCity& city : spec.cities) {
    const WorldBound& b = city.directory.bound;
    all = {std::min(all.left, b.left), std::min(all.bottom, b.bottom), std::max(all.right, b.right),
           std::max(all.top, b.top)};
    // The last numbers are the first level and the number of levels: 10 and 8 cover levels 10 to
    // 17, and 6 and 4 in the inter-city file cover 6 to 9.
    const OfflineTrafficFile file = covering_offline_traffic(
        city.directory.pinyin, b.left, b.bottom, b.right, b.top, 10, 8, spec.traffic_shape_stamp);
    if (!write_file(dir + "/traffic/offline/" + std::to_string(city.directory.id) + ".dat",
                    offline_traffic_file(file), error)) {
      return false;
    }
  }
  if (!spec.cities.empty() && !write_file(dir + "/traffic/offline/0.dat",
                                          offline_traffic_file(covering_offline_traffic(
                                              "intercity", all.left, all.bottom, all.right, all.top,
                                              6, 4, spec.traffic_shape_stamp)),
                                          error)) {
    return false;
  }

  if (!write_indoor_world(dir, spec.indoor, error)) return false;

  // Tiles are gathered in a list first, so that cut tiles, empty margin tiles and the tiles given
  // in the description pass through the same key check and write.
  std::vector<WorldTile> tiles;
  TileRecordOptions record;
  record.version = spec.data_version;
  BlockOptions block;
  block.depths = spec.depths;
  for (const int level : spec.tile_levels) {
    const std::vector<TileKey> keys = feature_tiles(spec.features, level);
    // Holds the key texts already listed for this level. Every tile with features enters before
    // any margin is laid out, so a margin never adds an empty record for a tile that has content.
    std::set<std::string> written;
    for (const TileKey& key : keys) {
      written.insert(GetMapRID(key));
      tiles.push_back(
          {GetMapRID(key), tile_record(block_unit(spec.features, key, block).encode(), record)});
    }
    const std::optional<int> row = vector_row_for_level(level);
    if (spec.empty_margin_tiles <= 0 || !row) continue;
    // Around each tile of its own: the features of the world lie far apart.
    const std::int64_t margin = spec.empty_margin_tiles * vector_tile_side(*row);
    for (const TileKey& key : keys) {
      // The rectangle is ordered left, top, right, bottom, so the margin is added to the top and
      // taken from the bottom.
      const WorldRect around{key.bound.left - margin, key.bound.top + margin,
                             key.bound.right + margin, key.bound.bottom - margin};
      for (const TileKey& near : vector_keys(VectorQuery{level, around})) {
        // Margins of neighbouring tiles overlap; the insert succeeds only for the first sight of a
        // key, which keeps each empty tile in the list once.
        if (written.insert(GetMapRID(near)).second)
          tiles.push_back({GetMapRID(near), std::nullopt});
      }
    }
  }
  tiles.insert(tiles.end(), spec.tiles.begin(), spec.tiles.end());
  for (const WorldTile& tile : tiles) {
    // The key becomes a file name, so separators and dots are refused: a key such as "../x" would
    // lead out of the tiles folder. The check runs inside the write loop, so tiles ahead of a
    // refused key are already on disk.
    if (tile.key.empty() || tile.key.find_first_of("/\\.") != std::string::npos) {
      return fail("tile key \"" + tile.key + "\" is not a plain name");
    }
    if (!write_file(dir + "/tiles/" + tile.key + ".rec", tile.record.value_or(Bytes{}), error))
      return false;
  }
  return true;
}

// Both cities share one feature set; city_package later sorts the tiles by each city's grid.
// Bounds are given as left, bottom, right, top.
WorldSpec demo_world() {
  WorldSpec spec;
  spec.cities.push_back(demo_city(131, "北京", "beijing", {12900000, 4800000, 12990000, 4880000}));
  spec.cities.push_back(demo_city(289, "上海", "shanghai", {13490000, 3600000, 13560000, 3680000}));
  // Around each centre: a crossing of two named roads, a park and a place.
  for (const WorldCity& city : spec.cities) {
    const double x = city.directory.x, y = city.directory.y;
    FeatureSet& f = spec.features;
    // The label call needs the index returned for its line, so each line is added before its
    // label. The two roads cross at (x + 200, y + 100).
    const std::size_t east_west = f.line(2, {{x - 3000, y + 100}, {x + 3000, y + 100}});
    f.road_label(3, east_west, "Chang'an Avenue", 5);
    const std::size_t north_south = f.line(2, {{x + 200, y - 3000}, {x + 200, y + 3000}});
    f.road_label(3, north_south, "Central Axis", 5);
    f.area(7, {{x - 900, y - 900}, {x - 100, y - 900}, {x - 100, y - 100}, {x - 900, y - 100}});
    f.point(1, {x + 500, y + 500}, city.directory.name, 10);
  }
  const WorldCity& first = spec.cities.front();
  // Only the first city gets indoor buildings, placed from its centre.
  spec.indoor = demo_indoor_world(first.directory.x, first.directory.y);
  return spec;
}

}  // namespace korva::datagen
