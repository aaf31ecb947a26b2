// The map-data server over HTTPS for the traffic tests: started on a
// dataset folder, its test CA handed to the sockets and the traffic service
// pointed at it; all of it undone when the server goes. Also the world-tile
// writer and the bounded polling wait those tests share.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/config/data_url_settings.h"
#include "engine/config/tests/loopback_origins.h"
#include "engine/model/CQVDBID.h"
#include "engine/system/http/CVSocketMan.h"
#include "tools/datagen/traffic_package.h"
#include "tools/map-data-server/map_data_server.h"

namespace traffic_indoor_test {

class TrafficServer {
 public:
  TrafficServer() = default;
  TrafficServer(const TrafficServer&) = delete;
  TrafficServer& operator=(const TrafficServer&) = delete;
  ~TrafficServer() { Stop(); }

  bool Start(const std::string& dataset, std::string& error) {
    korva::map_data_server::ServerConfig config;
    config.dataset = dataset;
    config.tls_port = 0;
    m_server = korva::map_data_server::MapDataServer::start(config, error);
    if (!m_server) return false;
    _korva_vi::CVSocketMan::SetCAFile(m_server->ca_file());
    m_origin = _korva_vi::DataUrlOrigin(_korva_vi::EDataUrlBase::kTraffic);
    return _korva_vi::SetDataUrlOrigin(_korva_vi::EDataUrlBase::kTraffic,
                                       "https://127.0.0.1:" + std::to_string(m_server->tls_port()));
  }
  void Stop() {
    if (!m_server) return;
    m_server->release();
    m_server->stop();
    m_server.reset();
    _korva_vi::SetDataUrlOrigin(_korva_vi::EDataUrlBase::kTraffic, m_origin);
    _korva_vi::CVSocketMan::SetCAFile("");
  }
  korva::map_data_server::MapDataServer* operator->() const { return m_server.get(); }
  explicit operator bool() const { return m_server != nullptr; }

 private:
  std::unique_ptr<korva::map_data_server::MapDataServer> m_server;
  std::string m_origin;
};

// Writes the world's tile for `key` (level 17) below the served folder.
inline bool WriteWorldTile(const std::string& world, const _korva_vi::CQVDBID& key,
                           const korva::datagen::TrafficRecord& record, std::string& error) {
  return korva::datagen::write_file(
      world + "/" +
          korva::datagen::traffic_tile_path(17, static_cast<int>(key.column),
                                            static_cast<int>(key.row)),
      korva::datagen::traffic_record(record), &error);
}

// Polls `done` until it holds; a bounded safety net, not a timer.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace traffic_indoor_test
