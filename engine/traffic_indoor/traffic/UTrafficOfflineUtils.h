// UTrafficOfflineUtils: the key text that names a tile of an offline traffic
// file, "level_column_row" with decimal numbers. Pure functions; any thread.
#pragma once

#include "engine/base/CVString.h"

namespace _korva_vi {

class UTrafficOfflineUtils {
 public:
  // Splits `key` at its first two "_" and converts the three parts with
  // _wtoi (so "7_x_3" reads column 0, and "7_1_3_9" reads row 3). 1 when
  // the key has two "_"; 0 otherwise, with the outputs left as they were.
  static int ParseBlockKey(int& level, int& column, int& row, const CVString& key);
};

}  // namespace _korva_vi
