// Arbitrary UTF-16 text (unpaired surrogates and NULs included) through
// SortAndEncodeParam: every split, sort and encoding path must stay inside
// its strings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/base/CVCMMap.h"
#include "engine/config/CQVDBUrl.h"

using _korva_vi::CQVDBUrl;
using _korva_vi::CVString;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  _korva_vi::CVCMMap::GlobalInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<unsigned short> units(size / 2 + 1, 0);
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    units[i / 2] = static_cast<unsigned short>(data[i] | data[i + 1] << 8);
  }
  const CVString in(units.data());
  CVString out;
  CQVDBUrl::SortAndEncodeParam(in, out);
  // Without a "=" there is no pair to write.
  if (in.Find(static_cast<unsigned short>('=')) < 0 && !out.IsEmpty()) std::abort();
  return 0;
}
