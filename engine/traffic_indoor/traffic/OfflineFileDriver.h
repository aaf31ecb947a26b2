// OfflineFileDriver: finds the offline traffic file that holds a tile and
// keeps one open reader per city file. A key's city comes from the
// offline-traffic configuration (city 0, the inter-city file, for levels 6
// to 9; otherwise the first listed city whose bound meets the tile).
//
// Readers are kept by the full city id. The driver has no lock of its own:
// its owner (CQVIDDataVMP) calls it under the driver lock and, for lookups,
// the configuration lock as well, in that order.
#pragma once

#include <map>
#include <memory>

#include "engine/base/CVString.h"
#include "engine/traffic_indoor/traffic/CTrafficOfflineDataFileReader.h"

namespace _korva_vi {

class CQVDCTrafficCfg;
class CQVDEDataCfg;

class OfflineFileDriver {
 public:
  OfflineFileDriver() = default;
  OfflineFileDriver(const OfflineFileDriver&) = delete;
  OfflineFileDriver& operator=(const OfflineFileDriver&) = delete;
  ~OfflineFileDriver();

  // 0 for a null configuration or an empty directory (ending in a separator).
  int Init(const CVString& dir, CQVDEDataCfg* cfg);
  // The same over the offline-traffic list alone (the configuration's).
  int Init(const CVString& dir, CQVDCTrafficCfg* traffic);

  // The block of `key` ("level_column_row") from its city's file, in a
  // CVMem block the caller frees with CVMem::Deallocate: 1. 0 (data null,
  // length 0) when no listed file holds it or the file cannot be read.
  int GetKey(const CVString& key, char*& data, int& length);
  int ReadBlockData(const CVString& key, char*& data, int& length);
  // The city whose file holds the key; -1 when none (or a key that does
  // not parse).
  int GetCityIdWithBlockKey(const CVString& key);
  // Closes and forgets the city's reader, if any.
  void CloseFileByCityID(int city);
  // Closes and forgets every reader.
  void Release();

 private:
  CVString m_strDir;
  CQVDCTrafficCfg* m_pTraffic = nullptr;  // not owned
  std::map<int, std::unique_ptr<CTrafficOfflineDataFileReader>> m_readers;
};

}  // namespace _korva_vi
