// What the map-view tests that draw a served world share: the screen set-up,
// the SDK bundle installed into the home, a recorder of the relayed engine
// messages and the datagen block world (with optional point labels) served
// on loopback by the map-data server, its style where the manager's start
// bundle points.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/config/data_url_settings.h"
#include "engine/system/QRVNotificationCenter.h"
#include "engine/system/http/CVDNSParse.h"
#include "engine/system/http/CVHttpClient.h"
#include "engine/system/http/CVHttpSocket.h"
#include "engine/system/http/CVSocketMan.h"
#include "mapsdk/view/BundleUtil.h"
#include "mapsdk/view/CAppMan.h"
#include "mapsdk/view/QRMapViewManager.h"
#include "mapsdk/view/QRSDKDeviceInfo.h"
#include "platform/base/paths.h"
#include "platform/ui/screen.h"
#include "tools/datagen/block_world.h"
#include "tools/map-data-server/map_data_server.h"

namespace served_map {

namespace fs = std::filesystem;
namespace bw = korva::datagen::block_world;
namespace mds = korva::map_data_server;

inline void setScreen(double width, double height, double scale, double native) {
  auto& screen = korva::ui::Screen::main();
  screen.setBounds({width, height});
  screen.setScale(scale);
  screen.setNativeScale(native);
  QRSDKDeviceInfo::resetScreenScaleCacheForTesting();
}

// The bundle the build wrote, where the SDK looks for it.
inline void installSdkBundle() {
  const fs::path installed = korva::paths::bundle(kQRVMapApiBundleName);
  fs::remove_all(installed);
  fs::create_directories(installed.parent_path());
  fs::copy(KORVA_SDK_BUNDLE_DIR, installed, fs::copy_options::recursive);
}

// Records the records of "qrv_basemap_engine_message".
class RelayRecorder {
 public:
  RelayRecorder() {
    token_ = QRVNotificationCenter::sharedInstance().defaultCenter().addObserver(
        this, kQRVBasemapEngineMessage, nullptr, [this](const korva::Notification& n) {
          records.push_back(*static_cast<const _MsgParam_t*>(n.object));
        });
  }
  ~RelayRecorder() {
    QRVNotificationCenter::sharedInstance().defaultCenter().removeObserver(token_);
  }
  RelayRecorder(const RelayRecorder&) = delete;
  RelayRecorder& operator=(const RelayRecorder&) = delete;
  std::vector<_MsgParam_t> records;

 private:
  korva::NotificationCenter::Token token_;
};

// The map "map.sty" preset with the label preset's cells and records added,
// so one style draws the block world's areas and roads and its point labels.
inline bool WriteMapAndLabelStyle(const std::string& stylePath, std::string* error) {
  namespace dg = korva::datagen;
  dg::StyleFile style = dg::map_style_preset();
  const dg::StyleFile labels = dg::label_style_preset();
  if (style.levels.size() < labels.levels.size()) style.levels.resize(labels.levels.size());
  for (std::size_t i = 0; i < labels.levels.size(); ++i) {
    style.levels[i].insert(style.levels[i].end(), labels.levels[i].begin(), labels.levels[i].end());
  }
  style.points.insert(style.points.end(), labels.points.begin(), labels.points.end());
  style.texts.insert(style.texts.end(), labels.texts.begin(), labels.texts.end());
  return dg::write_theme(
      stylePath, 1, {{"map.sty", dg::style_file(style)}, {"map.rs", dg::label_map_style_pack()}},
      error);
}

// The block world served over HTTPS on loopback, the grid service and the
// socket thread pointed at it, its style in the SDK's data folder. Stops the
// server and forgets the test CA when it goes.
class ServedBlockWorld {
 public:
  // `shape` may add features (point labels) to the world before it is written.
  static std::unique_ptr<ServedBlockWorld> start(
      const std::string& name, const std::function<void(korva::datagen::WorldSpec&)>& shape,
      bool withLabels) {
    auto served = std::unique_ptr<ServedBlockWorld>(new ServedBlockWorld());
    const fs::path world = korva::paths::documents() / name;
    fs::remove_all(world);
    korva::datagen::WorldSpec spec = bw::World();
    if (shape) shape(spec);
    std::string error;
    EXPECT_TRUE(korva::datagen::write_world(world.string(), spec, &error)) << error;
    const std::string style = CAppMan::DataRoot() + "cfg/a/";
    EXPECT_TRUE(withLabels ? WriteMapAndLabelStyle(style, &error) : bw::WriteStyle(style, &error))
        << error;
    mds::ServerConfig config;
    config.dataset = world.string();
    config.tls_port = 0;
    served->server = mds::MapDataServer::start(config, error);
    EXPECT_TRUE(served->server) << error;
    if (!served->server) return nullptr;
    EXPECT_TRUE(_korva_vi::SetDataUrlOrigin(
        _korva_vi::EDataUrlBase::kGrid,
        "https://127.0.0.1:" + std::to_string(served->server->tls_port())));
    _korva_vi::CVSocketMan::SetCAFile(served->server->ca_file());
    EXPECT_NE(0, _korva_vi::vi_map::CVHttpClient::StartSocketProc());
    return served;
  }
  ~ServedBlockWorld() {
    // Join the socket thread start() made sure of: left running, it could
    // still be connecting while the process's statics go at exit.
    if (_korva_vi::CVSocketMan* sockets = _korva_vi::vi_map::CVHttpSocket::GetSocketMan()) {
      sockets->UnInitSocketMan();
    }
    // And the resolver thread the manager's start-up began, for the same
    // reason: its end releases the DNS cache.
    _korva_vi::CVDNSParse::ReleaseInstance();
    if (server) {
      server->release();
      server->stop();
    }
    _korva_vi::CVSocketMan::SetCAFile("");
  }
  ServedBlockWorld(const ServedBlockWorld&) = delete;
  ServedBlockWorld& operator=(const ServedBlockWorld&) = delete;

  std::unique_ptr<mds::MapDataServer> server;

 private:
  ServedBlockWorld() = default;
};

// Pixel (x, y) of a screenshot, top row first, as an RGBA word (red low).
inline std::uint32_t pixel(const korva::RgbaImage& image, int x, int y) {
  const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace served_map
