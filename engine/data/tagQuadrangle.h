// tagQuadrangle: the visible map area as its four corner points in map units
// (y growing upwards), as the map layers pass it to every data-engine query.
// A plain value; any thread.
#pragma once

#include "engine/base/CVPoint.h"
#include "engine/base/CVRect.h"

namespace _korva_vi {

struct tagQuadrangle {
  // The axis-aligned bound: left = least x, top = greatest y, right =
  // greatest x, bottom = least y. Four coinciding corners give an empty
  // rectangle.
  CVRect GetBoundRect() const;

  _VPoint ptLB{0, 0};  // map point under the window's left-bottom corner
  _VPoint ptLT{0, 0};
  _VPoint ptRT{0, 0};
  _VPoint ptRB{0, 0};
};

}  // namespace _korva_vi
