/*
 * Reduces the four corners to their extremes, because a rotated view puts them in no fixed order.
 */
#include "engine/data/tagQuadrangle.h"

#include <algorithm>

namespace _korva_vi {

CVRect tagQuadrangle::GetBoundRect() const {
  const auto [minX, maxX] = std::minmax({ptLB.x, ptLT.x, ptRT.x, ptRB.x});
  const auto [minY, maxY] = std::minmax({ptLB.y, ptLT.y, ptRT.y, ptRB.y});
  return CVRect(minX, maxY, maxX, minY);
}

}  // namespace _korva_vi
