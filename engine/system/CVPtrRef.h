// CVPtrRef: a smart pointer over a CVRefCount object. Holding one is holding
// a reference; copies may be made and dropped on any thread.
#pragma once

#include <utility>

namespace _korva_vi {

template <class T>
class CVPtrRef {
 public:
  CVPtrRef() = default;
  CVPtrRef(T* p) : m_p(p) {  // NOLINT: takes a reference like an assignment
    if (m_p) m_p->AddRef();
  }
  CVPtrRef(const CVPtrRef& other) : CVPtrRef(other.m_p) {}
  CVPtrRef(CVPtrRef&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
  ~CVPtrRef() { Reset(nullptr); }
  CVPtrRef& operator=(const CVPtrRef& other) {
    Reset(other.m_p);
    return *this;
  }
  CVPtrRef& operator=(CVPtrRef&& other) noexcept {
    if (this != &other) {
      Reset(nullptr);
      m_p = std::exchange(other.m_p, nullptr);
    }
    return *this;
  }

  // Nothing when `p` is already held; otherwise releases the held object
  // and takes a reference on `p`.
  void Reset(T* p) {
    if (p == m_p) return;
    T* old = m_p;
    m_p = p;
    if (m_p) m_p->AddRef();
    if (old) old->Release();
  }

  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  T& operator*() const { return *m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};

}  // namespace _korva_vi
