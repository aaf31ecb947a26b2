/*
 * Numbers map tiles within four nested subdivisions of an area and orders tile keys by distance
 * from a point. Init derives the block sizes, Cover walks a range of tile corners, and Number
 * fills in each key. Cover and Number need an Init that returned true, since Number divides by
 * those sizes.
 */
#include "engine/data/key_grid.h"

#include <cstdlib>

namespace _korva_vi::key_grid {

// C++ remainders take the dividend's sign: -3 % 10 is -3, which becomes 7 here, so SnapDown(-3, 0,
// 10) gives -10. b must be positive.
std::int64_t FloorMod(std::int64_t a, std::int64_t b) {
  const std::int64_t m = a % b;
  return m < 0 ? m + b : m;
}

bool NestedBlocks::Init(const CVRect* rect, const CVRect* areaPtr, const int divisions[8]) {
  if (Empty(rect) || Empty(areaPtr) || !Meets(*rect, *areaPtr)) return false;
  const CVRect& area = *areaPtr;
  for (int i = 0; i < 8; ++i) {
    if (divisions[i] <= 0) return false;
  }
  m_left = area.left;
  m_bottom = area.bottom;
  std::int64_t w = static_cast<std::int64_t>(area.right) - area.left;
  std::int64_t h = static_cast<std::int64_t>(area.top) - area.bottom;
  for (int i = 0; i < 4; ++i) {
    m_columns[i] = divisions[2 * i];
    w /= divisions[2 * i];
    h /= divisions[2 * i + 1];
    m_width[i] = w;
    m_height[i] = h;
  }
  // A size that reaches 0 stays 0 through later divisions, so testing the smallest tile covers all
  // four levels.
  return w > 0 && h > 0;
}

// Each block number is row times columns plus column, counted inside the enclosing block. With
// widths 500, 100, 50 and 10, dx = 730 gives columns 1, 2, 0 and 3; with 2 columns and dy in the
// second row, block1 is 2 * 1 + 1 = 3.
void NestedBlocks::Number(CQVDBID& key, std::int64_t x, std::int64_t y) const {
  const std::int64_t dx = x - m_left, dy = y - m_bottom;
  const std::int64_t* w = m_width;
  const std::int64_t* h = m_height;
  const std::int64_t* c = m_columns;
  key.block1 = static_cast<std::uint32_t>(c[0] * (dy / h[0]) + dx / w[0]);
  key.block2 = static_cast<std::uint32_t>(c[1] * ((dy % h[0]) / h[1]) + (dx % w[0]) / w[1]);
  key.block3 = static_cast<std::uint32_t>(c[2] * ((dy % h[1]) / h[2]) + (dx % w[1]) / w[2]);
  key.block4 = static_cast<std::uint32_t>(c[3] * ((dy % h[2]) / h[3]) + (dx % w[2]) / w[3]);
  key.bound.SetRect(static_cast<int>(x), static_cast<int>(y + h[3]), static_cast<int>(x + w[3]),
                    static_cast<int>(y));
}

int NestedBlocks::Cover(const CQVDBID& pattern, std::int64_t x0, std::int64_t x1, std::int64_t y0,
                        std::int64_t y1, CVArray<CQVDBID>& out, int maxKeys) const {
  CQVDBID key = pattern;
  for (std::int64_t y = y0; y < y1; y += m_height[3]) {
    for (std::int64_t x = x0; x < x1; x += m_width[3]) {
      // Keys already in out count towards maxKeys, because out is not cleared first.
      if (out.GetSize() >= maxKeys) return 1;
      Number(key, x, y);
      out.Add(key);
    }
  }
  return out.GetSize() > 0 ? 1 : 0;
}

// Levels are kept in one byte each, so 256 would become 0. The block numbers and the bound are
// left to Number.
CQVDBID GridKey(std::uint32_t kind, int levelIndex, int baseLevel, int dataLevel, int level,
                int requestLevel) {
  CQVDBID key;
  key.kind = kind;
  key.subKind = 4;
  key.levelIndex = static_cast<std::uint8_t>(levelIndex);
  key.baseLevel = static_cast<std::uint8_t>(baseLevel);
  key.dataLevel = static_cast<std::uint8_t>(dataLevel);
  key.level = static_cast<std::uint8_t>(level);
  key.requestLevel = static_cast<std::uint8_t>(requestLevel);
  return key;
}

std::int64_t CityBlockDistance(const CQVDBID& key, const int* centre) {
  const std::int64_t left = key.bound.left, right = key.bound.right;
  const std::int64_t top = key.bound.top, bottom = key.bound.bottom;
  const std::int64_t cx = left + ((right - left) >> 1);
  const std::int64_t cy = bottom + ((top - bottom) >> 1);
  return std::llabs(centre[0] - cx) + std::llabs(centre[1] - cy);
}

int CompareByCityBlockDistance(const void* a, const void* b, void* centre) {
  if (a == nullptr || b == nullptr || centre == nullptr) return 0;
  const int* c = static_cast<const int*>(centre);
  const std::int64_t da = CityBlockDistance(*static_cast<const CQVDBID*>(a), c);
  const std::int64_t db = CityBlockDistance(*static_cast<const CQVDBID*>(b), c);
  // Compared rather than subtracted, as a 64-bit difference cut to int could lose its sign.
  if (da < db) return -1;
  return da > db ? 1 : 0;
}

}  // namespace _korva_vi::key_grid
