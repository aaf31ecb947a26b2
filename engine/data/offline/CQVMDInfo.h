// The head of an offline vector package: CQVMDInfo (the 256-byte map head
// with its level-range entries) and CQVMDLayer (a range's 64-byte head and
// its table of block-set offsets). A failed read leaves the object empty.
//
// Values; one thread at a time (the package frame, under its owner's frame
// mutex).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/data/offline/CQVMDIdxObj.h"

namespace _korva_vi {

// The level-range entries of a map head, as the vector and indoor packages
// store them: `count` 8-byte entries from `data`, each given its first
// level (the last entry starts at `lowest`, each earlier one where the
// levels of the one after it end). false, with `out` emptied, when an entry
// has a level count of 0.
bool QVMDReadRangeEntries(const char* data, std::uint32_t count, std::uint16_t lowest,
                          std::vector<CQVMDIdxLayer>& out);
// The entry serving `level` clamped into [lowest, highest]: the last entry
// (walking back from the end) whose levels hold it; its index, first level
// and data level. false when none does.
bool QVMDFindRange(const std::vector<CQVMDIdxLayer>& entries, std::uint16_t lowest,
                   std::uint16_t highest, std::uint16_t level, std::uint16_t& index,
                   std::uint16_t& firstLevel, std::uint16_t& dataLevel);

class CQVMDInfo {
 public:
  // Entries that fit between byte 84 and the end of the 256 bytes.
  static constexpr std::uint32_t kMaxRanges = 21;

  static unsigned GetLength() { return 256; }
  void Init() { Release(); }
  void Release();
  // 256, or 0 (emptied) for short data, a bound that is not a proper
  // rectangle, levels out of order, more ranges than the highest level or
  // than the 256 bytes hold, another format or magic, or an entry with a
  // level count of 0. Assigns every entry its first level.
  unsigned Read(const char* data, unsigned length);
  // The range serving `level` (clamped into the package's levels): its
  // index in entry order, its first level and its data level; 0 when no
  // range holds the level.
  int GetLayer(std::uint16_t level, std::uint16_t& index, std::uint16_t& firstLevel,
               std::uint16_t& dataLevel) const;
  unsigned Write(char*, unsigned) const { return 0; }

  std::uint32_t m_word0 = 0;  // carried, not interpreted
  std::uint32_t m_version = 0;
  std::uint32_t m_word8 = 0;  // carried, not interpreted
  char m_magic[32] = {};
  // The city bound the user records read (left, bottom, right, top); carried.
  std::uint32_t m_cityBound[4] = {};
  // The package grid's extent.
  std::int32_t m_left = 0, m_bottom = 0, m_right = 0, m_top = 0;
  std::uint16_t m_lowestLevel = 0;
  std::uint16_t m_highestLevel = 0;
  std::uint32_t m_rangeCount = 0;
  std::vector<CQVMDIdxLayer> m_layers;
};

class CQVMDLayer {
 public:
  static unsigned GetHeadLength() { return 64; }
  // 64, or 0 (emptied) for short data, a range table of no entry or of
  // more than `maxEntries` (the caller's bound: the entries the file can
  // hold). Sizes the table; a stored 0 in the carried word becomes
  // 0xFFFFFFFF.
  unsigned ReadHead(const char* data, unsigned length, std::uint32_t maxEntries);
  std::uint64_t GetDataLength() const { return 4ull * m_tableCount; }
  // Copies the range table: its length, or 0 when `length` is shorter or no
  // head was read.
  std::uint64_t ReadData(const char* data, std::uint64_t length);
  // Entry i, or null when 4i is not below the table's length.
  const std::uint32_t* GetAt(std::uint32_t i) const;
  void Init() { Release(); }
  void Release();
  unsigned WriteHead(char*, unsigned) const { return 0; }
  unsigned WriteData(char*, unsigned) const { return 0; }

  // Block-set columns and rows, blocks per set, parcels per block, tiles
  // per parcel (columns, rows each), read as signed bytes.
  int m_split[8] = {};
  std::uint32_t m_word = 0;  // carried, not interpreted
  std::uint32_t m_tableCount = 0;
  std::uint32_t m_tableOffset = 0;

 private:
  std::vector<std::uint32_t> m_table;
};

}  // namespace _korva_vi
