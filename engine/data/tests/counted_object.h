// A cached object that counts its live instances, so tests can see when a
// cache's reference, or a caller's, is the last one.
#pragma once

#include <atomic>

#include "engine/model/CQVDBBase.h"

namespace data_test {

struct Counted : _korva_vi::CQVDBBase {
  explicit Counted(std::atomic<int>& live) : m_live(live) { ++m_live; }
  ~Counted() override { --m_live; }
  std::atomic<int>& m_live;
};

}  // namespace data_test
