// What the tests of the controller's interface share: a recording facade
// registered under the facade's name, probe layers that implement each
// layer kind's interface and record what the controller asks of them, and
// the fixture that registers both before the controller's own components.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <vector>

#include "engine/map/GroundLayer.h"
#include "engine/map/PoiMarkLayer.h"
#include "engine/map/tests/map_view_support.h"
#include "engine/render/layer_interfaces.h"

namespace _korva_framework::map_test {

// One action the facade was sent (its pointers are only valid during the call).
struct Sent {
  int action;
  void* in;
  void** out;
};

// The facade as the registry hands it out. Every OnCommand is recorded; the
// handler of its action (if any) answers it, else `fallback` does.
class RecordingFacade final : public map_test_support::QuietDataEngine {
 public:
  using Handler = std::function<int(void* in, void** out)>;

  RecordingFacade() { live = this; }
  ~RecordingFacade() {
    if (live == this) live = nullptr;
  }

  VHRESULT QueryInterface(const CVString& iid, void** out) override {
    if (out == nullptr || !(iid == CVString(kDataEngineInterface))) return V_E_NOINTERFACE;
    AddRef();
    *out = static_cast<_korva_vi::IVMapDataengineInterface*>(this);
    return V_S_OK;
  }
  int AddRef() override { return ++m_count; }
  int Release() override {
    const int left = --m_count;
    if (left == 0) delete this;
    return left;
  }
  int Init(const CVString&, const CVString&, const CVString&, const CVString&, const CVString&,
           const CVString&, const CVString&, _korva_vi::_VSize, int, int, int, int, int) override {
    return 1;
  }
  // Main thread only in these tests (the probes load nothing).
  int OnCommand(int action, void* in, void** out) override {
    sent.push_back({action, in, out});
    const auto it = handlers.find(action);
    if (it != handlers.end()) return it->second(in, out);
    return any ? any(action, in, out) : fallback;
  }
  int CloseCache() override {
    ++closes;
    return 0;
  }
  int ResumeCache() override { return resumeAnswer; }

  // The actions sent, in order, which are then forgotten.
  std::vector<int> Take() {
    std::vector<int> actions;
    for (const Sent& s : sent) actions.push_back(s.action);
    sent.clear();
    return actions;
  }

  std::vector<Sent> sent;
  std::map<int, Handler> handlers;
  // Answers the actions without a handler of their own, when set.
  std::function<int(int action, void* in, void** out)> any;
  int fallback = 0;
  int closes = 0;
  int resumeAnswer = 0;
  inline static RecordingFacade* live = nullptr;

 private:
  int m_count = 0;
};

inline VHRESULT RecordingFacadeFactory(const CVString& iid, void** out) {
  auto* facade = new RecordingFacade;
  const VHRESULT result = facade->QueryInterface(iid, out);
  if (result != V_S_OK) delete facade;
  return result;
}

struct TouchEvent {
  int event, x, y;
  bool operator==(const TouchEvent&) const = default;
};

// A layer of kind `Base` that draws and loads nothing and records what it
// is asked. Its hit test answers `hit` (when set) with `answer` copied into
// the result.
template <typename Base>
class Probe : public CountedLayer<Base> {
 public:
  explicit Probe(const char* iface) : CountedLayer<Base>(iface) {}

  void Draw(const CMapStatus&, DRAW_TYPE) override {}
  // Data thread.
  int Req(const CMapStatus&) override {
    if (onReq) onReq();
    return 0;
  }
  void SetFocus(unsigned int, int, const CVBundle&) override {}
  int GetNearlyObjID(CVBundle* result, const _korva_vi::CVPoint& point, unsigned int) override {
    hitPoints.push_back(point);
    if (hit == 0) return 0;
    *result = answer;
    return hit;
  }
  void ClearLayer() override { ++clears; }
  void MouseEvent(int event, int x, int y) override { events.push_back({event, x, y}); }
  void SetStyleMode(EMAPSTYLEMODE mode) override {
    CBaseLayer::SetStyleMode(mode);
    styleModes.push_back(mode);
  }
  // Reload requested and not yet served (the probes never load).
  bool ReloadRequested() const { return this->m_loadState == CBaseLayer::kLoadRequested; }
  void ForgetReload() { this->m_loadState = 0; }

