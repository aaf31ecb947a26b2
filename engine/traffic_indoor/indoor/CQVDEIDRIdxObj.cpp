/*
 * Decodes name-keyed index units from bytes the caller has fetched. ReadHead comes first, since
 * the count it keeps sets how many bytes ReadBody takes; GetAt then searches the decoded names in
 * file order. The derived unit's Init must set the base before ReadBody adds it to the offsets.
 */
#include "engine/traffic_indoor/indoor/CQVDEIDRIdxObj.h"

#include "engine/data/le_fields.h"

namespace _korva_vi {

namespace {

// Byte lengths of index objects are held in 16 bits.
constexpr unsigned kMaxObjectLength = 0xFFFF;

// A NUL-padded name of at most `width` bytes.
CVString PaddedName(const char* p, unsigned width) {
  // Zeroed and longer than the widths in use (20 and 4), so a name filling its field still ends in
  // NUL.
  char text[32] = {};
  for (unsigned i = 0; i < width && p[i] != '\0'; ++i) text[i] = p[i];
  return CVString(text);
}

}  // namespace

unsigned CQVDEIDRIdxNamedUnit::ReadHead(const char* data, unsigned length) {
  m_count = 0;
  m_names.clear();
  m_offsets.clear();
  if (data == nullptr || length < m_headLength) return 0;
  const unsigned count = le_fields::U16(data + m_headLength - 2);
  // With 24-byte entries, 2730 pass (65520 bytes) and 2731 fail (65544).
  if (count * m_entryLength > kMaxObjectLength) return 0;
  m_count = count;
  return m_headLength;
}

unsigned CQVDEIDRIdxNamedUnit::ReadBody(const char* data, unsigned length) {
  const unsigned body = GetBodyLength();
  m_names.clear();
  m_offsets.clear();
  if (length < body || (body > 0 && data == nullptr)) return 0;
  m_names.reserve(m_count);
  m_offsets.reserve(m_count);
  for (unsigned i = 0; i < m_count; ++i) {
    const char* entry = data + i * m_entryLength;
    m_names.push_back(PaddedName(entry, m_nameLength));
    m_offsets.push_back(le_fields::U32(entry + m_nameLength) + m_base);
  }
  // An empty unit also returns 0.
  return body;
}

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
