// CVArray: the engine's growable array template.
//
// Storage comes from CVMem. Elements are moved between storage blocks by byte
// copy, so every element type must survive being moved bytewise (CVString and
// CVBundle do); class-type elements are constructed in zero-filled storage,
// assigned with their own assignment and destroyed explicitly. Growth follows
// the grow-by step, or automatically 4 below 32 elements, else size / 8 capped
// at 1024. Element access is unchecked; the size-changing operations refuse
// negative sizes and out-of-range removals instead of corrupting memory.
// A move hands the storage over and leaves the source empty (its grow-by step
// kept), allocating nothing. Not thread-safe.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "engine/base/CVMem.h"

namespace _korva_vi {

template <class TYPE, class ARG_TYPE = const TYPE&>
class CVArray {
 public:
  CVArray() = default;
  CVArray(const CVArray& other) { Copy(other); }
  CVArray& operator=(const CVArray& other) {
    if (this != &other) Copy(other);
    return *this;
  }
  CVArray(CVArray&& other) noexcept : m_nGrowBy(other.m_nGrowBy) { TakeStorage(other); }
  CVArray& operator=(CVArray&& other) noexcept {
    if (this != &other) {
      SetSize(0, -1);
      TakeStorage(other);
    }
    return *this;
  }
  virtual ~CVArray() { SetSize(0, -1); }

  int GetSize() const { return m_nSize; }
  int GetUpperBound() const { return m_nSize - 1; }
  int GetCapacity() const { return m_nMaxSize; }
  int GetGrowBy() const { return m_nGrowBy; }
  int GetVersion() const { return m_nVersion; }
  bool IsEmpty() const { return m_nSize == 0; }
  TYPE* GetData() { return m_pData; }
  const TYPE* GetData() const { return m_pData; }
  TYPE& GetAt(int i) { return m_pData[i]; }
  const TYPE& GetAt(int i) const { return m_pData[i]; }
  TYPE& ElementAt(int i) { return m_pData[i]; }
  TYPE& operator[](int i) { return m_pData[i]; }
  const TYPE& operator[](int i) const { return m_pData[i]; }
  void SetAt(int i, ARG_TYPE value) { m_pData[i] = value; }

  // 1, or 0 when allocation fails (the array then is unchanged, except that a
  // failed first allocation leaves it empty). growBy -1 keeps the step.
  int SetSize(int newSize, int growBy = -1);
  void RemoveAll() { SetSize(0, -1); }
  void SetAtGrow(int index, ARG_TYPE value);
  int Add(ARG_TYPE value) {
    const int index = m_nSize;
    SetAtGrow(index, value);
    return index;
  }
  void InsertAt(int index, ARG_TYPE value, int count = 1);
  void RemoveAt(int index, int count = 1);
  void Copy(const CVArray& src);
  // Both answer the size before appending.
  int Append(const CVArray& src) { return Append(src.m_pData, static_cast<unsigned>(src.m_nSize)); }
  int Append(const TYPE* items, unsigned n);

 private:
  static constexpr bool kPlain = std::is_trivially_copyable_v<TYPE>;

  static void Construct(TYPE* p, int n) {
    std::memset(static_cast<void*>(p), 0, sizeof(TYPE) * static_cast<std::size_t>(n));
    if constexpr (!kPlain) {
      for (int i = 0; i < n; ++i) ::new (static_cast<void*>(p + i)) TYPE();
    }
  }
  static void Destroy(TYPE* p, int n) {
    if constexpr (!kPlain) {
      for (int i = 0; i < n; ++i) p[i].~TYPE();
    }
  }
  static TYPE* AllocateElements(int n) {
    const std::uint64_t bytes = static_cast<std::uint64_t>(n) * sizeof(TYPE);
    if (n <= 0 || bytes > 0x7FFFFFFFu) return nullptr;
    return static_cast<TYPE*>(CVMem::Allocate(static_cast<unsigned>(bytes), __FILE__, __LINE__));
  }
  // Takes other's storage into this empty array; other is left empty.
  void TakeStorage(CVArray& other) {
    m_pData = other.m_pData;
    m_nSize = other.m_nSize;
    m_nMaxSize = other.m_nMaxSize;
    ++m_nVersion;
    other.m_pData = nullptr;
    other.m_nSize = other.m_nMaxSize = 0;
    ++other.m_nVersion;
  }
  bool Holds(const TYPE* p) const {
    return m_pData != nullptr && p >= m_pData && p < m_pData + m_nSize;
  }

