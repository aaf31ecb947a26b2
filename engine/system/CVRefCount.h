// CVRefCount: an intrusive reference count changed only by atomic additions.
// An object starts at 0; the Release that brings it back to 0 deletes it
// through its virtual destructor, so such objects must live on the heap.
#pragma once

#include <atomic>

namespace _korva_vi {

template <class T>
class CVRefCount {
 public:
  virtual ~CVRefCount() = default;
  int AddRef() { return m_refCount.fetch_add(1) + 1; }
  int Release() {
    const int left = m_refCount.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }
  int GetRefCount() const { return m_refCount.load(); }

 protected:
  CVRefCount() = default;
  CVRefCount(const CVRefCount&) = delete;
  CVRefCount& operator=(const CVRefCount&) = delete;

 private:
  std::atomic<int> m_refCount{0};
};

}  // namespace _korva_vi
