// Readers and writers of the label mask the data thread places labels in,
// in screen pixels (the mask covers the window widened by 160 on each side).
#pragma once

#include <algorithm>
#include <cstddef>

#include "engine/base/CVRect.h"
#include "engine/map/PoiMarkData.h"
#include "engine/render/tagLableMask.h"

namespace _korva_framework::poi_test {

struct LoaderMaskChecks {
  static unsigned char Cell(int x, int y) {
    const tagLableMask& mask = CPOIData::m_LoaderMask;
    return mask.cells[static_cast<std::size_t>(y + 160) * mask.width + (x + 160)];
  }
  static void MarkScreen(int l, int t, int r, int b) {
    CPOIData::m_LoaderMask.SetMask(CVRect(l + 160, t + 160, r + 160, b + 160), 1);
  }
  // The screen rectangle (right and bottom exclusive) around every taken
  // cell, and whether the taken cells fill it exactly.
  static CVRect Taken(bool* solid = nullptr) {
    const tagLableMask& mask = CPOIData::m_LoaderMask;
    int l = mask.width, t = mask.height, r = -1, b = -1;
    long count = 0;
    for (int y = 0; y < mask.height; ++y) {
      for (int x = 0; x < mask.width; ++x) {
        if (mask.cells[static_cast<std::size_t>(y) * mask.width + x] == 0) continue;
        l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
        ++count;
      }
    }
    if (r < 0) return CVRect();
    if (solid != nullptr) *solid = count == static_cast<long>(r - l + 1) * (b - t + 1);
    return CVRect(l - 160, t - 160, r + 1 - 160, b + 1 - 160);
  }
};

}  // namespace _korva_framework::poi_test
