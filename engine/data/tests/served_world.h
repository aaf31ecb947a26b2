// The map-data server for the data engine tests: a datagen world (its
// level-16 tiles cut from the demo features, tiles without features served
// as empty ones) on the HTTPS listener with the server's test CA, the grid
// service pointed at it, the socket thread and message bus running, a
// configuration owner on fresh folders, and the journal helpers.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/base/CQVDBBuffer.h"
#include "engine/base/tick_source.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/config/data_url_settings.h"
#include "engine/config/tests/loopback_origins.h"
#include "engine/data/tests/records_fixture.h"
#include "engine/data/vector/CQVMDDataTMP.h"
#include "engine/data/vector/CQVMDID.h"
#include "engine/data/tagQuadrangle.h"
#include "engine/system/CVComServer.h"
#include "engine/system/CVMsg.h"
#include "engine/system/http/CVHttpClient.h"
#include "engine/system/http/CVSocketMan.h"
#include "engine/system/system_settings.h"
#include "engine/system/tests/manual_ticks.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "tools/datagen/world.h"
#include "tools/map-data-server/map_data_server.h"

namespace data_test {

namespace fs = std::filesystem;
namespace dg = korva::datagen;

// The captured lines the map data's failure log ("map.data") wrote.
inline std::vector<std::string> MapDataLines(const korva::log::CapturedLines& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines.lines())
    if (line.find("map.data") != std::string::npos) out.push_back(line);
  return out;
}
namespace mds = korva::map_data_server;
using _korva_vi::CQVDBID;
using _korva_vi::CVArray;
using _korva_vi::CVRect;
using _korva_vi::CVString;

inline std::string Narrow(const CVString& s) {
  std::string out;
  for (int i = 0; i < s.GetLength(); ++i) out += static_cast<char>(s.GetAt(i));
  return out;
}

inline std::string Rid(const CQVDBID& key) {
  CVString rid;
  key.GetMapRID(rid);
  return Narrow(rid);
}

