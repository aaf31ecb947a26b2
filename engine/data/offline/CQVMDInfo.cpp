/*
 * Decodes the map head and the per-range heads of a package and finds the range that serves a
 * level. CQVMDInfo::Read fills its fields first, checks them together and empties everything again
 * if one is bad, so a failed read leaves no partial state. CQVMDLayer is loaded in two steps:
 * ReadHead sizes the table from the stored count, then ReadData fills it from separately fetched
 * bytes.
 */
#include "engine/data/offline/CQVMDInfo.h"

#include <algorithm>
#include <cstring>

#include "engine/data/le_fields.h"

namespace _korva_vi {

namespace {

constexpr char kMagic[] = "KORVA";
constexpr unsigned kEntriesAt = 84;

bool KnownFormat(std::uint32_t version) { return version == 2000 || version == 3000; }

}  // namespace

bool QVMDReadRangeEntries(const char* data, std::uint32_t count, std::uint16_t lowest,
                          std::vector<CQVMDIdxLayer>& out) {
  // No length is passed in, so the caller must vouch for 8 * count readable bytes at `data`.
  out.assign(count, CQVMDIdxLayer());
  for (std::uint32_t i = 0; i < count; ++i) {
    if (out[i].Read(data + CQVMDIdxLayer::GetLength() * i, CQVMDIdxLayer::GetLength()) == 0) {
      out.clear();
      return false;
    }
  }
  std::uint32_t first = lowest;
  // Levels are handed out from the last entry to the first. With lowest 4 and level counts {3, 2},
  // entry 1 gets levels 4 to 5 and entry 0 gets 6 to 8.
  for (std::size_t i = out.size(); i-- > 0;) {
    out[i].m_firstLevel = static_cast<std::uint16_t>(first);
    first += out[i].m_levelCount;
  }
  return true;
}

bool QVMDFindRange(const std::vector<CQVMDIdxLayer>& entries, std::uint16_t lowest,
                   std::uint16_t highest, std::uint16_t level, std::uint16_t& index,
                   std::uint16_t& firstLevel, std::uint16_t& dataLevel) {
  if (lowest > highest) return false;
  // Levels outside the package's span use the nearest end: with a span of 4 to 8, level 12 is
  // looked up as 8. The search still fails when the ranges together stop short of that level.
  const std::uint32_t at = std::clamp(level, lowest, highest);
  for (std::size_t i = entries.size(); i-- > 0;) {
    const CQVMDIdxLayer& e = entries[i];
    if (e.m_firstLevel <= at && at < static_cast<std::uint32_t>(e.m_firstLevel) + e.m_levelCount) {
      index = static_cast<std::uint16_t>(i);
      firstLevel = e.m_firstLevel;
      dataLevel = e.m_dataLevel;
      return true;
    }
  }
  return false;
}

void CQVMDInfo::Release() {
  m_word0 = m_version = m_word8 = 0;
  std::memset(m_magic, 0, sizeof m_magic);
  std::memset(m_cityBound, 0, sizeof m_cityBound);
  m_left = m_bottom = m_right = m_top = 0;
  m_lowestLevel = m_highestLevel = 0;
  m_rangeCount = 0;
  m_layers.clear();
}

unsigned CQVMDInfo::Read(const char* data, unsigned length) {
  Release();
  if (data == nullptr || length < GetLength()) return 0;
  m_word0 = le_fields::U32(data);
  m_version = le_fields::U32(data + 4);
  m_word8 = le_fields::U32(data + 8);
  std::memcpy(m_magic, data + 12, sizeof m_magic);
  for (int i = 0; i < 4; ++i) m_cityBound[i] = le_fields::U32(data + 44 + 4 * i);
  m_left = le_fields::I32(data + 60);
  m_bottom = le_fields::I32(data + 64);
  m_right = le_fields::I32(data + 68);
  m_top = le_fields::I32(data + 72);
  m_lowestLevel = le_fields::U16(data + 76);
  m_highestLevel = le_fields::U16(data + 78);
  m_rangeCount = le_fields::U32(data + 80);

  // The magic is compared as a string that ends within its 32 bytes.
  const bool magicOk =
      std::memchr(m_magic, '\0', sizeof m_magic) != nullptr && std::strcmp(m_magic, kMagic) == 0;
  // The range count has to pass before the entries are read, because it alone decides how far
  // QVMDReadRangeEntries reads.
  const bool ok = m_left < m_right && m_bottom < m_top && m_lowestLevel <= m_highestLevel &&
                  m_rangeCount <= m_highestLevel && m_rangeCount <= kMaxRanges &&
                  KnownFormat(m_version) && magicOk;
  if (!ok) {
    Release();
    return 0;
  }
  if (!QVMDReadRangeEntries(data + kEntriesAt, m_rangeCount, m_lowestLevel, m_layers)) {
    Release();
    return 0;
  }
  return GetLength();
}

int CQVMDInfo::GetLayer(std::uint16_t level, std::uint16_t& index, std::uint16_t& firstLevel,
                        std::uint16_t& dataLevel) const {
  return QVMDFindRange(m_layers, m_lowestLevel, m_highestLevel, level, index, firstLevel, dataLevel)
             ? 1
             : 0;
}

unsigned CQVMDLayer::ReadHead(const char* data, unsigned length, std::uint32_t maxEntries) {
  Release();
  if (data == nullptr || length < GetHeadLength()) return 0;
  const std::uint32_t count = le_fields::U32(data + 12);
  // Checked before the table is allocated, so an oversized count costs no memory.
  if (count == 0 || count > maxEntries) return 0;
  for (int i = 0; i < 8; ++i) m_split[i] = static_cast<signed char>(data[i]);
  m_word = le_fields::U32(data + 8);
  if (m_word == 0) m_word = kQVMDNoEntry;
  m_tableCount = count;
  m_tableOffset = le_fields::U32(data + 16);
  m_table.assign(count, 0);
  return GetHeadLength();
}

std::uint64_t CQVMDLayer::ReadData(const char* data, std::uint64_t length) {
  const std::uint64_t bytes = GetDataLength();
  // An empty table means ReadHead has not succeeded, so calling this first gives 0. When `length`
  // is too short the table is left as it was.
  if (m_table.empty() || data == nullptr || length < bytes) return 0;
  for (std::uint32_t i = 0; i < m_tableCount; ++i) m_table[i] = le_fields::U32(data + 4ull * i);
  return bytes;
}

const std::uint32_t* CQVMDLayer::GetAt(std::uint32_t i) const {
  if (i >= m_table.size()) return nullptr;
  return &m_table[i];
}

void CQVMDLayer::Release() {
  std::memset(m_split, 0, sizeof m_split);
  m_word = m_tableCount = m_tableOffset = 0;
  m_table.clear();
}

}  // namespace _korva_vi
