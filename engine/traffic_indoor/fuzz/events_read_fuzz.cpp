// The traffic event answer reader over arbitrary text, copied to an
// exact-size buffer without a NUL so a read past the answer is caught; each
// label found is looked up again by its identifier.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/base/CVCMMap.h"
#include "engine/traffic_indoor/traffic/CQVIDDataEVT.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  static const int initialised = _korva_vi::CVCMMap::GlobalInit();
  (void)initialised;
  if (size > 65536) return 0;
  const std::vector<char> text(bytes, bytes + size);
  _korva_vi::CQVIDDataEVTElement element;
  int error = 0;
  if (element.Read(text.data(), static_cast<unsigned>(text.size()), error) == 0) {
    for (const auto& label : element.labels) {
      if (element.GetAt(label->id) == nullptr) __builtin_trap();
    }
  }
  return 0;
}
