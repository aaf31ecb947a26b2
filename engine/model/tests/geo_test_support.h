// Helpers for the geo-object tests: byte records built field by field, and a
// cursor standing on the single object of a one-object block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/base/CVRect.h"
#include "engine/model/CQVDBID.h"
#include "engine/model/CQVMDPBContex.h"
#include "tools/datagen/grid.h"
#include "tools/datagen/bytes.h"
#include "tools/datagen/pb/messages.h"

namespace model_test {

using korva::datagen::Bytes;

inline const char* Chars(const Bytes& b) { return reinterpret_cast<const char*>(b.data()); }
inline unsigned Size(const Bytes& b) { return static_cast<unsigned>(b.size()); }

inline Bytes Le16(std::initializer_list<std::uint16_t> values) {
  Bytes out;
  for (std::uint16_t v : values) korva::datagen::append_le16(out, v);
  return out;
}

inline Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) korva::datagen::append(out, p);
  return out;
}

// A cursor over a block of one layer, one set and the given objects, placed on
// object `index`; `extra` layers follow (road layers for labels).
class OneObjectCursor {
 public:
  explicit OneObjectCursor(std::initializer_list<korva::datagen::pb::GeoObjectMessage> objects,
                           const _korva_vi::CVRect& bound = _korva_vi::CVRect(1000, 3000, 3000,
                                                                              2000),
                           const Bytes& names = {}) {
    korva::datagen::pb::GeoObjectSetMessage set;
    for (const auto& o : objects) set.object(o);
    block_ = korva::datagen::pb::BlockUnitMessage()
                 .layer(korva::datagen::pb::GeoLayerMessage().object_set(set))
                 .encode();
    cursor.SetBound(bound);
    ok = cursor.ParseBlockUnit(block_.data(), static_cast<int>(block_.size())) == 1;
    if (!names.empty()) {
      names_ = names;
      ok = ok && cursor.ParseNameSet(names_.data(), static_cast<int>(names_.size())) == 1;
    }
    cursor.SetLayer(0);
    cursor.SetObjSet(0);
    cursor.SetObj(0);
  }

  _korva_vi::CQVMDPBContex cursor;
  bool ok = false;

 private:
  Bytes block_;
  Bytes names_;
};

inline std::string Units(const unsigned short* units, int max) {
  std::string out;
  for (int i = 0; i < max && units[i] != 0; ++i) out += static_cast<char>(units[i]);
  return out;
}

// The engine's key for a tile the fixture writer cut.
inline _korva_vi::CQVDBID KeyOf(const korva::datagen::TileKey& k) {
  _korva_vi::CQVDBID key;
  key.kind = k.kind;
  key.subKind = k.sub_kind;
  key.levelIndex = k.level_index;
  key.baseLevel = k.base_level;
  key.dataLevel = k.data_level;
  key.level = k.level;
  key.block1 = k.block1;
  key.block2 = k.block2;
  key.block3 = k.block3;
  key.block4 = k.block4;
  key.bound = _korva_vi::CVRect(static_cast<int>(k.bound.left), static_cast<int>(k.bound.top),
                                static_cast<int>(k.bound.right), static_cast<int>(k.bound.bottom));
  return key;
}

}  // namespace model_test
