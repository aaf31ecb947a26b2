// One dataset folder for the map-data server and for tests: tile records by
// key text, an offline package (and its zip form) per city, the city
// directory and the other configuration files, laid out as the server's
// routes read them:
//   tiles/KEY.rec          a tile record; an empty file for an empty tile
//   packages/ID.dat, .zip  a city's offline package and its archive
//   config/DVDirectory.cfg, config/DVWifilog.cfg
// Called from any thread; writes only below the folder it is given.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/datagen/bytes.h"
#include "tools/datagen/config_files.h"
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
  std::vector<WorldCity> cities;
  std::vector<WorldTile> tiles;
};

// Writes the folder (created when missing); false with `error` set.
bool write_world(const std::string& dir, const WorldSpec& spec, std::string* error);

// Two cities on the world grid with their packages, their directory and
// empty online tiles: what `map-data-server --demo` and `datagen world` serve.
WorldSpec demo_world();

}  // namespace korva::datagen
