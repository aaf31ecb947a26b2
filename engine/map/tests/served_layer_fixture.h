// The fixture of the grid-tile layer tests: a test folder under KORVA_HOME,
// the component registry with the map controller, the message bus and the
// stepped clock; a datagen world served by the map-data server over HTTPS
// with its test CA and the socket thread running; and a controller made
// through the registry and initialised as the map view does it, drawing
// into an offscreen surface on Mesa, with the layer under test added by its
// tag. What differs between the layers (the world, the data origins, the
// start bundle's limits) stays in each test.
#pragma once

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/map/tests/map_view_support.h"
#include "engine/system/http/CVHttpClient.h"
#include "engine/system/http/CVSocketMan.h"
#include "tools/map-data-server/map_data_server.h"
#include "tools/map-demo/served_map.h"

namespace _korva_framework::map_test {

template <class Layer>
class ServedLayerTest : public ::testing::Test {
 protected:
  // First thing in SetUp: a fresh folder `folder` under KORVA_HOME with an
  // empty "style" folder, and the registry, bus and clock.
  void OpenRoot(const std::string& folder) {
    ASSERT_EQ(0, CVMapControl::LiveControlCount());
    const char* home = std::getenv("KORVA_HOME");
    m_root = std::filesystem::path(home != nullptr ? home : "/tmp") / folder;
    std::filesystem::remove_all(m_root);
    std::filesystem::create_directories(m_root / "style");
    CVComServer::InitComServer();
    CVComServer::ComRegist(CVString(kMapControlComponent), &IVMapbaseFactory::CreateInstance);
    ASSERT_EQ(1, CVMsg::GlobalInit());
    _korva_vi::VSetTickSource(korva_test::SteppedTicks::Get());
  }
  // The current test's name, with its suite's before it when `withSuite`.
  static std::string TestName(bool withSuite) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return withSuite ? std::string(info->test_suite_name()) + "_" + info->name() : info->name();
  }

  // Theme 1 of the style folder: `style` as "map.sty" and the shared-image
  // pack.
  void WriteTheme(const korva::datagen::StyleFile& style) {
    std::string error;
    ASSERT_TRUE(korva::datagen::write_theme(StylePath(), 1,
                                            {{"map.sty", korva::datagen::style_file(style)},
                                             {"map.rs", korva::datagen::map_style_pack()}},
                                            &error))
        << error;
  }

  // Serves the folder "world" on a loopback HTTPS port whose address
  // Origin() gives, and trusts the server's CA.
  void StartServer() {
    std::string error;
    korva::map_data_server::ServerConfig config;
    config.dataset = (m_root / "world").string();
    config.tls_port = 0;
    m_server = korva::map_data_server::MapDataServer::start(config, error);
    ASSERT_TRUE(m_server) << error;
    _korva_vi::CVSocketMan::SetCAFile(m_server->ca_file());
  }
  std::string Origin() const { return "https://127.0.0.1:" + std::to_string(m_server->tls_port()); }
  void StopServer() {
    if (!m_server) return;
    m_server->release();
    m_server->stop();
    m_server.reset();
  }
  static void StartSockets() { ASSERT_NE(_korva_vi::vi_map::CVHttpClient::StartSocketProc(), 0); }

  void TearDown() override {
    DropControl();
    m_framebuffer.reset();
    TestView::Deliver();
    CVMsg::GlobalUnInit();
    _korva_vi::VSetTickSource(nullptr);
    StopServer();
    _korva_vi::CVSocketMan::SetCAFile("");
    CVComServer::UnitComServer();
    std::filesystem::remove_all(m_root);
  }

  std::string StylePath() const { return (m_root / "style").string() + "/"; }

  // A controller made through the registry and initialised as the map view
  // does it (`adjust` may add to its start bundle), drawing into a width x
  // height offscreen surface.
  void MakeControl(int width, int height, const std::function<void(CVBundle&)>& adjust = {}) {
    void* out = nullptr;
    ASSERT_EQ(V_S_OK, CVComServer::ComCreateInstance(CVString(kMapControlComponent),
                                                     CVString(kMapControlInterface), &out));
    m_control = static_cast<CVMapControl*>(static_cast<IVMapbaseInterface*>(out));
    CVBundle start =
        korva::map_demo::ViewStartBundle(StylePath(), (m_root / "data").string(), width, height);
    if (adjust) adjust(start);
    ASSERT_EQ(1, m_control->Init(&start));
    m_view = std::make_unique<TestView>(m_control);
    ASSERT_NO_FATAL_FAILURE(MakeViewSurface(*m_view, width, height, m_framebuffer));
    m_width = width;
    m_height = height;
  }
  // The layer under test, added by `tag` as the view adds it.
  void AddLayer(
      const char* tag,
      EEXTENSIONUPDATATYPE type = static_cast<EEXTENSIONUPDATATYPE>(UPDATA_TYPE_STATUS_CHANGE),
      unsigned interval = 0) {
    const LayerHandle handle = m_control->AddLayer(nullptr, type, interval, CVString(tag));
    ASSERT_NE(0u, handle);
    m_layer = dynamic_cast<Layer*>(m_control->LayerOfId(handle));
    ASSERT_NE(nullptr, m_layer);
  }
  void DropControl() {
    m_view.reset();
    if (m_control == nullptr) return;
    m_control->GetQGL()->VGQLUnInit();
    EXPECT_EQ(0, m_control->Release());
    m_control = nullptr;
    m_layer = nullptr;
    TestView::Deliver();
  }

  // RGBA of the GL window pixel (x, y), origin bottom-left.
  std::uint32_t PixelAt(int x, int y) const {
    std::uint8_t px[4] = {0, 0, 0, 0};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    return px[0] | (px[1] << 8) | (px[2] << 16) | (static_cast<std::uint32_t>(px[3]) << 24);
  }
  // The frame as a PNG under the build folder's artifacts/engine_map/.
  void Save(const std::string& name) {
    std::filesystem::create_directories(KORVA_MAP_ARTIFACT_DIR);
    std::string error;
    EXPECT_TRUE(m_framebuffer->SavePng(std::string(KORVA_MAP_ARTIFACT_DIR) + "/" + name, &error))
        << error;
  }

  std::filesystem::path m_root;
  std::unique_ptr<korva::map_data_server::MapDataServer> m_server;
  CVMapControl* m_control = nullptr;
  std::unique_ptr<TestView> m_view;
  std::unique_ptr<korva::OffscreenFramebuffer> m_framebuffer;
  Layer* m_layer = nullptr;
  int m_width = 0, m_height = 0;
};

}  // namespace _korva_framework::map_test
