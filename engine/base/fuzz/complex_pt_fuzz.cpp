// Arbitrary text through the compact geometry reader; whatever it accepts is
// written back, read again and clipped and simplified, which must agree.
#include "engine/base/CComplexPt.h"
#include "engine/base/spatial_utils.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace _korva_vi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CComplexPt g;
  if (g.JsonToComplexPt(text.c_str()) != 1) return 0;
  CVString written;
  if (g.ComplexPtToJson(&written) > 0) {
    std::string narrow;
    for (int i = 0; i < written.GetLength(); ++i) narrow += static_cast<char>(written.GetAt(i));
    CComplexPt again;
    if (again.JsonToComplexPt(narrow.c_str()) != 1 || again.GetPartSize() != g.GetPartSize())
      std::abort();
    for (int i = 0; i < g.GetPartSize(); ++i) {
      if (again.GetPartContentSize(i) != g.GetPartContentSize(i)) std::abort();
    }
  }
  CComplexPt clipped, simplified;
  line_clip(&g, tagMBR{-1000000, -1000000, 1000000, 1000000}, &clipped);
  smooth_dp(&g, 12, &simplified, 1);
  return 0;
}
