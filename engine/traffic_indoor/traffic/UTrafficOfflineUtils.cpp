/*
 * Splits a tile key into its three numbers.
 */
#include "engine/traffic_indoor/traffic/UTrafficOfflineUtils.h"

#include "engine/base/wide_char.h"

namespace _korva_vi {

int UTrafficOfflineUtils::ParseBlockKey(int& level, int& column, int& row, const CVString& key) {
  const int first = key.Find(static_cast<unsigned short>('_'));
  if (first < 0) return 0;
  const int second = key.Find(static_cast<unsigned short>('_'), first + 1);
  if (second < 0) return 0;
  level = _wtoi(key.Left(first));
  // For "12_345_67" first is 2 and second is 6, so the column is the 3 characters from position 3.
  column = _wtoi(key.Mid(first + 1, second - first - 1));
  row = _wtoi(key.Mid(second + 1));
  return 1;
}

}  // namespace _korva_vi
