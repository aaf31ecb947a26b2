// What the map controller's tests share: real CBaseLayer subclasses
// registered under every layer component's name (each draws its published
// rectangle in its published colour), a counted data-engine facade of the
// tests' own under the facade's name, and the fixture that registers them.
#pragma once

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "engine/base/CVArray.h"
#include "engine/config/CQVDCUserdat.h"
#include "engine/map/LayerRegistry.h"
#include "engine/map/VMapControl.h"
#include "engine/map/tests/quiet_data_engine.h"
#include "engine/render/Style.h"
#include "engine/system/CVComServer.h"

namespace _korva_framework::map_test {

using _korva_vi::CVBundle;

inline int g_liveLayers = 0;

// What a test layer shows: a rectangle in GL window coordinates (origin
// bottom-left) and an RGBA colour word (red in the low byte).
struct Shape {
  int rect[4] = {0, 0, 0, 0};
  std::uint32_t colour = 0;
  bool filled = false;
};

struct RectData final : CBaseLayerData {
  void Release() override {}
  Shape shape;
};

// A layer component answering its own "_control" name with its CBaseLayer,
// counted, destroyed at count 0.
template <typename Base>
class CountedLayer : public Base {
 public:
  explicit CountedLayer(const char* iface) : m_iface(iface) {}

  VHRESULT QueryInterface(const CVString& iid, void** out) override {
    if (out == nullptr || !(iid == m_iface)) return V_E_NOINTERFACE;
    AddRef();
    *out = static_cast<CBaseLayer*>(this);
    return V_S_OK;
  }
  int AddRef() override { return ++m_count; }
  int Release() override {
    const int count = --m_count;
    if (count == 0) delete this;
    return count;
  }

 private:
  CVString m_iface;
  int m_count = 0;
};

class TestLayer final : public CountedLayer<CBaseLayer> {
 public:
  explicit TestLayer(const char* iface) : CountedLayer(iface) {
    ++g_liveLayers;
    for (RectData& set : m_sets) set.m_layer = this;
    m_dataControl.InitDataControl(&m_sets[0], &m_sets[1], &m_sets[2]);
  }
  ~TestLayer() override { --g_liveLayers; }

  // The rectangle and colour the next load publishes. Test thread.
  void Want(int x, int y, int width, int height, std::uint32_t colour) {
    std::lock_guard<std::mutex> hold(m_wantLock);
    m_want = Shape{{x, y, width, height}, colour, true};
  }

  // Data thread: on a load (requested, or a status change for layers that
  // follow it), fills the loading set and publishes it
  // through the data control (which asks the controller for a frame).
  int Req(const CMapStatus& status) override {
    reqThread = std::this_thread::get_id();
    ++reqs;
    if (onReq) onReq();
    if (alwaysNew.load() != 0) return 1;
    const int load = IsNeedLoad(status);
    if (load == 0 || load == kLoadSwapPending) return 0;
    m_loadState = 0;
    auto* loading = static_cast<RectData*>(m_dataControl.GetBufferData(DATA_CONTROL_LOADING));
    {
      std::lock_guard<std::mutex> hold(m_wantLock);
      loading->shape = m_want;
    }
    m_dataControl.SwapBuffers();
    ++loads;
    return 1;
  }

