// The engine's chained hash maps: seven concrete maps and the CVMap template.
//
// All share one design: a bucket table (17 buckets unless InitHashTable says
// otherwise) made on the first insertion and never grown or re-hashed, entries
// chained at the head of their bucket, entries carved from blocks with a free
// list, iteration by positions (bucket by bucket, newest first within a
// bucket), and release of everything when the last entry goes. Maps never free
// what pointer values point to. String keys are compared exactly; the empty
// key is a key of its own. Not thread-safe: holders serialise access.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "engine/base/CVMem.h"
#include "engine/base/CVString.h"
#include "engine/base/node_blocks.h"

namespace _korva_vi {

// The string hash over UTF-16 units up to the NUL: h = h * 33 + unit.
inline std::uint32_t VHashString(const unsigned short* key) {
  std::uint32_t h = 0;
  if (key != nullptr) {
    for (; *key != 0; ++key) h = h * 33u + *key;
  }
  return h;
}

struct VStringKeyOps {
  using Arg = const unsigned short*;
  static constexpr bool kRefusesNull = true;
  static std::uint64_t Hash(Arg key) { return VHashString(key); }
  static bool Equal(const CVString& stored, Arg key) { return stored.Compare(key) == 0; }
  static void Store(CVString& stored, Arg key) { stored = key; }
  static bool IsNull(Arg key) { return key == nullptr; }
};

// Integer and pointer keys hash as (low 32 bits >> 4); the CVMap template
// keeps all 64 bits.
template <class KEY, bool kWide = false>
struct VScalarKeyOps {
  using Arg = KEY;
  static constexpr bool kRefusesNull = false;
  static std::uint64_t Hash(Arg key) {
    std::uint64_t bits;
    if constexpr (std::is_pointer_v<KEY>) {
      bits = reinterpret_cast<std::uintptr_t>(key);
    } else {
      bits = static_cast<std::uint64_t>(key);
    }
    return (kWide ? bits : static_cast<std::uint32_t>(bits)) >> 4;
  }
  static bool Equal(const KEY& stored, Arg key) { return stored == key; }
  static void Store(KEY& stored, Arg key) { stored = key; }
  static bool IsNull(Arg) { return false; }
};

template <class KEY, class VALUE, class Ops>
class VHashMap {
 public:
  using KeyArg = typename Ops::Arg;
  struct CAssoc {
    CAssoc* pNext;
    std::uint32_t nHashValue;  // bucket index
    KEY key;
    VALUE value;
  };

  explicit VHashMap(int blockSize = 10) : m_nBlockSize(blockSize > 0 ? blockSize : 10) {}
  virtual ~VHashMap() { RemoveAll(); }
  VHashMap(const VHashMap&) = delete;
  VHashMap& operator=(const VHashMap&) = delete;
  // A move hands the table and the entry blocks over, allocating nothing; the
  // source is left empty with the default table size.
  VHashMap(VHashMap&& other) noexcept : m_nBlockSize(other.m_nBlockSize) { TakeEntries(other); }
  VHashMap& operator=(VHashMap&& other) noexcept {
    if (this != &other) {
      RemoveAll();
      TakeEntries(other);
    }
    return *this;
  }

  int GetCount() const { return m_nCount; }
  bool IsEmpty() const { return m_nCount == 0; }
  unsigned GetHashTableSize() const { return m_nHashTableSize; }
  bool HasHashTable() const { return m_pHashTable != nullptr; }
  int GetBlockCount() const {
    int n = 0;
    for (VNodeBlock* b = m_pBlocks; b != nullptr; b = b->next) ++n;
    return n;
  }

  // Meant for an empty map: entries are not re-hashed. size < 1 makes no table.
  void InitHashTable(unsigned size, int allocNow = 1) {
    VDelete(m_pHashTable);
    m_pHashTable = nullptr;
    if (allocNow != 0 && size >= 1 && size <= 0x7FFFFFFFu) {
      m_pHashTable = VNew<CAssoc*>(static_cast<int>(size), __FILE__, __LINE__);
    }
    m_nHashTableSize = size;
  }

  int Lookup(KeyArg key, VALUE& out) const {
    if (Ops::IsNull(key)) return 0;
    std::uint32_t bucket;
    const CAssoc* assoc = GetAssocAt(key, bucket);
    if (assoc == nullptr) return 0;
    out = assoc->value;
    return 1;
  }

  // The stored value of key, or null; valid until that entry is removed.
  VALUE* Find(KeyArg key) {
    if (Ops::IsNull(key)) return nullptr;
    std::uint32_t bucket;
    CAssoc* assoc = GetAssocAt(key, bucket);
    return assoc == nullptr ? nullptr : &assoc->value;
  }
  const VALUE* Find(KeyArg key) const { return const_cast<VHashMap*>(this)->Find(key); }

