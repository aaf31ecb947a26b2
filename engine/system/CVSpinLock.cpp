/*
 * Spins on a heap-allocated atomic cell that is 0 when free and 1 when held.
 */
#include "engine/system/CVSpinLock.h"

#include <new>
#include <thread>

namespace _korva_vi {

CVSpinLock::~CVSpinLock() { delete m_cell; }

int CVSpinLock::Create(const unsigned short*) {
  if (!m_cell) m_cell = new (std::nothrow) std::atomic<std::uint32_t>(0);
  return m_cell ? 1 : 0;
}

bool CVSpinLock::Lock() {
  if (!m_cell) return false;
  std::uint32_t expected = 0;
  while (!m_cell->compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
    // A failed exchange can leave 1 here; without the reset the next try would match a held cell.
    expected = 0;
    std::this_thread::yield();
  }
  return true;
}

void CVSpinLock::Unlock() {
  if (m_cell) m_cell->store(0, std::memory_order_release);
}

}  // namespace _korva_vi