  TYPE* m_pData = nullptr;
  int m_nSize = 0;
  int m_nMaxSize = 0;
  int m_nGrowBy = 0;
  int m_nVersion = 0;
};

template <class TYPE, class ARG_TYPE>
int CVArray<TYPE, ARG_TYPE>::SetSize(int newSize, int growBy) {
  if (growBy != -1) m_nGrowBy = growBy;
  if (newSize < 0) return 0;
  if (newSize == 0) {
    if (m_pData != nullptr) {
      Destroy(m_pData, m_nSize);
      CVMem::Deallocate(m_pData);
      m_pData = nullptr;
    }
    m_nSize = m_nMaxSize = 0;
    return 1;
  }
  if (m_pData == nullptr) {
    m_pData = AllocateElements(newSize);
    if (m_pData == nullptr) {
      m_nSize = m_nMaxSize = 0;
      return 0;
    }
    Construct(m_pData, newSize);
    m_nSize = m_nMaxSize = newSize;
    return 1;
  }
  if (newSize <= m_nMaxSize) {
    if (newSize > m_nSize) {
      Construct(m_pData + m_nSize, newSize - m_nSize);
    } else {
      Destroy(m_pData + newSize, m_nSize - newSize);
    }
    m_nSize = newSize;
    return 1;
  }
  int step = m_nGrowBy;
  if (step == 0) {
    step = m_nSize < 32 ? 4 : (m_nSize / 8 > 1024 ? 1024 : m_nSize / 8);
  }
  const long long wanted = static_cast<long long>(m_nMaxSize) + step;
  const long long capacity = newSize > wanted ? newSize : wanted;
  if (capacity > 0x7FFFFFFF) return 0;
  TYPE* grown = AllocateElements(static_cast<int>(capacity));
  if (grown == nullptr) return 0;
  std::memcpy(static_cast<void*>(grown), static_cast<const void*>(m_pData),
              sizeof(TYPE) * static_cast<std::size_t>(m_nSize));
  Construct(grown + m_nSize, newSize - m_nSize);
  CVMem::Deallocate(m_pData);
  m_pData = grown;
  m_nSize = newSize;
  m_nMaxSize = static_cast<int>(capacity);
  return 1;
}

template <class TYPE, class ARG_TYPE>
void CVArray<TYPE, ARG_TYPE>::SetAtGrow(int index, ARG_TYPE value) {
  if (index < 0) return;
  if (index >= m_nSize) {
    // The value may live in this array's storage, which growing frees.
    if (Holds(&value)) {
      TYPE copy(value);
      if (SetSize(index + 1, -1) == 0) return;
      ++m_nVersion;
      m_pData[index] = copy;
      return;
    }
    if (SetSize(index + 1, -1) == 0) return;
  }
  if (m_pData != nullptr && index < m_nSize) {
    ++m_nVersion;
    m_pData[index] = value;
  }
}

template <class TYPE, class ARG_TYPE>
void CVArray<TYPE, ARG_TYPE>::InsertAt(int index, ARG_TYPE value, int count) {
  if (index < 0 || count <= 0) return;
  const TYPE copy(value);  // the value may live in the storage being moved
  if (index < m_nSize) {
    const int oldSize = m_nSize;
    if (SetSize(m_nSize + count, -1) == 0) return;
    Destroy(m_pData + oldSize, count);
    std::memmove(static_cast<void*>(m_pData + index + count),
                 static_cast<const void*>(m_pData + index),
                 sizeof(TYPE) * static_cast<std::size_t>(oldSize - index));
    Construct(m_pData + index, count);
  } else {
    if (SetSize(index + count, -1) == 0) return;
  }
  for (int i = 0; i < count; ++i) m_pData[index + i] = copy;
}

template <class TYPE, class ARG_TYPE>
void CVArray<TYPE, ARG_TYPE>::RemoveAt(int index, int count) {
  if (index < 0 || count <= 0 || index > m_nSize - count) return;
  Destroy(m_pData + index, count);
  std::memmove(static_cast<void*>(m_pData + index),
               static_cast<const void*>(m_pData + index + count),
               sizeof(TYPE) * static_cast<std::size_t>(m_nSize - index - count));
  m_nSize -= count;
}

template <class TYPE, class ARG_TYPE>
void CVArray<TYPE, ARG_TYPE>::Copy(const CVArray& src) {
  if (this == &src) return;
  if (SetSize(src.m_nSize, -1) == 0) return;
  if constexpr (kPlain) {
    if (m_nSize > 0)
      std::memcpy(static_cast<void*>(m_pData), src.m_pData,
                  sizeof(TYPE) * static_cast<std::size_t>(m_nSize));
  } else {
    for (int i = 0; i < m_nSize; ++i) m_pData[i] = src.m_pData[i];
  }
}

template <class TYPE, class ARG_TYPE>
int CVArray<TYPE, ARG_TYPE>::Append(const TYPE* items, unsigned n) {
  const int oldSize = m_nSize;
  if (n == 0 || items == nullptr || n > static_cast<unsigned>(0x7FFFFFFF - oldSize)) return oldSize;
  if (Holds(items)) {
    // Appending (part of) itself: copy first, the storage may move.
    CVArray copy;
    if (copy.Append(items, n) != 0 || copy.m_nSize != static_cast<int>(n)) return oldSize;
    return Append(copy.m_pData, n);
  }
  if (SetSize(oldSize + static_cast<int>(n), -1) == 0) return oldSize;
  if constexpr (kPlain) {
    std::memcpy(static_cast<void*>(m_pData + oldSize), items, sizeof(TYPE) * n);
  } else {
    for (unsigned i = 0; i < n; ++i) m_pData[oldSize + static_cast<int>(i)] = items[i];
  }
  return oldSize;
}

}  // namespace _korva_vi
