// The served world for the image engines (satellite and heat map): the
// first city has satellite coverage, its directory is loaded by the
// configuration owner, the proxy route of the map-data server carries both
// services, and the engine messages 65289 / 31 and / 32 are recorded in
// the order they arrive on the main queue.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/config/CQVDCPhone.h"
#include "engine/config/tests/loopback_origins.h"
#include "engine/data/tests/served_world.h"
#include "tools/datagen/grid.h"
#include "tools/datagen/images.h"

namespace data_test {

// Messages 65289 with wParam 31 or 32, as (wParam, lParam), in order.
class ImageMessages : public _korva_vi::vi_map::CVMsgObserver {
 public:
  int Update(void*, unsigned int msgId, unsigned int wParam, int lParam) override {
    if (msgId != 65289 || (wParam != 31 && wParam != 32)) return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_seen.emplace_back(static_cast<int>(wParam), lParam);
    return 0;
  }
  std::vector<std::pair<int, int>> Seen() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
  }
  std::size_t Count(int wParam, int lParam) {
    std::size_t n = 0;
    for (const auto& m : Seen()) n += m == std::make_pair(wParam, lParam) ? 1 : 0;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_seen.clear();
  }

 private:
  std::mutex m_mutex;
  std::vector<std::pair<int, int>> m_seen;
};

class ImageWorld : public ServedWorld {
 protected:
  static constexpr int kImageLevel = 15;  // datagen's satellite and heat-map level

  void ShapeWorld(dg::WorldSpec& world) override {
    world.cities[0].directory.dom = 1;
    world.satellite_level = kImageLevel;
    world.heat_map_level = kImageLevel;
  }

  void SetUp() override {
    ServedWorld::SetUp();
    if (HasFatalFailure()) return;
    fs::copy_file(m_dir / "world/config/DVDirectory.cfg", fs::path(m_cfgRoot) / "DVDirectory.cfg",
                  fs::copy_options::overwrite_existing);
    ASSERT_EQ(m_cfg.directory.Init(Str(m_cfgRoot)), 1);
    const std::string origin = "https://127.0.0.1:" + std::to_string(m_server->tls_port());
    ASSERT_TRUE(_korva_vi::SetDataUrlProxyOrigin(origin));
    ASSERT_TRUE(_korva_vi::SetDataUrlOrigin(_korva_vi::EDataUrlBase::kSatellite, origin));
    ASSERT_TRUE(_korva_vi::SetDataUrlOrigin(_korva_vi::EDataUrlBase::kHeatMap, origin));
    _korva_vi::CQVDCPhone::SetScreenType(2);
    _korva_vi::vi_map::CVMsg::AttachMsgObserver(65289, &m_images);
    // Opaque noise: its decoded (premultiplied) pixels are its own bytes,
    // and its PNG hardly shrinks.
    m_picture.width = 128;
    m_picture.height = 128;
    std::uint32_t seed = 12345;
    for (std::uint32_t i = 0; i < 128 * 128; ++i) {
      for (int c = 0; c < 3; ++c) {
        seed = seed * 1103515245u + 12345u;
        m_picture.pixels.push_back(static_cast<std::uint8_t>(seed >> 16));
      }
      m_picture.pixels.push_back(255);
    }
    m_png = dg::encode_png(m_picture);
  }

  void TearDown() override {
    _korva_vi::vi_map::CVMsg::DetachMsgObserver(65289, &m_images);
    ServedWorld::TearDown();
  }

  // Journal entries of a route ("rawsate", "heatmap").
  std::vector<mds::JournalEntry> Route(const std::string& route) const {
    std::vector<mds::JournalEntry> out;
    for (const auto& e : m_server->journal()) {
      if (e.route == route) out.push_back(e);
    }
    return out;
  }

  static std::string DomRid(const CQVDBID& key) {
    CVString rid;
    key.GetDOMRID(rid);
    return Narrow(rid);
  }

  // The world rectangle of columns × rows tiles of `side` units whose
  // lower-left tile holds the first city's centre.
  CVRect Tiles(int side, int columns, int rows, int dx = 0, int dy = 0) const {
    const int cx = static_cast<int>(m_city.x), cy = static_cast<int>(m_city.y);
    const int x = cx - (((cx % side) + side) % side) + dx * side;
    const int y = cy - (((cy % side) + side) % side) + dy * side;
    return CVRect(x + 1, y + rows * side - 1, x + columns * side - 1, y + 1);
  }

  // The engine key of a datagen key.
  static CQVDBID ToKey(const dg::TileKey& k) {
    CQVDBID key;
    key.kind = k.kind;
    key.levelIndex = k.level_index;
    key.baseLevel = k.base_level;
    key.dataLevel = k.data_level;
    key.level = k.level;
    key.requestLevel = k.request_level;
    key.column = static_cast<std::uint32_t>(k.column);
    key.row = static_cast<std::uint32_t>(k.row);
    key.bound = CVRect(static_cast<int>(k.bound.left), static_cast<int>(k.bound.top),
                       static_cast<int>(k.bound.right), static_cast<int>(k.bound.bottom));
    return key;
  }
  // The view just inside a key's tile.
  static CVRect Inside(const CQVDBID& key) {
    return CVRect(key.bound.left + 1, key.bound.top - 1, key.bound.right - 1, key.bound.bottom + 1);
  }

  // A CVMem copy of `bytes`, as actions 111 and 115 take it.
  static _korva_vi::tagQVDEResDefault MemCopy(const dg::Bytes& bytes) {
    auto* block = static_cast<unsigned char*>(
        _korva_vi::CVMem::Allocate(static_cast<unsigned>(bytes.size()), __FILE__, __LINE__));
    std::copy(bytes.begin(), bytes.end(), block);
    return {block, static_cast<std::int32_t>(bytes.size())};
  }

  bool WriteDataset(const std::string& relative, const dg::Bytes& bytes) {
    std::string error;
    const bool ok = dg::write_file((m_dir / "world" / relative).string(), bytes, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }

  ImageMessages m_images;
  dg::Rgba m_picture;
  dg::Bytes m_png;
};

}  // namespace data_test
