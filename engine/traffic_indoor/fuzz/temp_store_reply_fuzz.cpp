// Both online indoor stores' reply parsing over arbitrary replies delivered
// in arbitrary slices, then every query over what was stored. Input: bit 0
// of byte 0 picks the store (0 descriptions, 1 floor tiles), bits 1-3 the
// indoor version; byte 1 the number of ids asked (1..40); byte 2 the slice
// size (1..256); the rest is the reply body.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/traffic_indoor/fuzz/temp_store_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  using _korva_vi::IDRTempStoreAccess;
  namespace vm = _korva_vi::vi_map;
  auto& stores = traffic_indoor_fuzz::TempStores::Get();
  const bool tiles = (data[0] & 1) != 0;
  stores.SetIndoorVersion((data[0] >> 1) & 7);
  const int count = 1 + data[1] % 40;
  const std::size_t piece = 1 + data[2];
  _korva_vi::IDRTempStore& store =
      tiles ? static_cast<_korva_vi::IDRTempStore&>(*stores.tiles) : *stores.descriptions;
  // Emptied now and then, so that what one input stored rarely decides
  // what the next one reads.
  static unsigned runs = 0;
  if (++runs % 64 == 0) {
    stores.tiles->OnCommand(651, nullptr, nullptr);
    stores.descriptions->OnCommand(661, nullptr, nullptr);
  }
  _korva_vi::CVArray<_korva_vi::CQVDBID> ids = traffic_indoor_fuzz::TempStores::Ids(count, tiles);
  const unsigned id = IDRTempStoreAccess::Adopt(store, ids);
  vm::tag_MessageExtParam ext;
  ext.iReqID = static_cast<int>(id);
  // Each slice in a buffer of its own size, so a read past it is caught.
  for (std::size_t at = 3; at < size; at += piece) {
    const std::size_t n = piece < size - at ? piece : size - at;
    std::vector<char> chunk(data + at, data + at + n);
    store.Update(nullptr, vm::HTTP_EVT_DATA, chunk.data(), static_cast<unsigned>(n), ext);
  }
  store.Update(nullptr, vm::HTTP_EVT_COMPLETE, nullptr, 0, ext);
  for (int i = 0; i < ids.GetSize(); ++i) {
    _korva_vi::CQVDBID probe = ids[i];
    if (tiles) {
      stores.tiles->IsExisted(probe);
      stores.tiles->Query(ids[i]);
      stores.tiles->QueryIDList(ids[i]);
    } else {
      stores.descriptions->IsExisted(probe);
      stores.descriptions->Query(ids[i]);
    }
  }
  return 0;
}
