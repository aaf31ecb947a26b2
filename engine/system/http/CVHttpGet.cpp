/*
 * Serves the request head as the whole message. Size and data both come from HeadBytes(), which
 * builds the head when its cached text is empty, so a caller can walk the message by raising
 * offset by each returned count until it gets 0.
 */
#include "engine/system/http/CVHttpGet.h"

#include <cstring>
#include <new>

namespace _korva_vi {
namespace vi_map {

CVHttpGet::CVHttpGet() { m_strMethod = "GET"; }

int CVHttpGet::GetSendDataSize() { return static_cast<int>(HeadBytes().size()); }

int CVHttpGet::GetSendData(unsigned char* buffer, int offset, int size) {
  if (buffer == nullptr || offset < 0 || size < 1) return -1;
  const std::string& head = HeadBytes();
  if (static_cast<std::size_t>(offset) >= head.size()) return 0;
  const std::size_t n =
      std::min(static_cast<std::size_t>(size), head.size() - static_cast<std::size_t>(offset));
  std::memcpy(buffer, head.data() + offset, n);
  return static_cast<int>(n);
}

CVHttpRequestBase* CVHttpGet::Clone() {
  CVHttpGet* copy = new (std::nothrow) CVHttpGet();
  if (copy != nullptr) CopyBaseTo(*copy);
  return copy;
}

}  // namespace vi_map
}  // namespace _korva_vi
