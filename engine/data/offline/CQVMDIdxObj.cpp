/*
 * Decodes range entries and offset tables from bytes the caller has already read. A table must be
 * sized by Init before Read, since Read takes its length from there and GetAt answers null for
 * every index while the table is empty.
 */
#include "engine/data/offline/CQVMDIdxObj.h"

#include "engine/data/le_fields.h"

namespace _korva_vi {

namespace {

// Split counts are stored as signed bytes.
constexpr int kMaxSplit = 127;

}  // namespace

unsigned CQVMDIdxLayer::Read(const char* data, unsigned length) {
  m_offset = 0;
  m_dataLevel = m_levelCount = m_firstLevel = 0;
  if (data == nullptr || length < GetLength()) return 0;
  const std::uint16_t count = le_fields::U16(data + 6);
  if (count == 0) return 0;
  m_offset = le_fields::U32(data);
  m_dataLevel = le_fields::U16(data + 4);
  m_levelCount = count;
  return GetLength();
}

int CQVMDIdxTable::Init(int columns, int rows, int entrySize) {
  Release();
  // Split bytes above 127 arrive here as negative counts and fail the lower limit, so they never
  // reach the size calculation below.
  if (columns < 1 || columns > kMaxSplit || rows < 1 || rows > kMaxSplit || entrySize != 4) {
    return 0;
  }
  // At most 127 x 127 x 4 = 64516 bytes: the 16-bit length never wraps.
  m_length = static_cast<std::uint16_t>(columns * rows * entrySize);
  m_entries.assign(m_length / 4, 0);
  return 1;
}

unsigned CQVMDIdxTable::Read(const char* data, unsigned length) {
  if (data == nullptr || m_length == 0 || length < m_length) return 0;
  for (std::size_t i = 0; i < m_entries.size(); ++i) m_entries[i] = le_fields::U32(data + 4 * i);
  return m_length;
}

const std::uint32_t* CQVMDIdxTable::GetAt(unsigned i) const {
  if (i >= m_entries.size()) return nullptr;
  return &m_entries[i];
}

void CQVMDIdxTable::Release() {
  m_length = 0;
  m_entries.clear();
}

}  // namespace _korva_vi
