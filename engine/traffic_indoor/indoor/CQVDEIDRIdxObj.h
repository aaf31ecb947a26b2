// The index objects of an offline indoor package's ".dat" file: the layer
// entry of the header, the three plain offset tables (block set, block,
// parcel), the indoor unit (buildings of one grid cell) and the floors unit
// (floors of one building). Each decodes itself from bytes its reader has
// fetched; a count whose 16-bit byte length would wrap, or bytes that run
// short, fail the object and leave it empty.
//
// Values; one thread at a time (the package reader, under its owner's
// package lock).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/CVString.h"
#include "engine/data/offline/CQVMDIdxObj.h"

namespace _korva_vi {

enum EQVDEIDRIdxObjType : std::uint16_t {
  QVDEIDR_IDX_LAYER = 1,
  QVDEIDR_IDX_BLOCKSET = 2,
  QVDEIDR_IDX_BLOCK = 3,
  QVDEIDR_IDX_PARCEL = 4,
  QVDEIDR_IDX_INDOORUNIT = 5,
  QVDEIDR_IDX_FLOORSUNIT = 6,
  QVDEIDR_IDX_BASE = 0xFFFF,
};

// An offset that stands for "nothing here".
constexpr std::uint32_t kQVDEIDRNone = 0xFFFFFFFFu;

// The layer entry and the offset tables are those of the vector packages.
using CQVDEIDRIdxObj = CQVMDIdxObj;
using CQVDEIDRIdxLayer = CQVMDIdxLayer;
using CQVDEIDRIdxTable = CQVMDIdxTable;

// Offsets of blocks, by block number 2.
class CQVDEIDRIdxBlockSet : public CQVDEIDRIdxTable {
 public:
  CQVDEIDRIdxBlockSet() : CQVDEIDRIdxTable(QVDEIDR_IDX_BLOCKSET) {}
};

// Offsets of parcels, by block number 3.
class CQVDEIDRIdxBlock : public CQVDEIDRIdxTable {
 public:
  CQVDEIDRIdxBlock() : CQVDEIDRIdxTable(QVDEIDR_IDX_BLOCK) {}
};

// Offsets of indoor units, by block number 4 (0 also means none).
class CQVDEIDRIdxParcel : public CQVDEIDRIdxTable {
 public:
  CQVDEIDRIdxParcel() : CQVDEIDRIdxTable(QVDEIDR_IDX_PARCEL) {}
};

// A head with a count and a body of named entries whose relative offsets are
// stored made absolute (relative + base, in 32-bit arithmetic).
class CQVDEIDRIdxNamedUnit : public CQVDEIDRIdxObj {
 public:
  unsigned GetHeadLength() const { return m_headLength; }
  unsigned GetBodyLength() const { return m_count * m_entryLength; }
  // The head's length, or 0 for short data or a count whose body length
  // would not fit in 16 bits.
  unsigned ReadHead(const char* data, unsigned length);
  // The body's length, or 0 when `length` is shorter.
  unsigned ReadBody(const char* data, unsigned length);
  // The stored offset of the first entry named `name`; null for none or an
  // empty name.
  const std::uint32_t* GetAt(const CVString& name) const;
  int GetCount() const { return static_cast<int>(m_names.size()); }
  const CVString& GetName(int i) const { return m_names[static_cast<std::size_t>(i)]; }
  void Release();

 protected:
  CQVDEIDRIdxNamedUnit(std::uint16_t type, unsigned headLength, unsigned nameLength)
      : CQVDEIDRIdxObj(type),
        m_headLength(headLength),
        m_nameLength(nameLength),
        m_entryLength(nameLength + 4) {}

  std::uint32_t m_base = 0;

 private:
  const unsigned m_headLength, m_nameLength, m_entryLength;
  unsigned m_count = 0;
  std::vector<CVString> m_names;
  std::vector<std::uint32_t> m_offsets;
};

// The buildings of one grid cell; a building's floors unit lies at its
// relative offset + the unit's offset + 16.
class CQVDEIDRIdxIndoorUnit : public CQVDEIDRIdxNamedUnit {
 public:
  CQVDEIDRIdxIndoorUnit() : CQVDEIDRIdxNamedUnit(QVDEIDR_IDX_INDOORUNIT, 18, 20) {}
  void Init(std::uint32_t offset) {
    Release();
    m_base = offset + 16;
  }
};

// The floors of one building; a floor's tile record lies at its relative
// offset + the unit's offset.
class CQVDEIDRIdxFloorsUnit : public CQVDEIDRIdxNamedUnit {
 public:
  CQVDEIDRIdxFloorsUnit() : CQVDEIDRIdxNamedUnit(QVDEIDR_IDX_FLOORSUNIT, 2, 4) {}
  void Init(std::uint32_t offset) {
    Release();
    m_base = offset;
  }
};

}  // namespace _korva_vi