  // Main thread: the newest published rectangle, cleared to its colour.
  void Draw(const CMapStatus& status, DRAW_TYPE) override {
    ++draws;
    if (onDraw) onDraw();
    int wait = 0;
    const auto* shown = static_cast<RectData*>(m_dataControl.GetShowData(status, wait));
    if (shown == nullptr || !shown->shape.filled) return;
    const Shape& shape = shown->shape;
    const std::uint32_t c = shape.colour;
    GLint box[4];
    GLfloat clear[4];
    glGetIntegerv(GL_SCISSOR_BOX, box);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    glEnable(GL_SCISSOR_TEST);
    glScissor(shape.rect[0], shape.rect[1], shape.rect[2], shape.rect[3]);
    glClearColor((c & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, ((c >> 16) & 0xFF) / 255.0f,
                 ((c >> 24) & 0xFF) / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(box[0], box[1], box[2], box[3]);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    if (!scissor) glDisable(GL_SCISSOR_TEST);
  }
  int DrawAfter() override { return moreFrames.load(); }
  void SetFocus(unsigned int id, int focus, const CVBundle&) override {
    focusId = id;
    focusValue = focus;
  }
  int GetNearlyObjID(CVBundle*, const _korva_vi::CVPoint&, unsigned int) override { return 0; }
  void ClearLayer() override { ++clears; }

  EMAPSCENE Scene() const { return m_scene; }
  _korva_vi::IVMapDataengineInterface* Engine() const { return m_dataEngine; }

  int clears = 0;
  unsigned focusId = 0;
  int focusValue = 0;
  std::atomic<int> reqs{0};
  std::atomic<std::thread::id> reqThread{};  // the data thread, once it has asked
  std::atomic<int> loads{0};
  std::atomic<int> draws{0};
  std::atomic<int> alwaysNew{0};   // Req answers new data without loading
  std::atomic<int> moreFrames{0};  // DrawAfter's answer
  // Set while the layer is not in a controller's list yet.
  std::function<void()> onReq;
  std::function<void()> onDraw;

 private:
  RectData m_sets[3];
  std::mutex m_wantLock;
  Shape m_want;  // guarded by m_wantLock
};

// One factory per layer component, each answering its own "_control" name.
inline const char* const kTags[] = {
    "map", "mappoi", "its", "heatmap", "ground", "indoor", "poiindoormarklayer", "tile", "sdktile"};

template <int N>
VHRESULT LayerFactory(const CVString& iid, void** out) {
  const LayerTagInfo* info = FindLayerTag(CVString(kTags[N]));
  auto* layer = new TestLayer(info->iface);
  const VHRESULT result = layer->QueryInterface(iid, out);
  if (result != V_S_OK) delete layer;
  return result;
}

template <int... N>
void RegisterLayers(std::integer_sequence<int, N...>) {
  (CVComServer::ComRegist(CVString(FindLayerTag(CVString(kTags[N]))->component), &LayerFactory<N>),
   ...);
}

// The facade as the registry hands it out: a counted component that records
// what Init was given and answers `initResult`. Action 200 answers the
// user city records of `records`, or -1 (no offline manager) while it is null.
class CountedFacade final : public map_test_support::QuietDataEngine {
 public:
  VHRESULT QueryInterface(const CVString& iid, void** out) override {
    if (out == nullptr || !(iid == CVString(kDataEngineInterface))) return V_E_NOINTERFACE;
    AddRef();
    *out = static_cast<_korva_vi::IVMapDataengineInterface*>(this);
    return V_S_OK;
  }
  int AddRef() override { return ++count; }
  int Release() override {
    const int left = --count;
    if (left == 0) {
      ++destroyed;
      delete this;
    }
    return left;
  }
  int Init(const CVString&, const CVString& styleRoot, const CVString&, const CVString&,
           const CVString&, const CVString&, const CVString&, _korva_vi::_VSize, int screenType,
           int mapLimit, int, int, int) override {
    ++inits;
    lastStyleRoot = styleRoot;
    lastScreenType = screenType;
    lastMapLimit = mapLimit;
    return initResult;
  }
  int OnCommand(int action, void*, void** out) override {
    if (action != 200 || records == nullptr || out == nullptr) return -1;
    *out = records;
    return 1;
  }

  int count = 0;
  int inits = 0;
  CVString lastStyleRoot;
  int lastScreenType = 0;
  int lastMapLimit = 0;
  inline static int destroyed = 0;
  inline static int initResult = 1;
  inline static _korva_vi::CVArray<_korva_vi::CQVDCUserdatRecord>* records = nullptr;
};

inline VHRESULT FacadeFactory(const CVString& iid, void** out) {
  auto* facade = new CountedFacade;
  const VHRESULT result = facade->QueryInterface(iid, out);
  if (result != V_S_OK) delete facade;
  return result;
}

inline CountedFacade* Facade() {
  return static_cast<CountedFacade*>(CVMapControl::SharedDataEngine());
}

inline _korva_vi::CVStyle* Style() {
  return static_cast<_korva_vi::CVStyle*>(CVMapControl::SharedStyle());
}

// A component's count, observed without changing it.
inline int CountOf(IVInterface* component) {
  component->AddRef();
  return component->Release();
}

class MapControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, CVMapControl::LiveControlCount());
    CVComServer::InitComServer();
    // Before the controller's own registration of the real facade: the
    // registry keeps the first.
    CVComServer::ComRegist(CVString(kDataEngineComponent), &FacadeFactory);
    CountedFacade::initResult = 1;
    CountedFacade::records = nullptr;
    RegisterLayers(std::make_integer_sequence<int, 9>{});
    CVComServer::ComRegist(CVString(kMapControlComponent), &IVMapbaseFactory::CreateInstance);
  }
  void TearDown() override {
    EXPECT_EQ(nullptr, CVMapControl::SharedDataEngine());
    EXPECT_EQ(nullptr, CVMapControl::SharedStyle());
    EXPECT_EQ(0, g_liveLayers);
    CVComServer::UnitComServer();
  }
  static IVMapbaseInterface* Create() {
    void* out = nullptr;
    if (CVComServer::ComCreateInstance(CVString(kMapControlComponent),
                                       CVString(kMapControlInterface), &out) != V_S_OK) {
      return nullptr;
    }
    return static_cast<IVMapbaseInterface*>(out);
  }
};

}  // namespace _korva_framework::map_test
