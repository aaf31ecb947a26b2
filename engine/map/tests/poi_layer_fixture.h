// The POI mark layer in the label world of label_world.h, as its tests use
// it: a label source standing in for the data engine, a recorder of render
// requests, a test extension layer, and a fixture that owns a layer created
// by its factory, an offscreen framebuffer and frames driven like the view's
// (the tick source stepped by hand).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

using _korva_vi::CQVDBEntiySet;
using _korva_vi::CVBundle;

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

}  // namespace _korva_framework::poi_test