  int clears = 0;
  int hit = 0;
  CVBundle answer;
  std::vector<_korva_vi::CVPoint> hitPoints;
  std::vector<TouchEvent> events;
  std::vector<int> styleModes;
  // Set before the controller resumes (the data thread calls it).
  std::function<void()> onReq;
};

class MapProbe final : public Probe<IVBasemaplayerInterface> {
 public:
  using Probe::Probe;
  void SetDrawHouseHeightEnable(int enable) override { house = enable; }
  int GetDrawHouseHeightEnable() const override { return house; }
  void ShowSatelliteMap(int show, int withRoads) override {
    satellite.push_back({show, withRoads});
  }
  int DrawHouse(const CMapStatus&) override { return 0; }
  void AddExtLayer(CBaseLayer*) override {}
  void SetTrafficUGCLayer(CBaseLayer*) override {}
  int house = 1;
  std::vector<std::pair<int, int>> satellite;
};

class PoiProbe final : public Probe<IVBasemappoilayerInterface> {
 public:
  using Probe::Probe;
  void ShowSatelliteMap(int show, int value) override { satellite.push_back({show, value}); }
  std::vector<std::pair<int, int>> satellite;
};

using TrafficProbe = Probe<IVTrafficlayerInterface>;
using HeatProbe = Probe<IVHeatmaplayerInterface>;

class IndoorProbe final : public Probe<IVBasemapIndoorLayerInterface> {
 public:
  using Probe::Probe;
  bool SwitchBaseIndoorMapFloor(const CVString& building, const CVString& floor) override {
    switched.push_back({building, floor});
    return switchAnswer;
  }
  int GetFocusedBaseIndoorMapInfo(CVBundle& bundle) override {
    if (!focused) return 0;
    bundle.SetString(CVString("focusindoorid"), CVString("b1"));
    return 1;
  }
  bool IsBaseIndoorMapMode() override { return focused; }
  bool IsPointInFocusIDRBorder(const _korva_vi::_VDPoint& point) override { return point.x > 0; }
  bool focused = false;
  bool switchAnswer = true;
  std::vector<std::pair<CVString, CVString>> switched;
};

class IndoorPoiProbe final : public Probe<IVBasemapPoiIndoorLayerInterface> {
 public:
  using Probe::Probe;
  int GetNearlyObjIDPrecisely(CVBundle& result, const _korva_vi::_VDPoint& point,
                              unsigned int) override {
    precisePoints.push_back(point);
    if (preciseHit == 0) return 0;
    result = preciseAnswer;
    return preciseHit;
  }
  int preciseHit = 0;
  CVBundle preciseAnswer;
  std::vector<_korva_vi::_VDPoint> precisePoints;
};

class SdkHeatProbe final : public Probe<IVSDKHeatMapLayerInterface> {
 public:
  using Probe::Probe;
  void ClearCache() override { ++cacheClears; }
  int cacheClears = 0;
};

class SdkTileProbe final : public Probe<IVSDKTilelayerInterface> {
 public:
  using Probe::Probe;
  int InitSDKTileDataEngine(const CVBundle& bundle) override {
    const CVString* root = bundle.GetString(CVString("tmpdataroot"));
    initRoot = root != nullptr ? *root : CVString("(none)");
    return 5;
  }
  int UpdateSDKTilePara(const CVBundle&) override { return ++updates; }
  int CleanSDKTileDataCache() override { return ++cleans; }
  void SetSDKTileData(const CVBundle&) override { ++tiles; }
  CVString initRoot;
  int updates = 0;
  int cleans = 0;
  int tiles = 0;
};

class GroundProbe final : public Probe<IVGroundlayerInterface> {
 public:
  using Probe::Probe;
  int AddGroundData(const CVBundle&) override { return 10 + ++adds; }
  int UpdateGroundData(const CVBundle&) override { return 20 + ++updates; }
  int RemoveGroundData(const CVBundle&) override { return 30 + ++removes; }
  int adds = 0;
  int updates = 0;
  int removes = 0;
};

template <typename Layer, int N>
VHRESULT ProbeFactory(const CVString& iid, void** out) {
  auto* layer = new Layer(FindLayerTag(CVString(kTags[N]))->iface);
  const VHRESULT result = layer->QueryInterface(iid, out);
  if (result != V_S_OK) delete layer;
  return result;
}

// Registers the probes under every layer component's name (in kTags order)
// and the recording facade under the facade's name.
inline void RegisterProbes() {
  const auto reg = [](int n, VComFactory factory) {
    CVComServer::ComRegist(CVString(FindLayerTag(CVString(kTags[n]))->component), factory);
  };
  reg(0, &ProbeFactory<MapProbe, 0>);
  reg(1, &ProbeFactory<PoiProbe, 1>);
  reg(2, &ProbeFactory<TrafficProbe, 2>);
  reg(3, &ProbeFactory<HeatProbe, 3>);
  reg(4, &ProbeFactory<GroundProbe, 4>);
  reg(5, &ProbeFactory<IndoorProbe, 5>);
  reg(6, &ProbeFactory<IndoorPoiProbe, 6>);
  reg(7, &ProbeFactory<SdkHeatProbe, 7>);
  reg(8, &ProbeFactory<SdkTileProbe, 8>);
}

// The frame fixture with the probes and the recording facade in place of
// the shared test layers and counted facade.
class InterfaceTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    CVComServer::InitComServer();  // forgets the shared test components
    CVComServer::ComRegist(CVString(kDataEngineComponent), &RecordingFacadeFactory);
    RegisterProbes();
    CVComServer::ComRegist(CVString(kMapControlComponent), &IVMapbaseFactory::CreateInstance);
  }

  template <typename Layer>
  Layer* Add(const char* tag) {
    const LayerHandle handle =
        m_control->AddLayer(nullptr, UPDATA_TYPE_STATUS_CHANGE, 0, CVString(tag));
    return handle != 0 ? dynamic_cast<Layer*>(m_control->LayerOfId(handle)) : nullptr;
  }
  LayerHandle HandleOf(const CBaseLayer* layer) { return m_control->IdOfLayer(layer); }
  static RecordingFacade& Facade() { return *RecordingFacade::live; }
};

}  // namespace _korva_framework::map_test
