// Offline vector packages for the package reader's tests: datagen packages
// written into a fresh offline folder, a configuration owner whose user
// records list them, the rectangle of a package tile on the world grid, and
// a text form of a decoded tile for comparing entities.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "engine/base/CQVDBBuffer.h"
#include "engine/base/CVRect.h"
#include "engine/base/CVString.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/data/offline/CQVMDFrame.h"
#include "engine/data/tests/records_fixture.h"
#include "engine/model/CQVDBEntiy.h"
#include "engine/model/CQVDBGeoMPoint.h"
#include "engine/system/CVComServer.h"
#include "tools/datagen/offline_package.h"
#include "tools/datagen/world.h"

namespace data_test {

namespace dg = korva::datagen;

// A decoded tile as text: each layer's type, each set's type, style and
// objects, points with their place and point labels with their names.
inline std::string EntityText(const _korva_vi::CQVDBEntiy& entity) {
  std::ostringstream out;
  out << "presence " << entity.presence << "\n";
  for (int l = 0; l < entity.layers.GetSize(); ++l) {
    const _korva_vi::CQVDBGeoLayer& layer = *entity.layers[l];
    out << "layer " << layer.type << " depth " << layer.drawDepth << "\n";
    for (int s = 0; s < layer.sets.GetSize(); ++s) {
      const _korva_vi::CQVDBGeoObjSet& set = *layer.sets[s];
      out << " set " << set.type << " style " << set.style << " objects " << set.objects.GetSize()
          << "\n";
      for (int o = 0; o < set.objects.GetSize(); ++o) {
        const _korva_vi::CQVDBGeoObj* object = set.objects[o];
        out << "  " << object->type << " mask " << int{object->levelMask};
        if (const auto* label = dynamic_cast<const _korva_vi::CQVDBGeoMPointLable*>(object)) {
          out << " name";
          for (int i = 0; i < label->name.GetLength(); ++i) out << ' ' << label->name.GetAt(i);
        }
        if (const auto* point = dynamic_cast<const _korva_vi::CQVDBGeoMPoint*>(object)) {
          out << " at " << point->x << ',' << point->y;
        }
        out << "\n";
      }
    }
  }
  return out.str();
}

// `block` followed by a bytes field (tag 15) that the block decoder skips.
inline dg::Bytes WithSkippedField(dg::Bytes block, const dg::Bytes& skipped) {
  block.push_back(0x7A);
  std::size_t length = skipped.size();
  while (length >= 0x80) {
    block.push_back(static_cast<std::uint8_t>(length | 0x80));
    length >>= 7;
  }
  block.push_back(static_cast<std::uint8_t>(length));
  block.insert(block.end(), skipped.begin(), skipped.end());
  return block;
}

// The world rectangle of a package tile (column and row counted from the
// grid bound's left and bottom edges).
inline _korva_vi::CVRect TileRect(const dg::WorldBound& grid, std::uint16_t dataLevel,
                                  std::uint32_t column, std::uint32_t row) {
  const std::int32_t side = dg::world_tile_side(dataLevel);
  const std::int32_t left = grid.left + static_cast<std::int32_t>(column) * side;
  const std::int32_t bottom = grid.bottom + static_cast<std::int32_t>(row) * side;
  return _korva_vi::CVRect(left, bottom + side, left + side, bottom);
}

// The first demo city cut into a package of three ranges: levels 16-22
// from data level 18, 13-15 from 14 and 11-12 from 12, on a grid aligned
// to the coarsest range's world tiles.
inline dg::PackageSpec ThreeRangeCity(const dg::WorldSpec& world) {
  dg::WorldCity city = world.cities.front();
  dg::PackageSpec& p = city.package;
  p.grid_bound = dg::align_to_world(city.directory.bound, dg::world_tile_side(12));
  p.lowest_level = 11;
  p.highest_level = 22;
  p.ranges = {*dg::world_range(p.grid_bound, 18, 7), *dg::world_range(p.grid_bound, 14, 3),
              *dg::world_range(p.grid_bound, 12, 2)};
  return dg::city_package(world.features, city);
}

// A package of city `cityId` over the first demo city's bound, levels 16
// to 18, with two tiles of opaque blocks that change with the version: small
// packages for the import and the patch tools.
inline dg::PackageSpec BlockCityPackage(int cityId, std::uint32_t version) {
  dg::PackageSpec spec;
  spec.city_id = static_cast<std::uint32_t>(cityId);
  spec.version = version;
  spec.city_bound = {12900000, 4800000, 12990000, 4880000};
  spec.grid_bound = dg::align_to_world(spec.city_bound, dg::world_tile_side(14));
  spec.lowest_level = 16;
  spec.highest_level = 18;
  dg::PackageRange range = *dg::world_range(spec.grid_bound, 18, 3);
  dg::Bytes block;
  for (int i = 0; i < 40; ++i) dg::append(block, "tile-" + std::to_string(version % 7));
  range.tiles.push_back({0, 0, block});
  range.tiles.push_back({1, 0, dg::Bytes(block.rbegin(), block.rend())});
  spec.ranges = {range};
  return spec;
}

class OfflineFolders : public RecordsFixture {
 protected:
  void SetUp() override {
    const char* home = std::getenv("KORVA_HOME");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_dir = std::filesystem::path(home != nullptr ? home : std::filesystem::temp_directory_path()) /
            "offline-packages" / (std::string(info->test_suite_name()) + "." + info->name());
    std::filesystem::remove_all(m_dir);
    const std::string root = DataRoot().string() + "/";
    m_cfgRoot = root + "cfg/";
    m_offlineRoot = root + "vmp/h/";
    m_offlineDir = root + "vmp/";
    m_tmpRoot = root + "tmp/";
    for (const std::string& sub :
         {m_cfgRoot, root + "sty/", root + "idr/", m_offlineRoot, m_tmpRoot}) {
      std::filesystem::create_directories(sub);
    }
    _korva_framework::CVComServer::InitComServer();
    ASSERT_EQ(m_cfg.Init(Str(m_cfgRoot), Str(root + "sty/"), Str(root + "idr/"), Str(m_offlineRoot),
                         Str(m_tmpRoot)),
              1);
    ASSERT_EQ(m_buffer.Init(262144), 1);
  }

