// One dataset folder for the map-data server and for tests, made from map
// features and cities: the features cut into online tiles by key text and
// into each city's offline package, the city directory and the other
// configuration files, and the services' version replies, laid out as the
// server's routes read them:
//   tiles/KEY.rec             a tile record; an empty file for an empty tile
//   packages/ID.dat, .zip     a city's offline package and its archive
//   config/*.cfg              DVDirectory, DVHotcity, DVSDirectory, DVOperation,
//                             DVTravel, DVWifilog, DVIndoor, version.json
//   replies/vVer.bin          the offline-version reply (envelope)
//   replies/indoor-vVer.json, replies/bar.json
//   styles/NAME.sty           style containers of the style files given
//   satellite/L_C_R.jpg       satellite images by level and "column_row"
//   heatmap/L_C_R.png         heat-map images likewise
//   traffic/offline/ID.dat    a city's offline traffic file (levels 10 to 17);
//                             0.dat the inter-city file (levels 6 to 9)
//   indoor/...                the indoor buildings (see indoor_world.h)
// Called from any thread; writes only below the folder it is given.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/datagen/bytes.h"
#include "tools/datagen/config_files.h"
#include "tools/datagen/features.h"
#include "tools/datagen/indoor_world.h"
#include "tools/datagen/offline_package.h"

namespace korva::datagen {

// A tile of the online service, by the key text its requests carry.
struct WorldTile {
  std::string key;
  std::optional<Bytes> record;  // a whole tile record; none: the tile exists and is empty
};

struct WorldCity {
  DirectoryCity directory;   // the city's directory entry (bound, names, ids)
  std::string package_name;  // stem of its package files
  PackageSpec package;       // city id, version and bound are taken from the entry
};

struct WorldSpec {
  int directory_version = 1;
  int data_version = 1;  // version word of every tile record cut from the features
  std::vector<WorldCity> cities;
  FeatureSet features;
  // Levels whose online tiles are cut from the features (one per grid row).
  std::vector<int> tile_levels = {18, 14};
  // Draw and border depths the online tiles cut from the features carry,
  // by layer type.
  std::map<std::uint32_t, LayerDepth> depths;
  // Tiles of the tile levels within this many tile sides of a tile with
  // features that hold none exist and are empty, as a service's land around
  // a town does: a map looking there finishes drawing. 0: none.
  int empty_margin_tiles = 0;
  std::vector<WorldTile> tiles;                       // further online tiles, written as given
  std::vector<std::pair<std::string, Bytes>> styles;  // style files by name, served in containers
  // Levels at which the satellite and heat-map tiles around each city
  // centre get an image.
  int satellite_level = 15;
  int heat_map_level = 15;
  // The shape stamp of every offline traffic file.
  std::uint16_t traffic_shape_stamp = 1;
  // Indoor buildings with their descriptions and floor tiles.
  std::vector<IndoorBuilding> indoor;
};

// The city's package: ids, version and bound from its directory entry, and
// in every range the tiles of its grid that hold features, names given by
// index into one name set for the package.
PackageSpec city_package(const FeatureSet& features, const WorldCity& city);

// Writes the folder (created when missing); false with `error` set.
bool write_world(const std::string& dir, const WorldSpec& spec, std::string* error);

// Two cities on the world grid with roads, areas and places around their
// centres: what `map-data-server --demo` and `datagen world` serve.
WorldSpec demo_world();

}  // namespace korva::datagen
