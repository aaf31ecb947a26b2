// The head of an offline indoor package's ".dat" file: CQVDEIDRInfo (the
// 256-byte header with its layer entries) and CQVDEIDRLayer (a layer's
// 64-byte head and its table of block-set offsets). A failed read leaves the
// object empty.
//
// Values; one thread at a time (the package reader, under its owner's
// package lock).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/traffic_indoor/indoor/CQVDEIDRIdxObj.h"

namespace _korva_vi {

class CQVDEIDRInfo {
 public:
  static unsigned GetLength() { return 256; }
  void Init() { Release(); }
  void Release();
  // 256, or 0 (emptied) for short data, a grid area that is not a proper
  // rectangle, levels out of order, more layer entries than the highest
  // level or than the 256 bytes hold, another magic or an entry with a level
  // count of 0. Assigns every entry its start level.
  unsigned Read(const char* data, unsigned length);
  // The entry serving `level` (clamped into the package's levels): its
  // position, start level and data level.
  bool GetLayer(std::uint16_t level, std::uint16_t& index, std::uint16_t& startLevel,
                std::uint16_t& dataLevel) const;

  unsigned char m_opaque[32] = {};
  std::uint32_t m_id = 0;
  std::uint32_t m_held = 0;
  std::uint32_t m_version = 0;
  char m_magic[32] = {};
  // Left, bottom, right, top.
  std::int32_t m_bound[4] = {};
  std::int32_t m_area[4] = {};
  std::uint16_t m_lowestLevel = 0;
  std::uint16_t m_highestLevel = 0;
  std::uint32_t m_layerCount = 0;
  std::vector<CQVDEIDRIdxLayer> m_layers;
};

class CQVDEIDRLayer {
 public:
  static unsigned GetHeadLength() { return 64; }
  // 64, or 0 for short data or a table whose byte length would not fit in
  // 16 bits (more than 16383 entries). Sizes the table.
  unsigned ReadHead(const char* data, unsigned length);
  unsigned GetDataLength() const { return 4 * m_tableCount; }
  // Copies the table: its length, or 0 when `length` is shorter or no head
  // was read.
  unsigned ReadData(const char* data, unsigned length);
  // Entry i, or null when 4i is not below the table's length.
  const std::uint32_t* GetAt(unsigned i) const;
  void Init() { Release(); }
  void Release();
  unsigned WriteHead(char*, unsigned) const { return 0; }
  unsigned WriteData(char*, unsigned) const { return 0; }

  // c1, r1, c2, r2, c3, r3, c4, r4.
  signed char m_divisions[8] = {};
  std::uint32_t m_value = 0;
  std::uint32_t m_tableCount = 0;
  std::uint32_t m_tableOffset = 0;

 private:
  bool m_sized = false;
  std::vector<std::uint32_t> m_table;
};

}  // namespace _korva_vi
