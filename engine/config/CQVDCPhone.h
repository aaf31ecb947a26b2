// CQVDCPhone: the process-wide screen type that picks the low- or the
// high-definition variant of screen-dependent data (satellite images, the
// half of a point label's placement byte that applies).
//
// 1 means a low-definition screen; every other value, including the 0 it
// starts with, means high definition. The data-engine facade sets it once
// while it initialises; readers on any thread see it without a lock.
#pragma once

#include <atomic>

namespace _korva_vi {

class CQVDCPhone {
 public:
  virtual ~CQVDCPhone() = default;

  // Any thread. Answers 1.
  static int SetScreenType(int type);
  // Any thread.
  static int GetScreenType();

 private:
  static std::atomic<int> s_iPhoneScreensType;
};

}  // namespace _korva_vi
