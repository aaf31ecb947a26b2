// Visiting every entry of one of the engine's string-to-string maps, in the
// map's own order. The map must not change during the visit.
#pragma once

#include "engine/base/CVMap.h"

namespace _korva_vi {
namespace vi_map {

template <class Fn>
void HttpForEachEntry(const CVMapStringToString& map, Fn&& fn) {
    VPOSITION pos = map.GetStartPosition();
    while (pos != nullptr) {
        CVString key;
        CVString value;
        map.GetNextAssoc(pos, key, value);
        fn(key, value);
    }
}

}  // namespace vi_map
}  // namespace _korva_vi
