// What the grid-tile layers (base map, heat map, traffic, indoor) share on
// top of their component plumbing: three data sets of type `Data` behind the
// data control, the tile pool, the answer to DrawAfter while newer data
// waits, and the steps of a load pass and a draw that read the same in
// each. A layer derives from GridTileLayer<Layer, Interface, Data>; `Data`
// derives from CBaseLayerData and has the view's missing keys in
// `m_missing`.
//
// Threads: the load helpers (LoadingSet, ListKeys, ReadShown) and the pool
// run on the data thread; DrawnSet and DrawAfter on the main thread;
// ReleaseSets where the data thread is held (ClearLayer).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "engine/base/CVMutex.h"
#include "engine/data/CQVDEQuery.h"
#include "engine/data/tagQuadrangle.h"
#include "engine/map/GridTilePool.h"
#include "engine/map/LayerComponent.h"
#include "engine/model/CQVDBEntiySet.h"
#include "engine/model/CQVDBID.h"
#include "engine/render/CBaseLayerData.h"

namespace _korva_framework {

template <class Layer, class Interface, class Data>
class GridTileLayer : public LayerComponent<Layer, Interface> {
 public:
  // 1 when the loader or a swap the last Draw could not make wants another
  // frame.
  int DrawAfter() override {
    const int loader = CBaseLayer::DrawAfter();
    return loader != 0 || m_swapWaiting != 0 ? 1 : 0;
  }
  void SetFocus(unsigned int, int, const CVBundle&) override {}
  int GetNearlyObjID(CVBundle*, const _korva_vi::CVPoint&, unsigned int) override { return 0; }
  using CBaseLayer::GetNearlyObjID;
  void SetQGL(_korva_vi::vi_map::CVQGL* gl) override {
    CBaseLayer::SetQGL(gl);
    for (Data& set : m_sets) set.SetQGL(gl);
  }

  // Tests read it: data thread, or with the data lock held.
  std::size_t PoolSize() const { return m_pool.Size(); }

  static int RoundLevel(float level) { return static_cast<int>(std::lround(level)); }
  // The status's view as the layers hand it to the data engine (tests ask
  // the same way).
  static _korva_vi::tagQuadrangle ViewOf(const CMapStatus& status) {
    _korva_vi::tagQuadrangle view;
    view.ptLB = status.cornerLB;
    view.ptLT = status.cornerLT;
    view.ptRT = status.cornerRT;
    view.ptRB = status.cornerRB;
    return view;
  }

 protected:
  explicit GridTileLayer(std::uint32_t poolLimit) : m_pool(poolLimit) {
    for (Data& set : m_sets) set.m_layer = this;
    this->m_dataControl.InitDataControl(&m_sets[0], &m_sets[1], &m_sets[2]);
  }

  static constexpr int kNoMaximum = std::numeric_limits<int>::max();

  // Data thread.
  Data* LoadingSet() {
    return static_cast<Data*>(this->m_dataControl.GetBufferData(DATA_CONTROL_LOADING));
  }
  // Empties `set` and has the data engine list the keys of `kind` covering
  // the status's view at its rounded level into its missing keys, with
  // downloads started when `request` is 1. Whether the engine listed them.
  bool ListKeys(Data& set, int kind, const CMapStatus& status, int request,
                CVBundle* options = nullptr) {
    set.Release();
    _korva_vi::tagQuadrangle view = ViewOf(status);
    const auto level = static_cast<std::uint16_t>(std::max(0, RoundLevel(status.level)));
    return this->m_dataEngine->GetIDSet(kind, level, &view, set.m_missing, request, options, 0,
                                        nullptr) != 0;
  }
  // Walks `keys` in order until `maximum` of them were answered by the data
  // engine (`kind`): an answered key leaves the list, and `build(entities)`
  // makes its tiles when the answer holds any; the others stay. The number
  // answered.
  template <class Build>
  int ServeKeys(int kind, _korva_vi::CVArray<_korva_vi::CQVDBID>& keys, int maximum,
                Build&& build) {
    int served = 0;
    int i = 0;
    while (i < keys.GetSize() && served < maximum) {
      _korva_vi::CQVDBID key = keys[i];
      _korva_vi::CQVDBEntiySet* entities = this->m_dataEngine->GetBacks(kind, &key, 1, nullptr);
      if (entities == nullptr) {
        ++i;
        continue;
      }
      keys.RemoveAt(i);
      ++served;
      if (entities->GetData().GetSize() > 0) build(entities);
    }
    return served;
  }
  // `read(shown)` with the shown set (null before the first swap) under the
  // buffer lock.
  template <class Read>
  bool ReadShown(Read&& read) {
    _korva_vi::CVMutexGuard hold(this->m_dataControl.GetBufferLock());
    return read(static_cast<const Data*>(this->m_dataControl.GetBufferData(DATA_CONTROL_SHOW)));
  }
  // Empties the three sets and drops a swap not made yet, under the buffer
  // lock.
  void ReleaseSets() {
    _korva_vi::CVMutexGuard hold(this->m_dataControl.GetBufferLock());
    for (Data& set : m_sets) set.Release();
    this->m_dataControl.CancelSwap();
  }

  // Main thread, first thing in Draw: the set to draw, or null when the
  // layer is hidden, `drawable` is false or nothing was published; notes
  // whether newer data waits for DrawAfter.
  const Data* DrawnSet(const CMapStatus& status, bool drawable = true) {
    m_swapWaiting = 0;
    if (!drawable || this->m_shown == 0) return nullptr;
    int wait = 0;
    const auto* shown = static_cast<const Data*>(this->m_dataControl.GetShowData(status, wait));
    m_swapWaiting = wait;
    return shown;
  }

  // Declared before the sets, so that the sets (which drop their counts on
  // the pool's tiles) go first.
  GridTilePool m_pool;
  Data m_sets[3];
  int m_swapWaiting = 0;  // main thread
};

}  // namespace _korva_framework