  void TearDown() override { std::filesystem::remove_all(m_dir); }

  // Where the data folders (cfg/, vmp/, ...) go: the test's own folder.
  virtual std::filesystem::path DataRoot() const { return m_dir / "data"; }

  static _korva_vi::CVString Str(const std::string& s) { return _korva_vi::CVString(s.c_str()); }

  // Writes `name`.dat into the offline folder.
  dg::Package Write(const std::string& name, const dg::PackageSpec& spec) {
    dg::Package package;
    std::string error;
    EXPECT_TRUE(dg::build_package(spec, package, &error)) << error;
    EXPECT_TRUE(dg::write_file(m_offlineDir + name + ".dat", package.file, &error)) << error;
    return package;
  }
  // Writes beside and renames over, so a reader holding the old file keeps it.
  void WriteBytes(const std::string& name, const dg::Bytes& bytes) {
    std::string error;
    const std::string path = m_offlineDir + name + ".dat";
    EXPECT_TRUE(dg::write_file(path + ".new", bytes, &error)) << error;
    std::filesystem::rename(path + ".new", path);
  }

  // Lists a downloaded package in the user records.
  void Record(const std::string& name, int cityId, const _korva_vi::CVRect& bounds) {
    _korva_vi::CQVDCUserdatRecord record;
    record.local.packageName = Str(name);
    record.local.cityId = cityId;
    record.bounds = bounds;
    AddRecords(record);
  }

  std::filesystem::path m_dir;
  std::string m_cfgRoot, m_offlineRoot, m_offlineDir, m_tmpRoot;
  _korva_vi::CQVDBBuffer m_buffer;
};

}  // namespace data_test
