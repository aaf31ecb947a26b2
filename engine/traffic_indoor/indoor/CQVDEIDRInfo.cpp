/*
 * Decodes the fixed header of an indoor package and, separately, the head and offset table of a
 * layer. The header is copied field by field, then checked as a whole before its layer entries are
 * decoded. A layer is read in two steps: ReadHead sizes a zeroed table and ReadData fills it,
 * after which GetAt hands out entries by position.
 */
#include "engine/traffic_indoor/indoor/CQVDEIDRInfo.h"

#include <cstring>

#include "engine/data/offline/CQVMDInfo.h"
#include "engine/data/le_fields.h"

namespace _korva_vi {

namespace {

constexpr char kMagic[] = "KORVA";
constexpr unsigned kEntriesAt = 136;
// A layer table's byte length is held in 16 bits.
constexpr std::uint32_t kMaxTableCount = 16383;

}  // namespace

void CQVDEIDRInfo::Release() {
  std::memset(m_opaque, 0, sizeof m_opaque);
  std::memset(m_magic, 0, sizeof m_magic);
  std::memset(m_bound, 0, sizeof m_bound);
  std::memset(m_area, 0, sizeof m_area);
  m_id = m_held = m_version = 0;
  m_lowestLevel = m_highestLevel = 0;
  m_layerCount = 0;
  m_layers.clear();
}

unsigned CQVDEIDRInfo::Read(const char* data, unsigned length) {
  if (data == nullptr || length < GetLength()) return 0;
  Release();
  std::memcpy(m_opaque, data, sizeof m_opaque);
  // Bytes 32 to 51 are not kept.
  m_id = le_fields::U32(data + 52);
  m_held = le_fields::U32(data + 56);
  m_version = le_fields::U32(data + 60);
  std::memcpy(m_magic, data + 64, sizeof m_magic);
  for (int i = 0; i < 4; ++i) {
    m_bound[i] = le_fields::I32(data + 96 + 4 * i);
    m_area[i] = le_fields::I32(data + 112 + 4 * i);
  }
  m_lowestLevel = le_fields::U16(data + 128);
  m_highestLevel = le_fields::U16(data + 130);
  m_layerCount = le_fields::U32(data + 132);

  // The magic is a NUL-terminated string within its 32 bytes.
  const bool magicOk =
      std::memchr(m_magic, '\0', sizeof m_magic) != nullptr && std::strcmp(m_magic, kMagic) == 0;
  // Entries start at byte 136, so at most (256 - 136) / 8 = 15 fit. The 64-bit product keeps a
  // huge count from wrapping past this test.
  const bool ok = m_area[0] < m_area[2] && m_area[1] < m_area[3] &&
                  m_lowestLevel <= m_highestLevel && m_layerCount <= m_highestLevel && magicOk &&
                  kEntriesAt + 8ull * m_layerCount <= GetLength();
  if (!ok) {
    Release();
    return 0;
  }
  // Needs the lowest level decoded above, so it runs only once the levels have passed their check.
  if (!QVMDReadRangeEntries(data + kEntriesAt, m_layerCount, m_lowestLevel, m_layers)) {
    Release();
    return 0;
  }
  return GetLength();
}

bool CQVDEIDRInfo::GetLayer(std::uint16_t level, std::uint16_t& index, std::uint16_t& startLevel,
                            std::uint16_t& dataLevel) const {
  return QVMDFindRange(m_layers, m_lowestLevel, m_highestLevel, level, index, startLevel,
                       dataLevel);
}

unsigned CQVDEIDRLayer::ReadHead(const char* data, unsigned length) {
  Release();
  if (data == nullptr || length < GetHeadLength()) return 0;
  const std::uint32_t count = le_fields::U32(data + 12);
  // 16383 entries take 65532 bytes; one more would take 65536, which 16 bits cannot hold.
  if (count > kMaxTableCount) return 0;
  std::memcpy(m_divisions, data, sizeof m_divisions);
  m_value = le_fields::U32(data + 8);
  // A stored 0 becomes the "nothing here" mark, so readers of the value have one case to test.
  if (m_value == 0) m_value = kQVDEIDRNone;
  m_tableCount = count;
  m_tableOffset = le_fields::U32(data + 16);
  m_table.assign(count, 0);
  m_sized = true;
  return GetHeadLength();
}

unsigned CQVDEIDRLayer::ReadData(const char* data, unsigned length) {
  const unsigned bytes = GetDataLength();
  // The flag tells a layer whose head was read from an unread one, as both may have a count of 0.
  // An empty table needs no data and also returns 0.
  if (!m_sized || length < bytes || (bytes > 0 && data == nullptr)) return 0;
  for (std::uint32_t i = 0; i < m_tableCount; ++i) m_table[i] = le_fields::U32(data + 4 * i);
  return bytes;
}

const std::uint32_t* CQVDEIDRLayer::GetAt(unsigned i) const {
  if (i >= m_table.size()) return nullptr;
  // Points into the table, so it is valid only until the next ReadHead or Release.
  return &m_table[i];
}

void CQVDEIDRLayer::Release() {
  std::memset(m_divisions, 0, sizeof m_divisions);
  m_value = m_tableCount = m_tableOffset = 0;
  m_table.clear();
  m_sized = false;
}

}  // namespace _korva_vi
