// The served map world with the indoor service pointed at it, for the
// indoor store and dataset tests: the demo world's buildings (1001 with
// floors F1 and F2 packed and 1002 with B1 in one block, 1003 with F1 in
// the next), the engine's keys of their blocks and tiles, the indoor
// message counted, and helpers to feed replies and events to a store.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/data/tests/served_world.h"
#include "engine/traffic_indoor/indoor/CQVDEIDRCache.h"
#include "engine/traffic_indoor/indoor/CQVIDRID.h"
#include "engine/traffic_indoor/indoor/IDRTempStore.h"
#include "tools/datagen/indoor_reply.h"
#include "tools/datagen/indoor_world.h"
#include "tools/datagen/world.h"

namespace indoor_test {

using _korva_vi::CQVDBID;
using _korva_vi::CVArray;
using _korva_vi::CVRect;
using _korva_vi::CVString;
using _korva_vi::IDRTempStore;
using data_test::Narrow;
using data_test::Param;
using data_test::SplitCommas;
namespace dg = korva::datagen;
namespace fs = std::filesystem;
namespace mds = korva::map_data_server;
namespace vm = _korva_vi::vi_map;
using Record = dg::IndoorReplyRecord;

inline const std::string kZeros(20, '0');

inline std::string Text(const dg::Bytes& b) { return std::string(b.begin(), b.end()); }

inline std::string Le32(std::uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}

inline std::uint32_t U32At(const std::string& s, std::size_t at) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data() + at);
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// Message 65289 / 51 / 1, counted on the main queue.
class IndoorMessages : public vm::CVMsgObserver {
 public:
  int Update(void*, unsigned int msgId, unsigned int wParam, int lParam) override {
    if (msgId == IDRTempStore::kMessage && wParam == IDRTempStore::kIndoorData && lParam == 1) {
      ++count;
    }
    return 0;
  }
  std::atomic<int> count{0};
};

// The served world with the indoor service pointed at the server.
class IndoorWorld : public data_test::ServedWorld {
 protected:
  void SetUp() override {
    ServedWorld::SetUp();
    if (HasFatalFailure()) return;
    m_world = dg::demo_world().indoor;
    ASSERT_EQ(m_world.size(), 3u);
    ASSERT_TRUE(
        _korva_vi::SetDataUrlOrigin(_korva_vi::EDataUrlBase::kIndoor,
                                    "https://127.0.0.1:" + std::to_string(m_server->tls_port())));
    vm::CVMsg::AttachMsgObserver(IDRTempStore::kMessage, &m_indoor);
    SetIndoorVersion(1);
    ASSERT_EQ(m_cache.Init(20), 1);
  }
  void TearDown() override {
    if (m_server) m_server->release();
    DropStores();
    // Messages still queued would reach the next test's observer.
    Settle();
    vm::CVMsg::DetachMsgObserver(IDRTempStore::kMessage, &m_indoor);
    ServedWorld::TearDown();
  }
  virtual void DropStores() = 0;

  void SetIndoorVersion(int didr) {
    m_cfg.version.Lock();
    m_cfg.version.local.didr = didr;
    m_cfg.version.Unlock();
  }

  // The engine's key of the block a building stands in (no building).
  static CQVDBID BlockKey(const dg::IndoorBuilding& b) {
    const auto& r = b.block.bound;
    const int x = static_cast<int>((r.left + r.right) / 2),
              y = static_cast<int>((r.top + r.bottom) / 2);
    CVRect point(x, y + 1, x + 1, y);
    CVArray<CQVDBID> out;
    EXPECT_EQ(_korva_vi::CQVIDRID_Query(18, &point, out, 0, 0), 1);
    return out.GetSize() > 0 ? out[0] : CQVDBID();
  }
  static CQVDBID TileKey(const dg::IndoorBuilding& b, const std::string& building,
                         const std::string& floor) {
    CQVDBID key = BlockKey(b);
    key.buildingId = CVString(building.c_str());
    key.floorId = CVString(floor.c_str());
    return key;
  }
  static CQVDBID DescKey(const std::string& building) {
    CQVDBID key;
    key.buildingId = CVString(building.c_str());
    return key;
  }

  std::vector<mds::JournalEntry> Route(const std::string& name) const {
    std::vector<mds::JournalEntry> out;
    for (const auto& e : m_server->journal()) {
      if (e.route == name) out.push_back(e);
    }
    return out;
  }
  void Hold(const std::string& route) {
    mds::Control hold;
    hold.hold = true;
    m_server->set_control(route, hold);
  }
  bool Requests(std::size_t n) {
    return m_server->wait_for(true, [n](const auto& j) { return j.requests.size() >= n; });
  }

  // Feeds `body` to `store` as data events of request `id`, `piece` bytes
  // at a time, calling `after` with the bytes fed so far.
  static void Feed(IDRTempStore& store, const std::string& body, std::size_t piece, unsigned id,
                   const std::function<void(std::size_t)>& after = {}) {
    vm::tag_MessageExtParam ext;
    ext.iReqID = static_cast<int>(id);
    for (std::size_t at = 0; at < body.size(); at += piece) {
      const std::size_t n = std::min(piece, body.size() - at);
      std::vector<char> copy(body.begin() + static_cast<std::ptrdiff_t>(at),
                             body.begin() + static_cast<std::ptrdiff_t>(at + n));
      store.Update(nullptr, vm::HTTP_EVT_DATA, copy.data(), static_cast<unsigned>(n), ext);
      if (after) after(at + n);
    }
  }
  static void Event(IDRTempStore& store, unsigned code, unsigned id) {
    vm::tag_MessageExtParam ext;
    ext.iReqID = static_cast<int>(id);
    store.Update(nullptr, code, nullptr, 0, ext);
  }

  // Pumps the main queue for a while so that late messages arrive.
  static void Settle() {
    korva::RunLoop::main()->runUntil([] { return false; }, std::chrono::milliseconds(300));
  }

  std::vector<dg::IndoorBuilding> m_world;
  IndoorMessages m_indoor;
  _korva_vi::CQVDEIDRCache m_cache;
};

}  // namespace indoor_test
