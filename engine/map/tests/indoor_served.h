// A served indoor world for the indoor layers' tests: the map-data server
// serves the datagen block world and an indoor world of the test's
// buildings (one indoor block at level 19 around kWorldX, kWorldY), with
// the test's indoor style scene and resource pack in the indoor data folder.
// The controller is made as the map view makes it and stays paused: the
// test thread runs the layers' passes under the controller's data lock and
// draws frames on Mesa with the stepped clock, then reads the pixels back.
#pragma once

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/config/data_url_settings.h"
#include "engine/map/tests/map_view_support.h"
#include "engine/system/http/CVHttpClient.h"
#include "engine/system/http/CVSocketMan.h"
#include "tools/datagen/block_world.h"
#include "tools/datagen/config_files.h"
#include "tools/datagen/indoor_grid.h"
#include "tools/datagen/indoor_world.h"
#include "tools/map-data-server/map_data_server.h"
#include "tools/map-demo/served_map.h"

namespace _korva_framework::indoor_test {

namespace fs = std::filesystem;
namespace dg = korva::datagen;
namespace mds = korva::map_data_server;
using map_test::TestView;

inline constexpr int kLevel = 19;
// A point of the world where the indoor block lies.
inline constexpr std::int64_t kWorldX = 12958000;
inline constexpr std::int64_t kWorldY = 4825000;

inline std::string Narrow(const CVString& s) {
  std::string out;
  for (int i = 0; i < s.GetLength(); ++i) out.push_back(static_cast<char>(s.GetBuffer()[i]));
  return out;
}

inline std::string Narrow(const CVString* s) { return s != nullptr ? Narrow(*s) : "(missing)"; }

class IndoorServedTest : public ::testing::Test {
 protected:
  // The test's buildings (m_block and m_side are known by then), its indoor
  // style scene and the indoor resource pack.
  virtual std::vector<dg::IndoorBuilding> Buildings() const = 0;
  virtual dg::StyleFile IndoorStyle() const = 0;
  virtual dg::Bytes IndoorPack() const { return dg::map_style_pack(); }

  void SetUp() override {
    ASSERT_EQ(0, CVMapControl::LiveControlCount());
    const char* home = std::getenv("KORVA_HOME");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_root = fs::path(home != nullptr ? home : "/tmp") /
             (std::string("indoor_") + info->test_suite_name() + "_" + info->name());
    fs::remove_all(m_root);
    fs::create_directories(m_root / "style");
    CVComServer::InitComServer();
    CVComServer::ComRegist(CVString(kMapControlComponent), &IVMapbaseFactory::CreateInstance);
    ASSERT_EQ(1, _korva_vi::vi_map::CVMsg::GlobalInit());
    _korva_vi::VSetTickSource(korva_test::SteppedTicks::Get());

    std::string error;
    ASSERT_TRUE(dg::write_world((m_root / "world").string(), dg::block_world::World(), &error))
        << error;
    m_block = *dg::indoor_key_at(kLevel, kWorldX, kWorldY);
    m_side = m_block.bound.right - m_block.bound.left;
    ASSERT_GE(m_side, 64);
    ASSERT_TRUE(dg::write_indoor_world((m_root / "world").string(), Buildings(), &error)) << error;
    // The building list: one area around the block.
    dg::NamedArea area;
    area.id = 1;
    area.name = "Indoor";
    area.bound = {static_cast<std::int32_t>(m_block.bound.left - 10 * m_side),
                  static_cast<std::int32_t>(m_block.bound.bottom - 10 * m_side),
                  static_cast<std::int32_t>(m_block.bound.right + 10 * m_side),
                  static_cast<std::int32_t>(m_block.bound.top + 10 * m_side)};
    fs::create_directories(m_root / "data" / "idr");
    ASSERT_TRUE(dg::write_file((m_root / "data/idr/DVIndoor.cfg").string(),
                               dg::indoor_file({area}, 1), &error))
        << error;
    ASSERT_TRUE(dg::write_theme(
        StylePath(), 1,
        {{"map.sty", dg::style_file(dg::map_style_preset())}, {"map.rs", dg::map_style_pack()}},
        &error))
        << error;
    // The indoor scene of the default theme lives in the indoor data folder.
    ASSERT_TRUE(dg::write_file((m_root / "data/idr/baseindoormap.sty").string(),
                               dg::style_file(IndoorStyle()), &error))
        << error;
    ASSERT_TRUE(
        dg::write_file((m_root / "data/idr/ResPackIndoorMap.rs").string(), IndoorPack(), &error))
        << error;
    StartServer();
    ASSERT_NE(_korva_vi::vi_map::CVHttpClient::StartSocketProc(), 0);
  }

  void TearDown() override {
    DropControl();
    m_framebuffer.reset();
    TestView::Deliver();
    _korva_vi::vi_map::CVMsg::GlobalUnInit();
    _korva_vi::VSetTickSource(nullptr);
    if (m_server) {
      m_server->release();
      m_server->stop();
      m_server.reset();
    }
    _korva_vi::CVSocketMan::SetCAFile("");
    CVComServer::UnitComServer();
    fs::remove_all(m_root);
  }