inline std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    out.push_back(
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

inline std::string Param(const mds::JournalEntry& entry, const std::string& name) {
  for (const auto& [k, v] : entry.parameters) {
    if (k == name) return v;
  }
  return {};
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The view of a rectangle as the layers pass it.
inline _korva_vi::tagQuadrangle Quad(const CVRect& r) {
  _korva_vi::tagQuadrangle q;
  q.ptLB = {r.left, r.bottom};
  q.ptLT = {r.left, r.top};
  q.ptRT = {r.right, r.top};
  q.ptRB = {r.right, r.bottom};
  return q;
}

// Message 65289 / 11 / 1, counted on the main queue.
class NewTiles : public _korva_vi::vi_map::CVMsgObserver {
 public:
  int Update(void*, unsigned int msgId, unsigned int wParam, int lParam) override {
    if (msgId == _korva_vi::CQVMDDataTMP::kMessage &&
        wParam == _korva_vi::CQVMDDataTMP::kNewTiles && lParam == 1) {
      ++count;
    }
    return 0;
  }
  std::atomic<int> count{0};
};

// Every offline-city message (65289 without the tile engine's 11), in
// order, as the main queue delivers them.
class OfflineMessages : public _korva_vi::vi_map::CVMsgObserver {
 public:
  int Update(void*, unsigned int msgId, unsigned int wParam, int lParam) override {
    if (msgId != 65289u || wParam == 11) return 0;
    std::lock_guard<std::mutex> lock(m_lock);
    m_seen.emplace_back(wParam, lParam);
    return 0;
  }
  std::vector<std::pair<unsigned, int>> Seen() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_seen;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_seen.clear();
  }
  bool Has(unsigned w, int l) {
    for (const auto& m : Seen()) {
      if (m.first == w && m.second == l) return true;
    }
    return false;
  }
  // Every message posted before this call, once the main queue has
  // delivered them (a marker posted behind them has arrived).
  std::vector<std::pair<unsigned, int>> Settled() {
    const int mark = ++m_marks;
    _korva_vi::vi_map::CVMsg::PostMessage(65289u, kMarker, mark, nullptr);
    korva::RunLoop::main()->runUntil([&] { return Has(kMarker, mark); }, std::chrono::seconds(20));
    std::vector<std::pair<unsigned, int>> out;
    for (const auto& m : Seen()) {
      if (m.first != kMarker) out.push_back(m);
    }
    return out;
  }

 private:
  static constexpr unsigned kMarker = 0x7FFF0001u;
  int m_marks = 0;
  std::mutex m_lock;
  std::vector<std::pair<unsigned, int>> m_seen;
};

using korva_test::SteppedTicks;

class ServedWorld : public RecordsFixture {
 protected:
  static constexpr int kSide = 1024;  // level-16 tile side

  void SetUp() override {
    const char* home = std::getenv("KORVA_HOME");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_dir = fs::path(home != nullptr ? home : fs::temp_directory_path()) / "served-world" /
            (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(m_dir);
    dg::WorldSpec world = dg::demo_world();
    world.tile_levels = {16, 15};
    ShapeWorld(world);
    // On a tile corner, so that a view of n × m tiles has n × m keys.
    auto snap = [](double v) {
      const auto i = static_cast<int>(v);
      return i - ((i % kSide) + kSide) % kSide;
    };
    m_city = {static_cast<double>(world.cities[0].directory.x),
              static_cast<double>(world.cities[0].directory.y)};
    m_center = {snap(m_city.x), snap(m_city.y)};
    m_features = world.features;
    std::string error;
    ASSERT_TRUE(dg::write_world((m_dir / "world").string(), world, &error)) << error;
    mds::ServerConfig config;
    config.dataset = (m_dir / "world").string();
    config.tls_port = 0;
    m_server = mds::MapDataServer::start(config, error);
    ASSERT_TRUE(m_server) << error;
    _korva_framework::CVComServer::InitComServer();
    ASSERT_TRUE(
        _korva_vi::SetDataUrlOrigin(_korva_vi::EDataUrlBase::kGrid,
                                    "https://127.0.0.1:" + std::to_string(m_server->tls_port())));
    _korva_vi::CVSocketMan::SetCAFile(m_server->ca_file());
    ASSERT_NE(_korva_vi::vi_map::CVHttpClient::StartSocketProc(), 0);
    // Messages an earlier test's engines left on the main queue are
    // delivered now, before this test's bus and observers exist, and so
    // are dropped: a test counts and orders only its own.
    korva::RunLoop::main()->runUntilIdle();
    ASSERT_EQ(_korva_vi::vi_map::CVMsg::GlobalInit(), 1);
    _korva_vi::vi_map::CVMsg::AttachMsgObserver(_korva_vi::CQVMDDataTMP::kMessage, &m_messages);

    const std::string root = (m_dir / "data").string() + "/";
    m_cfgRoot = root + "cfg/";
    m_offlineRoot = root + OfflineFolder();
    m_tmpRoot = root + "tmp/";
    for (const std::string& sub :
         {m_cfgRoot, root + "sty/", root + "idr/", m_offlineRoot, m_tmpRoot}) {
      fs::create_directories(sub);
    }
    ASSERT_EQ(m_cfg.Init(Str(m_cfgRoot), Str(root + "sty/"), Str(root + "idr/"), Str(m_offlineRoot),
                         Str(m_tmpRoot)),
              1);
    SetDataVersion(1);
    ASSERT_EQ(m_buffer.Init(262144), 1);
  }

  void TearDown() override {
    if (m_offlineMessages) {
      _korva_vi::SetUrlSignDefaultSalt(m_salt);
      _korva_vi::vi_map::CVMsg::DetachMsgObserver(65289u, m_offlineMessages);
    }
    if (m_server) m_server->release();
    _korva_vi::vi_map::CVMsg::DetachMsgObserver(_korva_vi::CQVMDDataTMP::kMessage, &m_messages);
    _korva_vi::vi_map::CVMsg::GlobalUnInit();
    _korva_vi::CVSocketMan::SetCAFile("");
    if (m_server) m_server->stop();
    fs::remove_all(m_dir);
  }

  static CVString Str(const std::string& s) { return CVString(s.c_str()); }

  // The offline downloads' services on this server (packages over HTTP,
  // search packages over HTTPS signed with the server's test salt), and the
  // offline-city messages recorded in `messages` from now on (messages of
  // earlier tests still on the main queue are dropped). Undone by TearDown.
  void ServeOfflineData(OfflineMessages& messages) {
    ASSERT_TRUE(
        _korva_vi::SetDataUrlOrigin(_korva_vi::EDataUrlBase::kVectorData,
                                    "http://127.0.0.1:" + std::to_string(m_server->port())));
    ASSERT_TRUE(
        _korva_vi::SetDataUrlOrigin(_korva_vi::EDataUrlBase::kOfflineSearchDownload,
                                    "https://127.0.0.1:" + std::to_string(m_server->tls_port())));
    m_salt = _korva_vi::UrlSignDefaultSalt();
    _korva_vi::SetUrlSignDefaultSalt(std::string(mds::kTestSalt));
    _korva_vi::vi_map::CVMsg::AttachMsgObserver(65289u, &messages);
    m_offlineMessages = &messages;
    messages.Settled();
    messages.Clear();
  }

  // A fixture's changes to the world before it is written.
  virtual void ShapeWorld(dg::WorldSpec& /*world*/) {}
  // The offline package root below the data folder. The engine keeps its
  // packages in the root less its last two characters (so "vmp/h/" puts
  // them into "vmp/").
  virtual std::string OfflineFolder() const { return "vmp/"; }

  void SetDataVersion(int d) {
    m_cfg.version.Lock();
    m_cfg.version.local.d = d;
    m_cfg.version.Unlock();
  }

  // Every tile of `keys` the world has no features in is served as empty.
  void ServeMissingAsEmpty(const CVArray<CQVDBID>& keys) {
    for (int i = 0; i < keys.GetSize(); ++i) {
      const fs::path file = m_dir / "world/tiles" / (Rid(keys.GetAt(i)) + ".rec");
      if (fs::exists(file)) continue;
      std::string error;
      EXPECT_TRUE(dg::write_file(file.string(), {}, &error)) << error;
    }
  }

  // The map rectangle of columns × rows level-16 tiles around the first city.
  CVRect View(int columns, int rows, int dx = 0, int dy = 0) const {
    const int left = m_center.x - columns / 2 * kSide + dx;
    const int bottom = m_center.y - rows / 2 * kSide + dy;
    return CVRect(left + 1, bottom + rows * kSide - 1, left + columns * kSide - 1, bottom + 1);
  }

  // Pumps the main queue (messages) until `done` or 20 s.
  // A hang guard: a refused 16 MiB reply alone takes a sanitizer build
  // about 17 s on a busy machine.
  static bool Eventually(const std::function<bool()>& done) {
    return korva::RunLoop::main()->runUntil(done, std::chrono::seconds(60));
  }

  std::vector<mds::JournalEntry> Units() const {
    std::vector<mds::JournalEntry> out;
    for (const auto& e : m_server->journal()) {
      if (e.route == "vUnit") out.push_back(e);
    }
    return out;
  }

  // The next reply of the tile route waits until release().
  void HoldNextReply() {
    mds::Control hold;
    hold.hold = true;
    m_server->set_control("vUnit", hold);
  }

  fs::path m_dir;
  dg::WorldPoint m_city{};        // the first city's centre
  _korva_vi::_VPoint m_center{};  // m_city snapped to a tile corner
  dg::FeatureSet m_features;
  std::unique_ptr<mds::MapDataServer> m_server;
  NewTiles m_messages;
  _korva_vi::CQVDBBuffer m_buffer;
  std::string m_cfgRoot, m_offlineRoot, m_tmpRoot;

 private:
  OfflineMessages* m_offlineMessages = nullptr;
  std::string m_salt;
};

// The served world with the offline downloads' services on it and the
// offline-city messages recorded in `m_seen`; the engine's offline root is
// "vmp/h/", so its packages lie in "vmp/".
class OfflineServedWorld : public ServedWorld {
 protected:
  std::string OfflineFolder() const override { return "vmp/h/"; }

  void SetUp() override {
    ServedWorld::SetUp();
    if (HasFatalFailure()) return;
    ServeOfflineData(m_seen);
  }

  OfflineMessages m_seen;
};

}  // namespace data_test