  // A missing key gets a new entry with a zeroed or empty value. When memory
  // runs out the answer is a scratch value that the map does not keep.
  VALUE& operator[](KeyArg key) {
    std::uint32_t bucket;
    CAssoc* assoc = GetAssocAt(key, bucket);
    if (assoc != nullptr) return assoc->value;
    if (m_pHashTable == nullptr) {
      if (m_nHashTableSize == 0) m_nHashTableSize = 17;
      InitHashTable(m_nHashTableSize, 1);
      if (m_pHashTable == nullptr) return Scratch();
      bucket = static_cast<std::uint32_t>(Ops::Hash(key) % m_nHashTableSize);
    }
    assoc = NewAssoc();
    if (assoc == nullptr) return Scratch();
    Ops::Store(assoc->key, key);
    assoc->nHashValue = bucket;
    assoc->pNext = m_pHashTable[bucket];
    m_pHashTable[bucket] = assoc;
    return assoc->value;
  }

  void SetAt(KeyArg key, const VALUE& value) {
    if (Ops::kRefusesNull && Ops::IsNull(key)) return;
    (*this)[key] = value;
  }

  int RemoveKey(KeyArg key) {
    if (m_pHashTable == nullptr || m_nHashTableSize == 0 || Ops::IsNull(key)) return 0;
    CAssoc** link = &m_pHashTable[Ops::Hash(key) % m_nHashTableSize];
    for (CAssoc* assoc = *link; assoc != nullptr; link = &assoc->pNext, assoc = assoc->pNext) {
      if (Ops::Equal(assoc->key, key)) {
        *link = assoc->pNext;
        FreeAssoc(assoc);
        return 1;
      }
    }
    return 0;
  }

  void RemoveAll() {
    if (m_pHashTable != nullptr) {
      for (std::uint32_t b = 0; b < m_nHashTableSize; ++b) {
        for (CAssoc* assoc = m_pHashTable[b]; assoc != nullptr; assoc = assoc->pNext)
          Destroy(assoc);
      }
      VDelete(m_pHashTable);
      m_pHashTable = nullptr;
    }
    m_nCount = 0;
    m_pFreeList = nullptr;
    VNodeBlock::FreeChain(m_pBlocks);
  }

  VPOSITION GetStartPosition() const { return m_nCount > 0 ? VSTART_POSITION : nullptr; }

  // Gives the entry at pos and moves pos on (NULL after the last entry).
  void GetNextAssoc(VPOSITION& pos, KEY& key, VALUE& value) const {
    const CAssoc* assoc;
    if (pos == VSTART_POSITION) {
      assoc = NextFilledBucket(0);
      if (assoc == nullptr) {
        pos = nullptr;
        return;
      }
    } else {
      assoc = static_cast<const CAssoc*>(pos);
      if (assoc == nullptr) return;
    }
    key = assoc->key;
    value = assoc->value;
    const CAssoc* next = assoc->pNext;
    if (next == nullptr) next = NextFilledBucket(assoc->nHashValue + 1);
    pos = const_cast<CAssoc*>(next);
  }

 protected:
  CAssoc* GetAssocAt(KeyArg key, std::uint32_t& bucket) const {
    bucket =
        m_nHashTableSize == 0 ? 0 : static_cast<std::uint32_t>(Ops::Hash(key) % m_nHashTableSize);
    if (m_pHashTable == nullptr) return nullptr;
    for (CAssoc* assoc = m_pHashTable[bucket]; assoc != nullptr; assoc = assoc->pNext) {
      if (Ops::Equal(assoc->key, key)) return assoc;
    }
    return nullptr;
  }

 private:
  const CAssoc* NextFilledBucket(std::uint32_t from) const {
    if (m_pHashTable == nullptr) return nullptr;
    for (std::uint32_t b = from; b < m_nHashTableSize; ++b) {
      if (m_pHashTable[b] != nullptr) return m_pHashTable[b];
    }
    return nullptr;
  }

  CAssoc* NewAssoc() {
    if (m_pFreeList == nullptr && !VNodeBlock::Refill(m_pBlocks, m_nBlockSize, m_pFreeList))
      return nullptr;
    CAssoc* assoc = m_pFreeList;
    m_pFreeList = assoc->pNext;
    ++m_nCount;
    std::memset(static_cast<void*>(&assoc->key), 0, sizeof(KEY));
    std::memset(static_cast<void*>(&assoc->value), 0, sizeof(VALUE));
    ::new (static_cast<void*>(&assoc->key)) KEY();
    ::new (static_cast<void*>(&assoc->value)) VALUE();
    return assoc;
  }

  static void Destroy(CAssoc* assoc) {
    assoc->key.~KEY();
    assoc->value.~VALUE();
  }

  void FreeAssoc(CAssoc* assoc) {
    Destroy(assoc);
    assoc->pNext = m_pFreeList;
    m_pFreeList = assoc;
    if (--m_nCount == 0) RemoveAll();
  }

