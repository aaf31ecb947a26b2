// CVFileBuf: a read-ahead window over a file, so that neighbouring records
// cost one file read. A request outside the window refills it with the
// bytes from `behind` before the position to `ahead` after it (clipped to
// the file); answers point into the window and stay valid until the next
// Read or Reset.
//
// The file layer seeks with a signed 32-bit offset, so positions at or past
// 2 GiB are never read.
//
// One thread at a time (the package frame's caller, under the frame mutex).
#pragma once

#include <cstdint>
#include <vector>

namespace _korva_vi {

class CVFile;

class CVFileBuf {
 public:
  CVFileBuf(std::uint32_t behind, std::uint32_t ahead) : m_behind(behind), m_ahead(ahead) {}

  // 1 with `data` at `position` and `available` bytes up to the window's
  // end; 0 (window emptied) when the position lies past the file's end or a
  // seek or read falls short.
  int Read(CVFile& file, std::uint32_t position, const unsigned char*& data,
           std::uint32_t& available);
  void Reset();

 private:
  std::vector<unsigned char> m_buffer;
  std::uint32_t m_start = 0;  // the window is [m_start, m_end)
  std::uint32_t m_end = 0;
  const std::uint32_t m_behind;
  const std::uint32_t m_ahead;
};

}  // namespace _korva_vi
