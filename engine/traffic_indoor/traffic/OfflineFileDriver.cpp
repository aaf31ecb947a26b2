/*
 * Routes a tile key to the reader of its city's file. The configuration maps the key to a city id,
 * and the first lookup for that city opens a reader, which later lookups reuse until it is closed
 * or the driver is released or initialised again.
 */
#include "engine/traffic_indoor/traffic/OfflineFileDriver.h"

#include "engine/config/CQVDCTrafficCfg.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/traffic_indoor/traffic/UTrafficOfflineUtils.h"

namespace _korva_vi {

OfflineFileDriver::~OfflineFileDriver() { Release(); }

int OfflineFileDriver::Init(const CVString& dir, CQVDEDataCfg* cfg) {
  return Init(dir, cfg != nullptr ? &cfg->traffic : nullptr);
}

int OfflineFileDriver::Init(const CVString& dir, CQVDCTrafficCfg* traffic) {
  if (traffic == nullptr || dir.IsEmpty()) return 0;
  // Open readers belong to the previous directory, so they go before it changes. Refused arguments
  // return earlier and leave the existing setup working.
  Release();
  m_strDir = dir;
  m_pTraffic = traffic;
  return 1;
}

int OfflineFileDriver::GetCityIdWithBlockKey(const CVString& key) {
  int level = 0, column = 0, row = 0;
  if (m_pTraffic == nullptr || !UTrafficOfflineUtils::ParseBlockKey(level, column, row, key))
    return -1;
  return m_pTraffic->GetCityId(level, column, row);
}

int OfflineFileDriver::ReadBlockData(const CVString& key, char*& data, int& length) {
  data = nullptr;
  length = 0;
  const int city = GetCityIdWithBlockKey(key);
  if (city < 0) return 0;
  auto it = m_readers.find(city);
  if (it == m_readers.end()) {
    auto reader = std::make_unique<CTrafficOfflineDataFileReader>();
    // A reader that fails to open is not kept, so the next lookup for this city tries the file
    // again.
    if (!reader->Init(m_strDir, city)) return 0;
    it = m_readers.emplace(city, std::move(reader)).first;
  }
  return it->second->ReadBlockData(key, data, length);
}

int OfflineFileDriver::GetKey(const CVString& key, char*& data, int& length) {
  return ReadBlockData(key, data, length);
}

void OfflineFileDriver::CloseFileByCityID(int city) { m_readers.erase(city); }

void OfflineFileDriver::Release() { m_readers.clear(); }

}  // namespace _korva_vi
