// The POI mark layer in the label world: loads from a label source, fades on
// the stepped tick source, the hit test, extension layers and the quads of
// single labels read back from an offscreen framebuffer.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/fcrypt.h"
#include "engine/base/tick_source.h"
#include "engine/gfx/CMatrixStack.h"
#include "engine/gfx/tests/gl_test_support.h"
#include "engine/map/PoiMarkDataInternal.h"
#include "engine/map/PoiMarkLayer.h"
#include "engine/map/tests/label_world.h"
#include "engine/render/tests/style_fixture.h"
#include "engine/system/tests/manual_ticks.h"
#include "platform/gl/gl_context.h"

namespace _korva_framework::poi_test {
namespace {

using _korva_vi::CQVDBEntiySet;
using _korva_vi::CVBundle;

// The data engine as the layer sees it: GetLable answers the set a test
// gives it (null: no data) and counts the calls.
class LabelSource final : public _korva_vi::IVMapDataengineInterface {
 public:
  VHRESULT QueryInterface(const CVString&, void**) override { return V_E_NOINTERFACE; }
  int AddRef() override { return 1; }
  int Release() override { return 1; }
  int Init(const CVString&, const CVString&, const CVString&, const CVString&, const CVString&,
           const CVString&, const CVString&, _korva_vi::_VSize, int, int, int, int, int) override {
    return 1;
  }
  int GetIDSet(int, std::uint16_t, _korva_vi::tagQuadrangle*,
               _korva_vi::CVArray<_korva_vi::CQVDBID>&, int, CVBundle*, unsigned,
               _korva_vi::CVRect*) override {
    return 0;
  }
  int GetIDSet(int, std::uint16_t, _korva_vi::tagQuadrangle*, const CVString&,
               _korva_vi::CVArray<_korva_vi::CQVDBID>&, int) override {
    return 0;
  }
  int IsExisted(int, const _korva_vi::CVArray<_korva_vi::CQVDBID>&) override { return 0; }
  int GetIDThumb(int, std::uint16_t, _korva_vi::tagQuadrangle*,
                 _korva_vi::CVArray<_korva_vi::CQVDBID>&, int) override {
    return 0;
  }
  int GetIDTab(int, std::uint16_t, _korva_vi::tagQuadrangle*,
               const _korva_vi::CVArray<_korva_vi::CQVDBID>&,
               _korva_vi::CVArray<_korva_vi::CQVDBID>&, CVBundle*) override {
    return 0;
  }
  CQVDBEntiySet* GetBacks(int, _korva_vi::CQVDBID*, int, CVBundle*) override { return nullptr; }
  CQVDBEntiySet* GetLable(int type, std::uint16_t level, _korva_vi::tagQuadrangle*, int labelType,
                          CVBundle*) override {
    ++calls;
    lastType = type;
    lastLevel = level;
    lastLabelType = labelType;
    return set.get();
  }
  int OnCommand(int, void*, void**) override { return -1; }
  int DataRelease() override { return 0; }
  void ReleaseCacheData() override {}
  _korva_vi::IVQVDBaseInterface* GetIts() override { return nullptr; }
  _korva_vi::IVQVDBaseInterface* GetDom() override { return nullptr; }
  _korva_vi::IVQVDBaseInterface* GetMap() override { return nullptr; }
  int CloseCache() override { return 0; }
  int ResumeCache() override { return 0; }

  std::unique_ptr<CQVDBEntiySet> set;
  int calls = 0;
  int lastType = 0;
  int lastLevel = -1;
  int lastLabelType = -1;
};

// Records the render requests the layer posts.
class RequestLog final : public IVMapbaseInterface {
 public:
  VHRESULT QueryInterface(const CVString&, void**) override { return V_E_NOINTERFACE; }
  int AddRef() override { return 1; }
  int Release() override { return 1; }
  unsigned int Update(unsigned int message, unsigned int code, int) override {
    if (message == 39) codes.push_back(code);
    return 1;
  }
  int Count(unsigned code) const {
    return static_cast<int>(std::count(codes.begin(), codes.end(), code));
  }
  std::vector<unsigned> codes;
};

// A layer that shares the mask: it takes `rect` (screen pixels) when asked
// to calculate, and counts its calls.
class ExtensionLayer final : public TestLayer, public IVPoiMarkExtension {
 public:
  int CaluateMask(CMapStatus&, tagLableMask& mask, int force) override {
    ++calculations;
    lastForce = force;
    mask.SetMask(CVRect(rect.left + poi_detail::kMargin, rect.top + poi_detail::kMargin,
                        rect.right + poi_detail::kMargin, rect.bottom + poi_detail::kMargin),
                 1);
    return 1;
  }
  void SubmitMask() override { ++submits; }
  int IsNeedLoadPrejudge(const CMapStatus&) const override { return wants; }

