// Visiting every entry of one of the engine's hash maps (string-to-string,
// string-to-pointer, ...), in the map's own order. The map must not gain or
// lose entries during the visit; the visitor may change what a pointer value
// points at (or free it, when the map is cleared right after).
#pragma once

#include "engine/base/CVMap.h"

namespace _korva_vi {
namespace vi_map {

template <class KEY, class VALUE, class Ops, class Fn>
void HttpForEachEntry(const VHashMap<KEY, VALUE, Ops>& map, Fn&& fn) {
  VPOSITION pos = map.GetStartPosition();
  KEY key{};
  VALUE value{};
  while (pos != nullptr) {
    map.GetNextAssoc(pos, key, value);
    fn(static_cast<const KEY&>(key), static_cast<const VALUE&>(value));
  }
}

}  // namespace vi_map
}  // namespace _korva_vi
