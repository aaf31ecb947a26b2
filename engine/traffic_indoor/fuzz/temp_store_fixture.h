// The two online indoor stores for the fuzzers: made once per process on a
// folder of their own (removed at exit), with a configuration, buffer and
// caches, and the indoor service pointed at a closed loopback port. Nothing
// starts the socket thread, so a follow-up request the stores make goes
// nowhere. The ids the replies answer: descriptions of 40 buildings; tiles
// of whole blocks and of single buildings' floors.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/base/CQVDBBuffer.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/config/data_url_settings.h"
#include "engine/system/CVComServer.h"
#include "engine/traffic_indoor/indoor/CQVDEDataIDRTMP.h"
#include "engine/traffic_indoor/indoor/CQVDEIDRCache.h"
#include "engine/traffic_indoor/indoor/CQVDEIDRDesTMP.h"
#include "engine/traffic_indoor/tests/idr_temp_store_access.h"

namespace traffic_indoor_fuzz {

class TempStores {
 public:
  static TempStores& Get() {
    static TempStores stores;
    return stores;
  }

  // 40 ids: descriptions use the building ids; tiles alternate whole
  // blocks and one building's floor, in a few blocks.
  static _korva_vi::CVArray<_korva_vi::CQVDBID> Ids(int count, bool tiles) {
    _korva_vi::CVArray<_korva_vi::CQVDBID> out;
    for (int i = 0; i < count; ++i) {
      _korva_vi::CQVDBID id;
      id.kind = _korva_vi::QVDB_KIND_INDOOR;
      id.level = 18;
      id.levelIndex = 2;
      id.block1 = 1189;
      id.block2 = 43;
      id.block3 = 21;
      id.block4 = static_cast<std::uint32_t>(i % 4);
      std::string building = "000000000000000010" + std::to_string(10 + i);
      if (!tiles || i % 2 == 1) id.buildingId = _korva_vi::CVString(building.c_str());
      if (tiles && i % 2 == 1) id.floorId = _korva_vi::CVString(i % 3 == 0 ? "F1" : "B2");
      out.Add(id);
    }
    return out;
  }

  _korva_vi::CQVDEDataCfg cfg;
  _korva_vi::CQVDBBuffer buffer;
  _korva_vi::CQVDEIDRCache tileCache, descriptionCache;
  std::unique_ptr<_korva_vi::CQVDEIDRDesTMP> descriptions;
  std::unique_ptr<_korva_vi::CQVDEDataIDRTMP> tiles;

  void SetIndoorVersion(int didr) {
    cfg.version.Lock();
    cfg.version.local.didr = didr;
    cfg.version.Unlock();
  }

 private:
  TempStores() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "indoor-stores-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) abort();
    m_dir = pattern;
    const std::string root = m_dir.string() + "/";
    for (const char* sub : {"cfg/", "sty/", "idr/", "vmp/", "tmp/"}) {
      std::filesystem::create_directories(root + sub);
    }
    _korva_framework::CVComServer::InitComServer();
    _korva_vi::SetDataUrlOrigin(_korva_vi::EDataUrlBase::kIndoor, "https://127.0.0.1:1");
    const auto path = [&](const char* sub) { return _korva_vi::CVString((root + sub).c_str()); };
    if (cfg.Init(path("cfg/"), path("sty/"), path("idr/"), path("vmp/"), path("tmp/")) != 1 ||
        buffer.Init(4096) != 1) {
      abort();
    }
    tileCache.Init(8);
    descriptionCache.Init(8);
    descriptions = std::make_unique<_korva_vi::CQVDEIDRDesTMP>();
    tiles = std::make_unique<_korva_vi::CQVDEDataIDRTMP>();
    if (descriptions->Init(path("tmp/"), path("tmp/"), &cfg, &buffer, &descriptionCache, 2, 2000,
                           1 << 24) != 1 ||
        tiles->Init(path("tmp/"), path("tmp/"), &cfg, &buffer, &tileCache, 2, 2000, 1 << 24) != 1) {
      abort();
    }
  }
  ~TempStores() {
    tiles.reset();
    descriptions.reset();
    std::error_code error;
    std::filesystem::remove_all(m_dir, error);
  }

  std::filesystem::path m_dir;
};

}  // namespace traffic_indoor_fuzz
