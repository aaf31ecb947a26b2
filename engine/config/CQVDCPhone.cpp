/*
 * A single atomic int, accessed relaxed because it carries only its own value and orders no other
 * memory.
 */
#include "engine/config/CQVDCPhone.h"

namespace _korva_vi {

std::atomic<int> CQVDCPhone::s_iPhoneScreensType{0};

int CQVDCPhone::SetScreenType(int type) {
  s_iPhoneScreensType.store(type, std::memory_order_relaxed);
  return 1;
}

int CQVDCPhone::GetScreenType() { return s_iPhoneScreensType.load(std::memory_order_relaxed); }

}  // namespace _korva_vi
