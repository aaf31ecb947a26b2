/*
 * Sets word1 and value back to -1, their initial values, and the other words to 0.
 */
#include "engine/model/CQVDBStreetVector.h"

#include <cstring>

namespace _korva_vi {

void CQVDBStreetVector::Release() {
  word1 = -1;
  word2 = word3 = word4 = word5 = word6 = 0;
  std::memset(text, 0, sizeof text);
  line.Release();
  value = -1.0f;
  point.Release();
  text1.Empty();
}

}  // namespace _korva_vi