  void TakeEntries(VHashMap& other) {
    m_pHashTable = other.m_pHashTable;
    m_nHashTableSize = other.m_nHashTableSize;
    m_nCount = other.m_nCount;
    m_pFreeList = other.m_pFreeList;
    m_pBlocks = other.m_pBlocks;
    other.m_pHashTable = nullptr;
    other.m_nHashTableSize = kDefaultHashTableSize;
    other.m_nCount = 0;
    other.m_pFreeList = nullptr;
    other.m_pBlocks = nullptr;
  }

  VALUE& Scratch() {
    m_scratch = VALUE();
    return m_scratch;
  }

  static constexpr std::uint32_t kDefaultHashTableSize = 17;
  CAssoc** m_pHashTable = nullptr;
  std::uint32_t m_nHashTableSize = kDefaultHashTableSize;
  int m_nCount = 0;
  CAssoc* m_pFreeList = nullptr;
  int m_nBlockSize;
  VNodeBlock* m_pBlocks = nullptr;
  VALUE m_scratch{};
};

// String-keyed maps add the raw hash and a look-up of the stored key.
template <class VALUE>
class VStringKeyMap : public VHashMap<CVString, VALUE, VStringKeyOps> {
 public:
  using VHashMap<CVString, VALUE, VStringKeyOps>::VHashMap;
  static std::uint32_t HashKey(const unsigned short* key) { return VHashString(key); }
  int LookupKey(const unsigned short* key, const unsigned short*& stored) const {
    if (key == nullptr) return 0;
    std::uint32_t bucket;
    auto* assoc = this->GetAssocAt(key, bucket);
    if (assoc == nullptr) return 0;
    stored = static_cast<const unsigned short*>(assoc->key);
    return 1;
  }
};

// Scalar-keyed maps that can confirm a key.
template <class KEY, class VALUE>
class VScalarKeyMap : public VHashMap<KEY, VALUE, VScalarKeyOps<KEY>> {
 public:
  using VHashMap<KEY, VALUE, VScalarKeyOps<KEY>>::VHashMap;
  int LookupKey(KEY key, KEY& stored) const {
    std::uint32_t bucket;
    if (this->GetAssocAt(key, bucket) == nullptr) return 0;
    stored = key;
    return 1;
  }
};

class CVMapWordToPtr : public VHashMap<unsigned short, void*, VScalarKeyOps<unsigned short>> {
 public:
  using VHashMap::VHashMap;
};

class CVMapStringToPtr : public VStringKeyMap<void*> {
 public:
  explicit CVMapStringToPtr(int blockSize = 10) : VStringKeyMap<void*>(blockSize) {}
  CVMapStringToPtr(const CVMapStringToPtr& other) : VStringKeyMap<void*>(10) { CopyFrom(other); }
  CVMapStringToPtr& operator=(const CVMapStringToPtr& other) {
    if (this != &other) {
      RemoveAll();
      CopyFrom(other);
    }
    return *this;
  }
  CVMapStringToPtr(CVMapStringToPtr&&) noexcept = default;
  CVMapStringToPtr& operator=(CVMapStringToPtr&&) noexcept = default;

 private:
  void CopyFrom(const CVMapStringToPtr& other) {
    VPOSITION pos = other.GetStartPosition();
    CVString key;
    void* value = nullptr;
    while (pos != nullptr) {
      other.GetNextAssoc(pos, key, value);
      (*this)[key] = value;
    }
  }
};

class CVMapPtrToPtr : public VHashMap<void*, void*, VScalarKeyOps<void*>> {
 public:
  using VHashMap::VHashMap;
  void* GetValueAt(void* key) const {
    void* value = nullptr;
    return Lookup(key, value) != 0 ? value : nullptr;
  }
};

class CVMapDWordToString : public VScalarKeyMap<std::uint64_t, CVString> {
 public:
  using VScalarKeyMap::SetAt;
  using VScalarKeyMap::VScalarKeyMap;
  void SetAt(std::uint64_t key, const unsigned short* text) { (*this)[key] = text; }
};

class CVMapStringToString : public VStringKeyMap<CVString> {
 public:
  using VStringKeyMap::SetAt;
  using VStringKeyMap::VStringKeyMap;
  void SetAt(const unsigned short* key, const unsigned short* text) {
    if (key != nullptr) (*this)[key] = text;
  }
};

class CVMapULongToULong : public VScalarKeyMap<std::uint32_t, std::uint32_t> {
 public:
  using VScalarKeyMap::VScalarKeyMap;
};

class CVMapStringToInt : public VStringKeyMap<int> {
 public:
  using VStringKeyMap::VStringKeyMap;
};

// The template map over integral keys, with (key >> 4) mod size buckets.
template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
class CVMap : public VHashMap<KEY, VALUE, VScalarKeyOps<KEY, true>> {
 public:
  using VHashMap<KEY, VALUE, VScalarKeyOps<KEY, true>>::VHashMap;
};

}  // namespace _korva_vi
