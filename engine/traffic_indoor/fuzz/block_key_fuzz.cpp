// The offline traffic key parser over arbitrary UTF-16 text: the input's
// byte pairs are the code units (a NUL ends the text early).
#include <cstdint>
#include <vector>

#include "engine/base/CVString.h"
#include "engine/traffic_indoor/traffic/UTrafficOfflineUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<unsigned short> units;
  for (std::size_t i = 0; i + 1 < size; i += 2)
    units.push_back(static_cast<unsigned short>(data[i] | data[i + 1] << 8));
  units.push_back(0);
  int level = 0, column = 0, row = 0;
  _korva_vi::UTrafficOfflineUtils::ParseBlockKey(level, column, row,
                                                 _korva_vi::CVString(units.data()));
  return 0;
}
