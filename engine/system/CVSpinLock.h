// CVSpinLock: a busy-waiting lock for very short critical sections around
// keyed groups of render resources. Must be created before use; never hold it
// across anything that can block.
#pragma once

#include <atomic>
#include <cstdint>

namespace _korva_vi {

class CVSpinLock {
 public:
  CVSpinLock() = default;
  ~CVSpinLock();
  CVSpinLock(const CVSpinLock&) = delete;
  CVSpinLock& operator=(const CVSpinLock&) = delete;

  // Makes the lock cell; the name is ignored. 1 on success.
  int Create(const unsigned short* name = nullptr);
  // Spins until held; false only when the lock was never created.
  bool Lock();
  void Unlock();

 private:
  std::atomic<std::uint32_t>* m_cell = nullptr;
};

}  // namespace _korva_vi
