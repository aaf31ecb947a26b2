// The map controller's data, draw and layer-list locks taken together, in
// that order, and released in reverse. Internal to engine/map.
#pragma once

#include "engine/base/CVMutex.h"

namespace _korva_framework {

class AllLocks {
 public:
  AllLocks(_korva_vi::CVMutex& data, _korva_vi::CVMutex& draw, _korva_vi::CVMutex& list)
      : m_data(data), m_draw(draw), m_list(list) {}

 private:
  _korva_vi::CVMutexGuard m_data;
  _korva_vi::CVMutexGuard m_draw;
  _korva_vi::CVMutexGuard m_list;
};

}  // namespace _korva_framework
