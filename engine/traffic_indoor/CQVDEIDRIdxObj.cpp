/*
 * Reads the index objects of an offline package from little-endian bytes: a layer entry, a table
 * of 32-bit values and a list of named offsets. The read methods return the number of bytes
 * consumed, or 0 on failure, so a caller can step through the data. A table needs Init before
 * Read, and a named unit needs ReadHead before ReadBody, because the first call fixes the size
 * that the second one expects.
 */
#include "engine/traffic_indoor/CQVDEIDRIdxObj.h"

#include "engine/data/le_fields.h"

namespace _korva_vi {

namespace {

// Byte lengths of index objects are held in 16 bits.
constexpr unsigned kMaxObjectLength = 0xFFFF;

// A NUL-padded name of at most `width` bytes.
CVString PaddedName(const char* p, unsigned width) {
  // The width must stay below 32, so that the zero fill still leaves a terminating NUL.
  char text[32] = {};
  for (unsigned i = 0; i < width && p[i] != '\0'; ++i) text[i] = p[i];
  return CVString(text);
}

}  // namespace

unsigned CQVDEIDRIdxLayer::Read(const char* data, unsigned length) {
  m_offset = 0;
  m_dataLevel = m_levelCount = 0;
  m_startLevel = 0;
  if (data == nullptr || length < GetLength()) return 0;
  // The count is checked before the members are set, so a refused entry leaves them all at 0.
  const std::uint16_t count = le_fields::U16(data + 6);
  if (count == 0) return 0;
  m_offset = le_fields::U32(data);
  m_dataLevel = le_fields::U16(data + 4);
  m_levelCount = count;
  return GetLength();
}

int CQVDEIDRIdxTable::Init(signed char columns, signed char rows, int entrySize) {
  Release();
  if (columns <= 0 || rows <= 0 || entrySize <= 0) return 0;
  // Computed in 64 bits and checked before narrowing: 127 * 127 * 4 = 64516 bytes fit, while an
  // entry size of 8 gives 129032 and is refused.
  const long long bytes = static_cast<long long>(columns) * rows * entrySize;
  if (bytes > kMaxObjectLength) return 0;
  m_length = static_cast<unsigned>(bytes);
  m_entries.assign(m_length / 4, 0);
  return 1;
}

unsigned CQVDEIDRIdxTable::Read(const char* data, unsigned length) {
  if (data == nullptr || m_length == 0 || length < m_length) return 0;
  for (std::size_t i = 0; i < m_entries.size(); ++i) m_entries[i] = le_fields::U32(data + 4 * i);
  return m_length;
}

// The index counts 32-bit words, not table entries: with an entry size of 8, entry 3 starts at
// word 6.
const std::uint32_t* CQVDEIDRIdxTable::GetAt(unsigned i) const {
  if (i >= m_entries.size()) return nullptr;
  return &m_entries[i];
}

void CQVDEIDRIdxTable::Release() {
  m_length = 0;
  m_entries.clear();
}

unsigned CQVDEIDRIdxNamedUnit::ReadHead(const char* data, unsigned length) {
  m_count = 0;
  m_names.clear();
  m_offsets.clear();
  if (data == nullptr || length < m_headLength) return 0;
  // The count sits in the last two bytes of the head, whatever the head's length.
  const unsigned count = le_fields::U16(data + m_headLength - 2);
  if (count * m_entryLength > kMaxObjectLength) return 0;
  m_count = count;
  return m_headLength;
}

unsigned CQVDEIDRIdxNamedUnit::ReadBody(const char* data, unsigned length) {
  const unsigned body = GetBodyLength();
  m_names.clear();
  m_offsets.clear();
  // m_count survives a failure here, so the call can be repeated once enough bytes are there.
  if (length < body || (body > 0 && data == nullptr)) return 0;
  m_names.reserve(m_count);
  m_offsets.reserve(m_count);
  for (unsigned i = 0; i < m_count; ++i) {
    const char* entry = data + i * m_entryLength;
    m_names.push_back(PaddedName(entry, m_nameLength));
    // Stored offsets are relative to m_base: 100 with a base of 2000 becomes 2100.
    m_offsets.push_back(le_fields::U32(entry + m_nameLength) + m_base);
  }
  return body;
}

// With duplicate names the first wins. The pointer goes stale at the next read or Release.
const std::uint32_t* CQVDEIDRIdxNamedUnit::GetAt(const CVString& name) const {
  if (name.IsEmpty()) return nullptr;
  for (std::size_t i = 0; i < m_names.size(); ++i) {
    if (m_names[i] == name) return &m_offsets[i];
  }
  return nullptr;
}

void CQVDEIDRIdxNamedUnit::Release() {
  m_count = 0;
  m_names.clear();
  m_offsets.clear();
}

}  // namespace _korva_vi
