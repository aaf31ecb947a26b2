// The online indoor stores' readers over arbitrary stored values. Input:
// byte 0 picks where the rest is stored (0 a building's description, 1 a
// floor tile, 2 a block's building list), byte 1 the indoor version (0..7);
// the rest is the value. Then IsExisted, Query and QueryIDList read it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/traffic_indoor/fuzz/temp_store_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  using _korva_vi::IDRTempStoreAccess;
  auto& stores = traffic_indoor_fuzz::TempStores::Get();
  const int where = data[0] % 3;
  stores.SetIndoorVersion(data[1] & 7);
  const std::string value(reinterpret_cast<const char*>(data) + 2, size - 2);
  const auto ids = traffic_indoor_fuzz::TempStores::Ids(2, true);
  _korva_vi::CQVDBID id = ids[1];  // a building's floor
  _korva_vi::CVString key;
  if (where == 0) {
    id.GetIDRDesCID(key);
    IDRTempStoreAccess::PutRaw(*stores.descriptions, key, value);
    _korva_vi::CQVDBID probe = id;
    stores.descriptions->IsExisted(probe);
    IDRTempStoreAccess::PutRaw(*stores.descriptions, key, value);
    stores.descriptions->Query(id);
    return 0;
  }
  if (where == 1) {
    id.GetIDRCID(key);
  } else {
    id.GetIDRBlockUnitKey(key);
  }
  IDRTempStoreAccess::PutRaw(*stores.tiles, key, value);
  _korva_vi::CQVDBID probe = id;
  stores.tiles->IsExisted(probe);
  stores.tiles->QueryIDList(id);
  IDRTempStoreAccess::PutRaw(*stores.tiles, key, value);
  stores.tiles->Query(id);
  return 0;
}