  CVRect rect;
  int calculations = 0;
  int submits = 0;
  int lastForce = -1;
  int wants = 0;
};

struct LayerDeleter {
  void operator()(CPoiMarkLayer* layer) const {
    if (layer != nullptr) {
      EXPECT_EQ(0, layer->Release());
    }
  }
};

class PoiLayerTest : public _korva_vi::StyleDirTest {
 protected:
  void SetUp() override {
    StyleDirTest::SetUp();
    std::string error;
    ASSERT_TRUE(m_world.Open(m_root, gfx_test::SharedContext(), &error)) << error;
    m_framebuffer = korva::OffscreenFramebuffer::Create(kW, kH, &error);
    ASSERT_NE(nullptr, m_framebuffer) << error;
    m_framebuffer->Bind();
    _korva_vi::VSetTickSource(korva_test::SteppedTicks::Get());
    m_savedPositions = _korva_vi::ROAD_LAB_POS_OPEN.load();
    _korva_vi::ROAD_LAB_POS_OPEN = 1;
    void* out = nullptr;
    ASSERT_EQ(V_S_OK, IVBasemappoiFactory::CreateInstance(CVString(kPoiLayerInterface), &out));
    m_layer.reset(static_cast<CPoiMarkLayer*>(static_cast<CBaseLayer*>(out)));
    m_layer->AttachSytleMan(&m_world.m_style);
    m_layer->SetQGL(&m_world.m_gl);
    m_layer->SetDataEngine(&m_source);
    m_layer->SetMapControl(&m_requests);
    m_layer->SetDataUpdataType(UPDATA_TYPE_STATUS_SETTLE, 0);
    m_layer->m_clickable = 1;
    m_world.m_gl.SetBackgroundColor({0, 0, 0, 1});
    m_world.m_gl.VQGLSetRender([](void* self) {
      auto* test = static_cast<PoiLayerTest*>(self);
      test->m_layer->DrawBefore();
      if (test->m_drawOne) {
        test->m_drawOne();
      } else {
        test->m_layer->Draw(test->m_status, DRAW_TYPE_NORMAL);
      }
      return test->m_layer->DrawAfter();
    });
    Camera(18.0f);
  }
  void TearDown() override {
    m_layer.reset();
    CPOIData::m_LoaderMask.RemoveAllLabels();
    _korva_vi::ROAD_LAB_POS_OPEN = m_savedPositions;
    _korva_vi::VSetTickSource(nullptr);
    m_framebuffer.reset();
    StyleDirTest::TearDown();
  }

  static korva_test::SteppedTicks& Ticks() { return *korva_test::SteppedTicks::Get(); }

