// A data root for the offline benchmarks: the folders the data
// configuration wants, a city directory that knows one city, the
// configuration on it, and that city's package of a given size, kept apart
// as the one a user copies in (each run gets a link to it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "bench/common/scratch_dir.h"
#include "engine/base/CVString.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/system/CVComServer.h"
#include "tools/datagen/config_files.h"
#include "tools/datagen/offline_package.h"

namespace korva::bench {

struct OfflineBenchRoot {
  static constexpr int kCity = 131;
  static constexpr const char* kName = "beijing";

  // Below the scratch folder `scratch`, with a package of `packageSize`
  // bytes; `ok` tells whether it is all there.
  OfflineBenchRoot(const std::string& scratch, std::uint64_t packageSize) : dir(scratch) {
    namespace dg = korva::datagen;
    const std::string root = dir.slashed();
    offline = root + "vmp/";
    second = root + "copied/";
    master = root + "package";
    for (const char* sub : {"cfg/", "sty/", "idr/", "vmp/h/", "tmp/", "copied/"}) {
      std::filesystem::create_directories(root + sub);
    }
    _korva_framework::CVComServer::InitComServer();
    const auto str = [](const std::string& s) { return _korva_vi::CVString(s.c_str()); };
    dg::DirectoryCity city;
    city.id = kCity;
    city.name = "Beijing";
    city.pinyin = kName;
    city.alias = "bj";
    city.bound = {12900000, 4800000, 12990000, 4880000};
    dg::PackageSpec spec;
    spec.city_id = kCity;
    spec.version = 20240601;
    spec.city_bound = city.bound;
    spec.grid_bound = dg::align_to_world(spec.city_bound, dg::world_tile_side(14));
    spec.lowest_level = 16;
    spec.highest_level = 18;
    dg::PackageRange range = *dg::world_range(spec.grid_bound, 18, 3);
    range.tiles.push_back({0, 0, dg::to_bytes("tile")});
    spec.ranges = {range};
    spec.pad_to = packageSize;
    dg::Package package;
    std::string error;
    ok = cfg.Init(str(root + "cfg/"), str(root + "sty/"), str(root + "idr/"), str(root + "vmp/h/"),
                  str(root + "tmp/")) == 1 &&
         dg::write_file(root + "cfg/DVDirectory.cfg", *dg::directory_file({city}, 3000, 1),
                        &error) &&
         cfg.directory.Init(str(root + "cfg/")) == 1 && dg::build_package(spec, package, &error) &&
         dg::write_file(master, package.file, &error);
  }
  OfflineBenchRoot(const OfflineBenchRoot&) = delete;
  OfflineBenchRoot& operator=(const OfflineBenchRoot&) = delete;

  // Links the package in where the user copies it, for one import.
  void CopyIn() const {
    std::error_code ec;
    std::filesystem::create_hard_link(master, second + kName + ".dat_svc", ec);
  }

  ScratchDir dir;
  std::string offline;  // the offline folder ("vmp/")
  std::string second;   // the folder the user copies packages into
  std::string master;   // the package, kept apart
  _korva_vi::CQVDEDataCfg cfg;
  bool ok = false;
};

}  // namespace korva::bench
