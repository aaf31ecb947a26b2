// Constants and small helpers shared by the two halves of CPOIData's
// placement (point labels and line labels). Data thread only.
#pragma once

#include <algorithm>
#include <cmath>

#include "engine/base/CVRect.h"
#include "engine/base/CVString.h"
#include "engine/render/status/CMapStatus.h"
#include "engine/render/tagLableMask.h"

namespace _korva_vi::vi_map {
class CVQGL;
}

namespace _korva_framework::poi_detail {

// The mask covers the window widened by this many pixels on every side.
inline constexpr int kMargin = 160;
// New labels keep this many pixels of clearance; re-placed ones may overlap
// by as much.
inline constexpr int kTolerance = 2;
// Labels that faded below this are not carried any further.
inline constexpr float kFadeFloor = 0.05f;
// Screen coordinates beyond this are refused before any integer conversion.
inline constexpr double kMaxCoordinate = 1073741824.0;  // 2^30
// Map levels beyond this (either sign) are refused.
inline constexpr float kMaxLevel = 64.0f;
inline constexpr double kPi = 3.14159265358979323846;

// A half-open cell rectangle of the mask.
struct CellBox {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  bool Empty() const { return right <= left || bottom <= top; }
  void Grow(int d) {
    left -= d;
    top -= d;
    right += d;
    bottom += d;
  }
  void Intersect(const CellBox& o) {
    left = std::max(left, o.left);
    top = std::max(top, o.top);
    right = std::min(right, o.right);
    bottom = std::min(bottom, o.bottom);
  }
  CVRect Rect() const { return CVRect(left, top, right, bottom); }
};

// The cells a box is tested on: grown by the tolerance for a new label,
// shrunk by it for a re-placed one (`loose`), kept inside the grid.
inline CellBox TestBox(const CellBox& box, int loose, const tagLableMask& mask) {
  CellBox test = box;
  test.Grow(loose != 0 ? -kTolerance : kTolerance);
  test.left = std::max(test.left, 0);
  test.top = std::max(test.top, 0);
  test.right = std::min(test.right, mask.width);
  test.bottom = std::min(test.bottom, mask.height);
  return test;
}

// A level and tilt some map can have.
inline bool SaneStatus(const CMapStatus& status) {
  return std::isfinite(status.level) && std::fabs(status.level) <= kMaxLevel &&
         std::isfinite(status.overlook) && std::fabs(status.overlook) <= 90.0f;
}

// v truncated into out when it is finite and within +-2^30; else false.
bool ToPixel(double v, int& out);
int RoundHalfAway(double v);
// The screen point of the Mercator point (x, y) for `status` (relative to its
// centre); false when the projection fails or leaves the sane range.
bool ProjectRelative(_korva_vi::vi_map::CVQGL* gl, const CMapStatus& status, double x, double y,
                     float& sx, float& sy);
// The perspective scale at a screen point times the DPI scale.
float PixelScale(_korva_vi::vi_map::CVQGL* gl, float x, float y, float overlook);
// "qr_<x>_<y>_<style>_" followed by the text.
CVString PoiKey(int x, int y, int style, const CVString& text);

}  // namespace _korva_framework::poi_detail
