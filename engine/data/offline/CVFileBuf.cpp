/*
 * Serves file bytes from one window held in memory: Read answers from it when the position lies
 * inside, else empties it, loads the stretch around the position and answers from that. The
 * window's bounds are set only after a full read, so a failed refill leaves it empty.
 */
#include "engine/data/offline/CVFileBuf.h"

#include <algorithm>
#include <climits>

#include "engine/system/CVFile.h"

namespace _korva_vi {

int CVFileBuf::Read(CVFile& file, std::uint32_t position, const unsigned char*& data,
                    std::uint32_t& available) {
  data = nullptr;
  available = 0;
  if (m_start <= position && position < m_end) {
    data = m_buffer.data() + (position - m_start);
    available = m_end - position;
    return 1;
  }
  Reset();
  const std::uint64_t length = file.GetLength();
  if (length < position) return 0;
  // With 100 behind and 1000 ahead, position 5000 loads [4900, 6000) and position 30 loads [0,
  // 1100).
  const std::uint64_t from = position <= m_behind ? 0 : position - m_behind;
  const std::uint64_t to =
      std::min<std::uint64_t>(from + std::uint64_t{m_behind} + m_ahead, length);
  if (from > static_cast<std::uint64_t>(INT_MAX) || to <= from) return 0;
  if (file.Seek(static_cast<int>(from), VFILE_SEEK_BEGIN) != from) return 0;
  const auto count = static_cast<std::size_t>(to - from);
  m_buffer.resize(count);
  if (file.Read(m_buffer.data(), count) != count) {
    Reset();
    return 0;
  }
  m_start = static_cast<std::uint32_t>(from);
  m_end = static_cast<std::uint32_t>(to);
  if (position >= m_end) {
    Reset();
    return 0;
  }
  data = m_buffer.data() + (position - m_start);
  available = m_end - position;
  return 1;
}

void CVFileBuf::Reset() {
  m_start = m_end = 0;
  m_buffer.clear();
}

}  // namespace _korva_vi