  void StartServer() {
    std::string error;
    mds::ServerConfig config;
    config.dataset = (m_root / "world").string();
    config.tls_port = 0;
    m_server = mds::MapDataServer::start(config, error);
    ASSERT_TRUE(m_server) << error;
    const std::string origin = "https://127.0.0.1:" + std::to_string(m_server->tls_port());
    ASSERT_TRUE(_korva_vi::SetDataUrlOrigin(_korva_vi::EDataUrlBase::kGrid, origin));
    ASSERT_TRUE(_korva_vi::SetDataUrlOrigin(_korva_vi::EDataUrlBase::kIndoor, origin));
    _korva_vi::CVSocketMan::SetCAFile(m_server->ca_file());
  }

  std::string StylePath() const { return (m_root / "style").string() + "/"; }

  // A paused controller made through the registry as the map view makes
  // it, drawing into a width x height offscreen surface; no layer yet.
  void MakeBareControl(int width, int height) {
    void* out = nullptr;
    ASSERT_EQ(V_S_OK, CVComServer::ComCreateInstance(CVString(kMapControlComponent),
                                                     CVString(kMapControlInterface), &out));
    m_control = static_cast<CVMapControl*>(static_cast<IVMapbaseInterface*>(out));
    CVBundle start =
        korva::map_demo::ViewStartBundle(StylePath(), (m_root / "data").string(), width, height);
    ASSERT_EQ(1, m_control->Init(&start));
    m_view = std::make_unique<TestView>(m_control);
    ASSERT_NO_FATAL_FAILURE(map_test::MakeViewSurface(*m_view, width, height, m_framebuffer));
    m_width = width;
    m_height = height;
  }
  // The layer of `tag` added as the map view adds it.
  template <class Layer>
  Layer* AddLayer(const char* tag, EEXTENSIONUPDATATYPE type) {
    const LayerHandle handle = m_control->AddLayer(nullptr, type, 0, CVString(tag));
    return dynamic_cast<Layer*>(m_control->LayerOfId(handle));
  }
  virtual void DropControl() {
    m_view.reset();
    if (m_control == nullptr) return;
    m_control->GetQGL()->VGQLUnInit();
    EXPECT_EQ(0, m_control->Release());
    m_control = nullptr;
    TestView::Deliver();
  }

  // The map centred on (x, y) at `level`, set at once; the controller stays
  // paused and no pass of its own is running once this returns.
  void Show(double x, double y, float level, float overlook = 0, float rotation = 0) {
    CMapStatus status;
    status.level = level;
    status.overlook = overlook;
    status.rotation = rotation;
    status.centerX = x;
    status.centerY = y;
    status.window = _korva_vi::CVRect{0, 0, m_width, m_height};
    ASSERT_EQ(1, m_control->SetMapStatus(status, 0, 0, 0));
    m_control->OnPause();
    _korva_vi::CVMutexGuard barrier(m_control->GetDataLock());
  }

  CMapStatus Frame() {
    m_view->Frame();
    return m_control->GetDrawingMapStatus();
  }
  // Requested passes of `layers` (under the data lock) and frames, the main
  // queue pumped, until `done`.
  bool LoadUntil(const std::vector<CBaseLayer*>& layers, const std::function<bool()>& done) {
    return korva::RunLoop::main()->runUntil(
        [&] {
          korva_test::SteppedTicks::Get()->Advance(10);
          const CMapStatus s = Frame();
          {
            _korva_vi::CVMutexGuard hold(m_control->GetDataLock());
            for (CBaseLayer* layer : layers) {
              layer->m_loadState = CBaseLayer::kLoadRequested;
              layer->Req(s);
            }
          }
          Frame();
          return done();
        },
        std::chrono::seconds(30));
  }

  // --- Pixels ---
  // The GL window pixel (origin bottom-left) of a map point on a flat,
  // unrotated map.
  std::pair<int, int> Pixel(double x, double y) const {
    const CMapStatus s = m_control->GetMapStatus();
    const double k = std::exp2(s.level - 18.0);
    return {static_cast<int>(std::floor((x - s.centerX) * k + m_width / 2.0)),
            static_cast<int>(std::floor((y - s.centerY) * k + m_height / 2.0))};
  }
  std::uint32_t PixelAt(int x, int y) const {
    std::uint8_t px[4] = {0, 0, 0, 0};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    return px[0] | (px[1] << 8) | (px[2] << 16) | (static_cast<std::uint32_t>(px[3]) << 24);
  }
  std::uint32_t ColourAtMap(double x, double y) const {
    const auto [px, py] = Pixel(x, y);
    return PixelAt(px, py);
  }
  void Save(const std::string& name) {
    fs::create_directories(KORVA_MAP_ARTIFACT_DIR);
    std::string error;
    EXPECT_TRUE(m_framebuffer->SavePng(std::string(KORVA_MAP_ARTIFACT_DIR) + "/" + name, &error))
        << error;
  }

  fs::path m_root;
  dg::TileKey m_block;
  std::int64_t m_side = 0;
  std::unique_ptr<mds::MapDataServer> m_server;
  CVMapControl* m_control = nullptr;
  std::unique_ptr<TestView> m_view;
  std::unique_ptr<korva::OffscreenFramebuffer> m_framebuffer;
  int m_width = 0, m_height = 0;
};

}  // namespace _korva_framework::indoor_test