  void Camera(float level, double cx = kCX, double cy = kCY) {
    ASSERT_TRUE(m_world.Camera(m_status, level, 0.0f, 1.0f, cx, cy));
  }
  // A reload as the controller requests it.
  int Load(std::unique_ptr<CQVDBEntiySet> set) {
    m_source.set = std::move(set);
    m_layer->m_loadState = CBaseLayer::kLoadRequested;
    return m_layer->Req(m_status);
  }
  // One frame; 1 when the layer wants another.
  int Frame() { return m_world.m_gl.RenderThread(this); }
  // Frames until no texture is missing (the loader renders off this thread).
  void Settle() {
    for (int i = 0; i < 400 && Frame() != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Frames with the fades finished: textures ready, then time past 100 ms.
  void SettleAndFade() {
    Settle();
    Ticks().Advance(150);
    Frame();
  }

  std::vector<std::uint8_t> m_pixels;
  void Read() { m_pixels = m_framebuffer->ReadPixels(); }
  std::uint32_t Pixel(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * kW + x) * 4;
    return m_pixels[i] | (m_pixels[i + 1] << 8) | (m_pixels[i + 2] << 16) |
           (static_cast<std::uint32_t>(m_pixels[i + 3]) << 24);
  }
  static bool Red(std::uint32_t c) {
    return (c & 0xFF) > 200 && ((c >> 8) & 0xFF) < 60 && ((c >> 16) & 0xFF) < 60;
  }
  static bool Black(std::uint32_t c) { return (c & 0xFFFFFF) == 0; }
  // Pixels in the rectangle (right, bottom exclusive) that satisfy `test`.
  int Count(int l, int t, int r, int b, const std::function<bool(std::uint32_t)>& test) const {
    int n = 0;
    for (int y = std::max(t, 0); y < std::min(b, kH); ++y) {
      for (int x = std::max(l, 0); x < std::min(r, kW); ++x) n += test(Pixel(x, y)) ? 1 : 0;
    }
    return n;
  }
  // The bounding box of the pixels that satisfy `test`.
  CVRect Box(const std::function<bool(std::uint32_t)>& test) const {
    int l = kW, t = kH, r = -1, b = -1;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        if (!test(Pixel(x, y))) continue;
        l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
      }
    }
    return r < 0 ? CVRect() : CVRect(l, t, r + 1, b + 1);
  }
  void Save(const std::string& name) {
    const std::filesystem::path dir = KORVA_MAP_ARTIFACT_DIR;
    std::filesystem::create_directories(dir);
    std::string error;
    EXPECT_TRUE(m_framebuffer->SavePng((dir / (name + ".png")).string(), &error)) << error;
  }
  const sPOIMark* Shown(const CVString& key) {
    const auto& pois = m_layer->Buffer(DATA_CONTROL_SHOW).ShownPOIs();
    const auto it = pois.find(key);
    return it == pois.end() ? nullptr : it->second.get();
  }
  static CVString Key(const _korva_vi::CQVDBGeoMPointLable& poi) {
    return poi_detail::PoiKey(poi.x, poi.y, 0, poi.name);
  }

