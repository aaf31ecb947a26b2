// Copying the engine's string maps so that the copy iterates in the same
// order as the original (header lines go out in map order).
#pragma once

#include <utility>
#include <vector>

#include "engine/base/CVMap.h"
#include "engine/system/http/http_map_each.h"

namespace _korva_vi {
namespace vi_map {

// Adds every entry of `from` to `to` (which should be empty) so that `to`
// lists them in the same order: within a bucket the newest entry comes
// first, so entries are added last to first.
template <class Map, class Value>
void HttpCopyMapInOrderT(const Map& from, Map& to) {
  std::vector<std::pair<CVString, Value>> entries;
  HttpForEachEntry(from, [&entries](const CVString& key, const Value& value) {
    entries.emplace_back(key, value);
  });
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    to[it->first.GetBuffer(0)] = it->second;
}

inline void HttpCopyMapInOrder(const CVMapStringToString& from, CVMapStringToString& to) {
  HttpCopyMapInOrderT<CVMapStringToString, CVString>(from, to);
}

}  // namespace vi_map
}  // namespace _korva_vi
