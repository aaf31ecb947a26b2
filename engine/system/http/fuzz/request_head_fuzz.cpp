// Builds requests from arbitrary URLs and header values: whatever is accepted,
// the head must stay a request line, one line per header and the blank line,
// with no CR or LF anywhere else and no space inside the request target.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "engine/system/http/CVHttpGet.h"

using _korva_vi::CVString;
using _korva_vi::vi_map::CVHttpGet;

namespace {

CVString Units(const std::uint8_t* data, std::size_t size) {
  CVString out;
  if (size == 0) return out;
  unsigned short* units = out.GetBufferSetLength(static_cast<int>(size / 2 + size % 2));
  for (std::size_t i = 0; i < size; i += 2) {
    units[i / 2] = static_cast<unsigned short>(data[i] | (i + 1 < size ? data[i + 1] << 8 : 0));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  std::size_t cut = 0;
  while (cut < size && data[cut] != 0) ++cut;
  // Units of zero end the text, as they do for the engine's strings.
  const CVString url = Units(data, cut);
  const CVString value = cut < size ? Units(data + cut + 1, size - cut - 1) : CVString();
  CVHttpGet get;
  // A refused URL adds neither Host nor User-Agent.
  const int accepted = get.SetUrl(url, CVString());
  const int headers = 2 * accepted + get.AddHeader(CVString("X-Value"), value);
  const int n = get.GetSendDataSize();
  std::string head(static_cast<std::size_t>(n), '\0');
  if (n > 0 && get.GetSendData(reinterpret_cast<unsigned char*>(head.data()), 0, n) != n)
    std::abort();
  int lines = 0;
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '\r' || head[i] == '\n') {
      if (head[i] != '\r' || i + 1 >= head.size() || head[i + 1] != '\n') std::abort();
      ++lines;
      ++i;
    }
  }
  if (lines != 1 + headers + 1) std::abort();
  const std::size_t lineEnd = head.find("\r\n");
  if (std::count(head.begin(), head.begin() + static_cast<long>(lineEnd), ' ') != 2) std::abort();
  return 0;
}