  LabelWorld m_world;
  std::unique_ptr<korva::OffscreenFramebuffer> m_framebuffer;
  LabelSource m_source;
  RequestLog m_requests;
  std::unique_ptr<CPoiMarkLayer, LayerDeleter> m_layer;
  CMapStatus m_status;
  std::function<void()> m_drawOne;
  int m_savedPositions = 1;
};

// ---------------------------------------------------------------- settings

TEST(PoiLayerStyle, StyleIndexForEveryModeWithAndWithoutSatellite) {
  struct Case {
    int mode, normal, satellite;
  };
  const Case cases[] = {{1, 0, 5},   {2, 0, 5},   {3, 0, 5},    {4, 7, 9},   {5, 10, 12},
                        {6, 14, 15}, {9, 19, 19}, {11, 21, 21}, {7, -1, -1}, {0, -1, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.normal, CPoiMarkLayer::StyleIndexFor(c.mode, false)) << c.mode;
    EXPECT_EQ(c.satellite, CPoiMarkLayer::StyleIndexFor(c.mode, true)) << c.mode;
  }
  CPoiMarkLayer layer;
  layer.SetStyleMode(4);
  EXPECT_EQ(7, layer.PoiStyleIndex());
  layer.ShowSatelliteMap(1, 0);
  EXPECT_EQ(9, layer.PoiStyleIndex());
  layer.SetStyleMode(8);  // unknown: the index stays
  EXPECT_EQ(9, layer.PoiStyleIndex());
  layer.ShowSatelliteMap(0, 0);
  EXPECT_EQ(8, layer.GetStyleMode());
  EXPECT_EQ(9, layer.PoiStyleIndex());
  layer.SetStyleMode(6);
  EXPECT_EQ(14, layer.PoiStyleIndex());
}

TEST(PoiLayerStyle, FactoryAnswersOnlyItsInterface) {
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(V_E_NOINTERFACE, IVBasemappoiFactory::CreateInstance(CVString("other"), &out));
  EXPECT_EQ(nullptr, out);
  ASSERT_EQ(V_S_OK, IVBasemappoiFactory::CreateInstance(CVString(kPoiLayerInterface), &out));
  auto* layer = static_cast<CBaseLayer*>(out);
  void* again = nullptr;
  EXPECT_EQ(V_S_OK, layer->QueryInterface(CVString(kPoiLayerInterface), &again));
  EXPECT_EQ(out, again);
  EXPECT_EQ(1, layer->Release());
  EXPECT_EQ(0, layer->Release());
}

// ---------------------------------------------------------------- fades

TEST(PoiLayerFade, CurvesAsSteppedFrames) {
  PoiFadeMap fades;
  const CVString key("k");
  float alpha = 0.0f;
  EXPECT_EQ(0, RunAlphaAnimation(fades, CVString(), alpha, true, 0));
  EXPECT_TRUE(fades.empty());
  // Fade-in: starts where the label is, rises as 0.5 (t / 100)^2, then 1.0.
  const std::uint32_t start = 0xFFFFFFF0u;  // the tick wraps during the fade
  EXPECT_EQ(1, RunAlphaAnimation(fades, key, alpha, true, start));
  EXPECT_EQ(0.0f, alpha);
  EXPECT_EQ(1, RunAlphaAnimation(fades, key, alpha, true, start + 50));
  EXPECT_FLOAT_EQ(0.125f, alpha);
  EXPECT_EQ(1, RunAlphaAnimation(fades, key, alpha, true, start + 100));
  EXPECT_FLOAT_EQ(0.5f, alpha);
  EXPECT_EQ(0, RunAlphaAnimation(fades, key, alpha, true, start + 101));
  EXPECT_EQ(1.0f, alpha);
  EXPECT_EQ(0, RunAlphaAnimation(fades, key, alpha, true, start + 102));
  EXPECT_EQ(1.0f, alpha);
  // Fade-out: 1 - 0.5 f(t), then 0.
  PoiFadeMap out;
  alpha = 1.0f;
  EXPECT_EQ(1, RunAlphaAnimation(out, key, alpha, false, 1000));
  EXPECT_EQ(1.0f, alpha);
  EXPECT_EQ(1, RunAlphaAnimation(out, key, alpha, false, 1050));
  EXPECT_NEAR(1.0f - 0.5f * 0.875f, alpha, 1e-5);
  EXPECT_EQ(1, RunAlphaAnimation(out, key, alpha, false, 1100));
  EXPECT_NEAR(0.5f, alpha, 1e-5);
  EXPECT_EQ(0, RunAlphaAnimation(out, key, alpha, false, 1101));
  EXPECT_EQ(0.0f, alpha);
  // An entry already faint ends at once.
  PoiFadeMap faint;
  alpha = 0.2f;
  RunAlphaAnimation(faint, key, alpha, false, 0);
  EXPECT_EQ(0, RunAlphaAnimation(faint, key, alpha, false, 1));
  EXPECT_EQ(0.0f, alpha);
}

TEST_F(PoiLayerTest, NewLabelsFadeInVanishedFadeOutAndFramesOnlyWhileFading) {
  const auto a = Poi(-100, 0, P::kIconOnly, 5, "a");
  const auto b = Poi(100, 0, P::kIconOnly, 5, "b");
  ASSERT_EQ(1, Load(Entities({a, b})));
  EXPECT_EQ(1, m_source.calls);
  EXPECT_EQ(1, m_source.lastType);
  EXPECT_EQ(18, m_source.lastLevel);
  EXPECT_EQ(0, m_source.lastLabelType);
  Settle();
  m_requests.codes.clear();
  Frame();  // textures ready: the fades start now
  const sPOIMark* ma = Shown(Key(a));
  ASSERT_NE(nullptr, ma);
  EXPECT_EQ(0.0f, ma->Alpha());
  std::vector<float> seen;
  for (int step = 0; step < 4; ++step) {
    Ticks().Advance(40);
    Frame();
    seen.push_back(ma->Alpha());
  }
  EXPECT_FLOAT_EQ(0.08f, seen[0]);
  EXPECT_FLOAT_EQ(0.32f, seen[1]);
  EXPECT_EQ(1.0f, seen[2]);  // 120 ms
  EXPECT_EQ(1.0f, seen[3]);
  EXPECT_EQ(3, m_requests.Count(102));  // the start and the two running frames
  m_requests.codes.clear();
  Frame();
  EXPECT_EQ(0, m_requests.Count(102));

  // `a` stays with its fade state; `b` fades out and is not drawn afterwards.
  ASSERT_EQ(1, Load(Entities({a})));
  Frame();
  ma = Shown(Key(a));
  ASSERT_NE(nullptr, ma);
  EXPECT_EQ(1.0f, ma->Alpha());
  const auto& fading = m_layer->Buffer(DATA_CONTROL_SHOW).FadingPOIs();
  ASSERT_EQ(1u, fading.count(Key(b)));
  const sPOIMark* mb = fading.at(Key(b)).get();
  EXPECT_EQ(1.0f, mb->Alpha());
  Read();
  EXPECT_GT(Count(kW / 2 + 90, 290, kW / 2 + 110, 310, Red), 300);
  Ticks().Advance(60);
  Frame();
  EXPECT_GT(mb->Alpha(), 0.5f);
  EXPECT_LT(mb->Alpha(), 1.0f);
  Ticks().Advance(60);
  m_requests.codes.clear();
  Frame();
  EXPECT_EQ(0.0f, mb->Alpha());
  EXPECT_EQ(0, m_requests.Count(102));
  Read();
  EXPECT_EQ(0, Count(kW / 2 + 90, 290, kW / 2 + 110, 310, Red));
  EXPECT_GT(Count(kW / 2 - 110, 290, kW / 2 - 90, 310, Red), 300);
  EXPECT_EQ(1u, m_layer->FadeMap(true, true).size());
  EXPECT_EQ(1u, m_layer->FadeMap(true, false).size());
}

TEST_F(PoiLayerTest, ZoomingOutHidesEverythingZoomingInHidesOnlyLineLabels) {
  const auto poi = Poi(0, 0, P::kIconOnly, 5, "p");
  const auto road = Road({{-300, -100}, {0, -100}, {300, -100}}, CVString("Main"), 1, {1});
  ASSERT_EQ(1, Load(Entities({poi}, {road})));
  ASSERT_EQ(1u, m_layer->Buffer(DATA_CONTROL_LOADING).ShownArcs().size() +
                    m_layer->Buffer(DATA_CONTROL_READY).ShownArcs().size());
  SettleAndFade();
  Read();
  Save("poi_layer_zoom_base");
  const int roadPixels = Count(0, 380, kW, 420, [](std::uint32_t c) { return !Black(c); });
  EXPECT_GT(roadPixels, 50);
  EXPECT_GT(Count(390, 290, 410, 310, Red), 300);

  // The camera moves without a load: the buffer stays at level 18.
  m_status.level = 16.5f;
  Frame();
  Read();
  EXPECT_EQ(0, Count(0, 0, kW, kH, [](std::uint32_t c) { return !Black(c); }));
  m_status.level = 19.5f;
  Frame();
  Read();
  EXPECT_GT(Count(390, 290, 410, 310, Red), 300);
  EXPECT_EQ(0, Count(0, 320, kW, kH, [](std::uint32_t c) { return !Black(c); }));
}

// ---------------------------------------------------------------- loads

TEST_F(PoiLayerTest, LoadsOnlyOnRequestOrSettleAndExtensionsGoFirst) {
  const auto poi = Poi(0, 0, P::kPoi, 5, "Cafe");
  ExtensionLayer ext;
  ext.rect = CVRect(390, 290, 410, 310);
  PoiMarkExtElement element;
  element.calculate = [&ext](CMapStatus& s, tagLableMask& m, int f) {
    return ext.CaluateMask(s, m, f);
  };
  element.submit = [&ext] { ext.SubmitMask(); };
  element.layer = &ext;
  m_layer->AddPoiMarkExtLayer(element);
  ASSERT_EQ(1u, m_layer->ExtensionCount());

  ASSERT_EQ(1, Load(Entities({poi})));
  EXPECT_EQ(1, ext.calculations);
  EXPECT_EQ(1, ext.lastForce);
  EXPECT_EQ(1, ext.submits);
  // The extension's cells came first: the POI at the same place is refused.
  EXPECT_TRUE(m_layer->Buffer(DATA_CONTROL_READY).ShownPOIs().empty());

  // Nothing due: no load, no calculation, the submit all the same.
  m_source.set = Entities({poi});
  EXPECT_EQ(1, m_layer->Req(m_status));  // the swap is still pending
  Frame();
  EXPECT_EQ(0, m_layer->Req(m_status));
  EXPECT_EQ(1, m_source.calls);
  EXPECT_EQ(1, ext.calculations);
  EXPECT_EQ(3, ext.submits);
  // An extension that wants a load makes one without the controller.
  ext.wants = 1;
  ext.rect = CVRect(0, 0, 10, 10);
  EXPECT_EQ(1, m_layer->Req(m_status));
  EXPECT_EQ(2, m_source.calls);
  EXPECT_EQ(1u, m_layer->Buffer(DATA_CONTROL_READY).ShownPOIs().size());
  EXPECT_EQ(4, ext.submits);

  m_layer->RemovePoiMarkExtLayer(&ext);
  EXPECT_EQ(0u, m_layer->ExtensionCount());
}

TEST_F(PoiLayerTest, NoDataKeepsTheLabelsAndClearLayerReloadsWithoutSeeding) {
  const auto poi = Poi(0, 0, P::kIconOnly, 5, "p");
  ASSERT_EQ(1, Load(Entities({poi})));
  SettleAndFade();
  // The engine has nothing: the load still counts, the labels stay.
  EXPECT_EQ(1, Load(nullptr));
  Frame();
  ASSERT_NE(nullptr, Shown(Key(poi)));
  m_layer->ClearLayer();
  EXPECT_EQ(CBaseLayer::kLoadRequested, m_layer->m_loadState);
  EXPECT_EQ(1, m_layer->Buffer(DATA_CONTROL_SHOW).IsCleared());
  EXPECT_TRUE(m_layer->FadeMap(true, true).empty());
  // Still drawn until the reload replaces it; the reload starts it afresh.
  m_source.set = Entities({poi});
  EXPECT_EQ(1, m_layer->Req(m_status));
  Frame();
  const sPOIMark* mark = Shown(Key(poi));
  ASSERT_NE(nullptr, mark);
  EXPECT_EQ(0.0f, mark->Alpha());
}

// ---------------------------------------------------------------- hit test

TEST_F(PoiLayerTest, HitTestAnswersTheFirstPoiInMapOrder) {
  auto a = Poi(0, 0, P::kIconOnly, 5, "a");
  auto b = Poi(5, 0, P::kIconOnly, 5, "b");  // overlaps a
  auto c = Poi(-200, 0, P::kIconOnly, 5, "c");
  c.uidHigh = 0;
  c.uidLow = 0;
  auto d = Poi(200, 0, P::kIconOnly, 5, "d");
  d.flag = 0;  // not clickable
  ASSERT_EQ(1, Load(Entities({a, b, c, d})));
  SettleAndFade();
  const auto& shown = m_layer->Buffer(DATA_CONTROL_SHOW).ShownPOIs();
  ASSERT_EQ(1u, shown.count(Key(a)));
  const bool both = shown.count(Key(b)) != 0;

  CVBundle result;
  ASSERT_EQ(1, m_layer->GetNearlyObjID(&result, _korva_vi::CVPoint(a.x + 3, a.y), 42));
  _korva_vi::CVBundleArray* items = result.GetBundleArray(CVString("dataset"));
  ASSERT_NE(nullptr, items);
  ASSERT_EQ(1, items->GetSize());
  CVBundle& item = (*items)[0];
  EXPECT_EQ(17, item.GetInt(CVString("ty")));
  EXPECT_EQ(42, item.GetInt(CVString("dis")));
  // The first of the overlapping pair in key order answers.
  const CVString first = both ? std::min(Key(a), Key(b)) : Key(a);
  const sPOIMark& expected = *shown.at(first);
  EXPECT_TRUE(*item.GetString(CVString("tx")) == expected.text);
  char uid[31] = {};
  ASSERT_GT(_korva_vi::FcryptUidCodec_encode(uid, 31, expected.uidHigh, expected.uidLow), 0);
  EXPECT_TRUE(*item.GetString(CVString("ud")) == CVString(uid));
  ASSERT_NE(nullptr, item.GetString(CVString("geo")));
  EXPECT_FALSE(item.GetString(CVString("geo"))->IsEmpty());

  ASSERT_EQ(1, m_layer->GetNearlyObjID(&result, _korva_vi::CVPoint(c.x, c.y), 0));
  EXPECT_TRUE(
      result.GetBundleArray(CVString("dataset"))->GetAt(0).GetString(CVString("ud"))->IsEmpty());
  EXPECT_EQ(0, m_layer->GetNearlyObjID(&result, _korva_vi::CVPoint(d.x, d.y), 0));
  EXPECT_EQ(0, m_layer->GetNearlyObjID(&result, _korva_vi::CVPoint(a.x, a.y + 100), 0));
  m_layer->m_clickable = 0;
  EXPECT_EQ(0, m_layer->GetNearlyObjID(&result, _korva_vi::CVPoint(a.x, a.y), 0));
  m_layer->m_clickable = 1;
  m_layer->Show(0);
  EXPECT_EQ(0, m_layer->GetNearlyObjID(&result, _korva_vi::CVPoint(a.x, a.y), 0));
}

TEST_F(PoiLayerTest, ScreenRectsFollowThePosition) {
  auto poi = Poi(0, 0, P::kPoi, 5, "Cafe", 1);
  ASSERT_EQ(1, Load(Entities({poi})));
  SettleAndFade();
  const sPOIMark* mark = Shown(Key(poi));
  ASSERT_NE(nullptr, mark);
  sPOIMark copy(*mark);
  PoiScreenRect icon, text;
  struct Case {
    int position;
    float dx, dy;  // where the text's centre lies from the point
  };
  const Case cases[] = {{0, 0, 10}, {1, 10, 0}, {2, 0, -10}, {3, -10, 0}, {4, 0, 0}};
  for (const Case& c : cases) {
    copy.position = c.position;
    ASSERT_TRUE(m_layer->GetPOIScreenRect(copy, icon, text)) << c.position;
    ASSERT_TRUE(icon.valid && text.valid);
    EXPECT_FLOAT_EQ(400 + c.dx, (text.left + text.right) / 2) << c.position;
    EXPECT_FLOAT_EQ(300 + c.dy, (text.top + text.bottom) / 2) << c.position;
    EXPECT_FLOAT_EQ(400 - 10 - copy.iconMargin, icon.left);
  }
  copy.position = 5;
  EXPECT_FALSE(m_layer->GetPOIScreenRect(copy, icon, text));
}

// ---------------------------------------------------------------- pixels

class PoiDrawTest : public PoiLayerTest {
 protected:
  // A mark of `style` at screen offset (dx, dy) from the centre with its
  // textures registered as a load would.
  sPOIMark Mark(std::uint32_t style, int dx, int dy, const char* text, int position) {
    sPOIMark mark;
    mark.styleId = static_cast<int>(style);
    mark.level = 18;
    mark.x = static_cast<int>(kCX) + dx;
    mark.y = static_cast<int>(kCY) - dy;
    mark.text = CVString(text);
    mark.position = position;
    mark.SetAlpha(1.0f);
    auto* icon = static_cast<_korva_vi::tagMapDisIconStyle*>(
        m_world.m_style.GetResParam(style, 18, _korva_vi::MAPDISSTYLE_POINT,
                                    _korva_vi::MAPSTYLE_NORMAL, _korva_vi::MAPSCENE_NORMAL));
    auto* font = static_cast<_korva_vi::tagMapDisFontStyle*>(
        m_world.m_style.GetResParam(style, 18, _korva_vi::MAPDISSTYLE_TEXT,
                                    _korva_vi::MAPSTYLE_NORMAL, _korva_vi::MAPSCENE_NORMAL));
    if (icon != nullptr && icon->kind == _korva_vi::MAPDISSTYLE_POINT) {
      mark.iconKey = icon->GetKey();
      EXPECT_NE(nullptr, m_layer->AddTextrueToGroup(mark.iconKey, icon, nullptr,
                                                    _korva_vi::MAPSCENE_NORMAL));
    }
    if (font != nullptr && font->kind == _korva_vi::MAPDISSTYLE_TEXT && !mark.text.IsEmpty()) {
      mark.textKey = font->GetKey(mark.text.GetBuffer());
      EXPECT_NE(nullptr, m_layer->AddTextrueToGroup(mark.textKey, font, mark.text.GetBuffer(),
                                                    _korva_vi::MAPSCENE_NORMAL));
    }
    return mark;
  }
  void DrawMarks(std::vector<sPOIMark*> marks) {
    m_drawOne = [this, marks] {
      _korva_vi::vi_map::CMatrixStack* stack = m_world.m_gl.m_pMatrixStack.get();
      stack->qglPushMatrix();
      for (sPOIMark* mark : marks) m_layer->DrawPOI(*mark, m_status);
      stack->qglPopMatrix();
    };
    Settle();
    Frame();
    Read();
  }
  static bool Dark(std::uint32_t c) {
    return (c & 0xFF) < 80 && ((c >> 8) & 0xFF) < 80 && ((c >> 16) & 0xFF) < 80;
  }
  static bool Text(std::uint32_t c) { return !Red(c) && !Black(c); }
};

TEST_F(PoiDrawTest, IconAtItsPointAndTextAtItsSide) {
  struct Case {
    int position;
    int dx, dy;  // where the text lies from the icon, in signs
  };
  const Case cases[] = {{0, 0, 1}, {1, 1, 0}, {2, 0, -1}, {3, -1, 0}};
  for (const Case& c : cases) {
    sPOIMark mark = Mark(P::kPoi, 0, 0, "Cafe", c.position);
    ASSERT_FALSE(mark.iconKey.IsEmpty());
    DrawMarks({&mark});
    Save("poi_position_" + std::to_string(c.position));
    const CVRect icon = Box(Red);
    EXPECT_NEAR(390, icon.left, 1) << c.position;
    EXPECT_NEAR(290, icon.top, 1) << c.position;
    EXPECT_NEAR(410, icon.right, 1) << c.position;
    EXPECT_NEAR(310, icon.bottom, 1) << c.position;
    const CVRect text = Box(Text);
    ASSERT_LT(text.left, text.right) << c.position;
    if (c.dx > 0) {
      EXPECT_GE(text.left, 409) << c.position;
    }
    if (c.dx < 0) {
      EXPECT_LE(text.right, 391) << c.position;
    }
    if (c.dy > 0) {
      EXPECT_GE(text.top, 309) << c.position;
    }
    if (c.dy < 0) {
      EXPECT_LE(text.bottom, 291) << c.position;
    }
  }
}

TEST_F(PoiDrawTest, CentrePutsTextOverTheIconAndIconPositionDropsIt) {
  sPOIMark over = Mark(P::kPoi, -150, 0, "Cafe", POI_POS_CENTER);
  sPOIMark alone = Mark(P::kPoi, 150, 0, "Cafe", POI_POS_ICON);
  DrawMarks({&over, &alone});
  Save("poi_position_4_and_5");
  // Text pixels inside the left icon, none around the right one.
  EXPECT_GT(Count(240, 290, 260, 310, [](std::uint32_t c) { return !Red(c); }), 10);
  EXPECT_EQ(400, Count(540, 290, 560, 310, Red));
  EXPECT_EQ(0, Count(500, 250, 600, 350, Text));
}

TEST_F(PoiDrawTest, IconScalesOutsideTheRangeDrawAtOne) {
  struct Case {
    float scale;
    int side;
  };
  const Case cases[] = {{0.0f, 20}, {12.0f, 20}, {2.0f, 40}, {-0.00001f, 20}};
  for (const Case& c : cases) {
    sPOIMark mark = Mark(P::kIconOnly, 0, 0, "", 0);
    mark.iconScale = c.scale;
    DrawMarks({&mark});
    const CVRect icon = Box(Red);
    EXPECT_NEAR(c.side, icon.Width(), 1) << c.scale;
    EXPECT_NEAR(c.side, icon.Height(), 1) << c.scale;
  }
}

TEST_F(PoiDrawTest, AlphaTintsTheQuads) {
  sPOIMark mark = Mark(P::kIconOnly, 0, 0, "", 0);
  mark.SetAlpha(0.5f);
  DrawMarks({&mark});
  const std::uint32_t c = Pixel(400, 300);
  EXPECT_NEAR(128, static_cast<int>(c & 0xFF), 3);
  mark.SetAlpha(0.0005f);
  DrawMarks({&mark});
  EXPECT_LT(static_cast<int>(Pixel(400, 300) & 0xFF), 3);
}

}  // namespace
}  // namespace _korva_framework::poi_test
