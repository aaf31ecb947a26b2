// CQVDBEntiy::Read in both forms (byte 0 even: binary tile of version 1000;
// odd: block unit through a cursor) over the rest of the input, then Rare at
// three display levels, Sort and a deep copy; block entities also go
// through the road-label merger.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/base/CQVDBBuffer.h"
#include "engine/model/CQVDBEntiy.h"
#include "engine/model/CQVDTLableMerger.h"
#include "engine/model/CQVMDPBContex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using namespace _korva_vi;
  if (size < 2 || size > (1u << 20)) return 0;
  const std::vector<char> data(bytes + 1, bytes + size);
  CQVDBID key;
  key.baseLevel = 15;
  key.dataLevel = 17;
  key.bound = CVRect(1000, 2000, 2000, 1000);
  CQVDBEntiy entity;
  entity.SetID(key);
  CQVMDPBContex cursor;
  cursor.SetBound(key.bound);
  const auto length = static_cast<unsigned>(data.size());
  const unsigned used = bytes[0] % 2 == 0 ? entity.Read(data.data(), length, 1000)
                                          : entity.Read(cursor, data.data(), length, 0);
  if (used == 0) return 0;
  CQVDBBuffer scratch;
  for (int level : {15, 17, 21}) {
    CQVDBEntiy copy(entity);
    copy.id.level = static_cast<std::uint8_t>(level);
    copy.Rare(&scratch);
    copy.Sort();
    CQVDBEntiy second(copy);
  }
  if (bytes[0] % 2 == 1) {
    CQVDTLableMerger merger;
    for (int l = 0; l < entity.GetSize(); ++l) {
      if (entity.layers[l]->type == QVDB_LAYER_ARC_LABLES)
        merger.AddBArcLable(&entity.id, entity.layers[l], scratch);
      if (entity.layers[l]->type == QVDB_LAYER_ARC3D_LABLES) {
        merger.AddBArc3DLable(&entity.id, entity.layers[l], scratch);
      }
    }
    CQVDBEntiy result;
    result.SetID(key);
    merger.GetMArcLable(&result, scratch);
    result.Sort();
    result.Release();
  }
  return 0;
}
