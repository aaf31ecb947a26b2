// The index objects of an offline vector package: the 8-byte level-range
// entry of the map head, and the three plain offset tables the reader walks
// from a range down to a tile (block set, block, parcel). Each object
// decodes itself from bytes its reader has already fetched; the writers are
// part of the interface but write nothing (packages are only read here).
//
// Offline indoor packages use the same entry and tables.
//
// Values; one thread at a time (the package frame, under its owner's frame
// mutex). The frame hands loaded tables to its index cache, which owns them.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/model/CQVDBBase.h"

namespace _korva_vi {

enum EQVMDIdxObjType : std::uint16_t {
  QVMD_IDX_LAYER = 1,
  QVMD_IDX_BLOCKSET = 2,
  QVMD_IDX_BLOCK = 3,
  QVMD_IDX_PARCEL = 4,
  QVMD_IDX_NONE = 0xFFFF,
};

// A table entry that stands for "nothing here".
constexpr std::uint32_t kQVMDNoEntry = 0xFFFFFFFFu;

class CQVMDIdxObj : public CQVDBBase {
 public:
  explicit CQVMDIdxObj(std::uint16_t type = QVMD_IDX_NONE) : m_type(type) {}

  int SetObjType(std::uint16_t type) {
    m_type = type;
    return 1;
  }
  std::uint16_t GetObjType() const { return m_type; }

 protected:
  std::uint16_t m_type;
  std::uint16_t m_reserved = 0;
};

// One level-range entry: where the range's head lies and which levels it
// serves. The first level is not stored; the map head assigns it.
class CQVMDIdxLayer : public CQVMDIdxObj {
 public:
  CQVMDIdxLayer() : CQVMDIdxObj(QVMD_IDX_LAYER) {}

  static unsigned GetLength() { return 8; }
  // 8, or 0 (emptied) for null data, fewer than 8 bytes or a level count of 0.
  unsigned Read(const char* data, unsigned length);
  unsigned Write(char*, unsigned) const { return 0; }

  std::uint32_t m_offset = 0;
  std::uint16_t m_dataLevel = 0;
  std::uint16_t m_levelCount = 0;
  std::uint16_t m_firstLevel = 0;  // assigned by CQVMDInfo::Read
};

// A table of columns x rows entries of u32 offsets. A table's byte length
// is held in 16 bits, which the split counts' range of 1..127 keeps it under.
class CQVMDIdxTable : public CQVMDIdxObj {
 public:
  // Sizes the table at columns x rows entries of `entrySize` bytes (entries
  // zeroed). 0 (empty) for a count outside 1..127 or an entry size other
  // than 4.
  int Init(int columns, int rows, int entrySize);
  unsigned GetLength() const { return m_length; }
  // Copies the table: its length, or 0 when `length` is shorter or the
  // table was not sized.
  unsigned Read(const char* data, unsigned length);
  // Entry i, or null when 4i is not below the length.
  const std::uint32_t* GetAt(unsigned i) const;
  void Release();
  unsigned Write(char*, unsigned) const { return 0; }

 protected:
  explicit CQVMDIdxTable(std::uint16_t type) : CQVMDIdxObj(type) {}

 private:
  std::uint16_t m_length = 0;
  std::vector<std::uint32_t> m_entries;
};

// Offsets of block tables, by block number.
class CQVMDIdxBlockSet : public CQVMDIdxTable {
 public:
  CQVMDIdxBlockSet() : CQVMDIdxTable(QVMD_IDX_BLOCKSET) {}
};

// Offsets of parcel tables, by parcel number.
class CQVMDIdxBlock : public CQVMDIdxTable {
 public:
  CQVMDIdxBlock() : CQVMDIdxTable(QVMD_IDX_BLOCK) {}
};

// Offsets of tile records, by tile number: 0 the tile exists and is empty,
// 0xFFFFFFFF no tile.
class CQVMDIdxParcel : public CQVMDIdxTable {
 public:
  CQVMDIdxParcel() : CQVMDIdxTable(QVMD_IDX_PARCEL) {}
};

}  // namespace _korva_vi
