/*
 * Turns a level and a map area into keys of regular grid tiles. Query is the base step: it picks a
 * table row and walks that row's tiles over the area. ViewKeys runs it at offset 0, then filters,
 * sorts and trims the result for a view, while Substitutes runs it at offsets 1 to 3 to find
 * coarser tiles the caller already has. LastViewKeys sits in front of ViewKeys and repeats its
 * last answer while level and bound stay the same.
 */
#include "engine/data/regular_grid.h"

#include <algorithm>
#include <vector>

#include "engine/data/key_grid.h"
#include "engine/model/CQVMTClipper.h"
#include "engine/model/CQVMTQSorter.h"

namespace _korva_vi {

// Both ends of a row's level range are inclusive, and the first matching row wins if ranges
// overlap.
int RegularGrid::RowOf(int level) const {
  for (std::size_t i = 0; i < m_rows.size(); ++i) {
    if (level >= m_rows[i][0] && level <= m_rows[i][1]) return static_cast<int>(i);
  }
  return -1;
}

int RegularGrid::Query(int level, const CVRect* bound, CVArray<CQVDBID>& keys, int offset) const {
  keys.RemoveAll();
  if (key_grid::Empty(bound) || offset < 0) return 0;
  const CVRect world = key_grid::World();
  if (!key_grid::Meets(*bound, world)) return 0;
  const int first = RowOf(level);
  if (first < 0 || first + offset >= static_cast<int>(m_rows.size())) return 0;
  const int used = first + offset;
  const RegularGridRow& row = m_rows[static_cast<std::size_t>(used)];
  const std::int64_t width = row[3], height = row[4];
  const int display = offset == 0 ? level : row[1];

  const std::int64_t x0 =
      key_grid::SnapDown(std::max<std::int64_t>(bound->left, world.left), world.left, width);
  const std::int64_t x1 = std::min<std::int64_t>(bound->right, world.right);
  const std::int64_t y0 =
      key_grid::SnapDown(std::max<std::int64_t>(bound->bottom, world.bottom), world.bottom, height);
  const std::int64_t y1 = std::min<std::int64_t>(bound->top, world.top);

  keys.SetSize(0, kMaxKeys);
  CQVDBID key = key_grid::GridKey(m_kind, used, row[0], row[2], display, level);
  key.subKind = 0;  // regular grids keep the default sub-kind
  // Upper edges are exclusive: with x0 = 100, x1 = 300 and width 100, the tiles at 100 and 200
  // come out and none starts at 300.
  for (std::int64_t y = y0; y < y1; y += height) {
    for (std::int64_t x = x0; x < x1; x += width) {
      key.column = static_cast<std::uint32_t>(static_cast<std::int32_t>(x / width));
      key.row = static_cast<std::uint32_t>(static_cast<std::int32_t>(y / height));
      key.bound.SetRect(static_cast<int>(x), static_cast<int>(y + height),
                        static_cast<int>(x + width), static_cast<int>(y));
      keys.Add(key);
      if (keys.GetSize() >= kMaxKeys) {
        if (m_rule == LimitRule::stop) return 1;
        // Leaves only the x loop, so each further row adds one key before breaking again and the
        // total can pass kMaxKeys.
        break;
      }
    }
  }
  return keys.GetSize() > 0 ? 1 : 0;
}

int RegularGrid::ViewKeys(int level, const tagQuadrangle& view, const CVRect& rect,
                          CVArray<CQVDBID>& keys) const {
  if (Query(level, &rect, keys, 0) == 0) {
    keys.RemoveAll();
    return 0;
  }
  const CVPoint corners[4] = {view.ptLB, view.ptLT, view.ptRT, view.ptRB};
  // Runs backwards so that RemoveAt shifts only keys already tested.
  for (int i = keys.GetSize() - 1; i >= 0; --i) {
    if (CQVMTClipper::IsBoundIntersect(&keys[i].bound, corners, 4) == 0) keys.RemoveAt(i, 1);
  }
  if (keys.GetSize() == 0) return 0;
  // Arithmetic shifts, as the comparison takes the keys' centres.
  int centre[2] = {rect.left + ((rect.right - rect.left) >> 1),
                   rect.bottom + ((rect.top - rect.bottom) >> 1)};
  CQVMTQSorter::QSort(keys.GetData(), keys.GetSize(), sizeof(CQVDBID), centre,
                      &key_grid::CompareByCityBlockDistance);
  // Only firstOfEachRow can exceed the limit here; cutting after the sort drops the farthest keys.
  if (keys.GetSize() > kMaxKeys) keys.SetSize(kMaxKeys, -1);
  return 1;
}

void RegularGrid::Substitutes(int level, const CVArray<CQVDBID>& keys, CVArray<CQVDBID>& out,
                              const std::function<bool(CQVDBID&)>& exists) const {
  out.SetSize(0, 20);
  const int n = std::min(keys.GetSize(), kMaxKeys);
  std::vector<bool> open(static_cast<std::size_t>(n), true);
  CVArray<CQVDBID> found[3];
  int count = 0;
  CVArray<CQVDBID> coarser;
  for (int offset = 1; offset <= 3 && count < kMaxSubstitutes; ++offset) {
    for (int i = 0; i < n && count < kMaxSubstitutes; ++i) {
      if (!open[static_cast<std::size_t>(i)]) continue;
      const CVRect bound = keys.GetAt(i).bound;
      if (Query(level, &bound, coarser, offset) == 0) continue;
      // Query walks from the bottom row up and left to right, so this is the lower-left coarser
      // tile over the key.
      CQVDBID substitute = coarser[0];
      if (!exists(substitute)) continue;
      open[static_cast<std::size_t>(i)] = false;
      found[offset - 1].Add(substitute);
      if (++count >= kMaxSubstitutes) break;
      const CVRect& s = substitute.bound;
      // Strict comparisons keep tiles that merely share an edge open, so they can still get a
      // substitute of their own.
      for (int j = 0; j < n; ++j) {
        const CVRect& c = keys.GetAt(j).bound;
        if (open[static_cast<std::size_t>(j)] && s.left < c.right && c.left < s.right &&
            s.bottom < c.top && c.bottom < s.top) {
          open[static_cast<std::size_t>(j)] = false;
        }
      }
    }
  }
  for (int offset = 3; offset >= 1; --offset) out.Append(found[offset - 1]);
}

int LastViewKeys::Get(const RegularGrid& grid, std::uint16_t level, tagQuadrangle* view,
                      CVArray<CQVDBID>& ids, const std::function<bool(const CVRect&)>& allowed) {
  if (view == nullptr || ids.GetSize() != 0) return 0;
  const CVRect rect = view->GetBoundRect();
  if (rect.IsRectEmpty()) return 0;
  if (level == m_level && m_rect == static_cast<const _VRect&>(rect)) {
    // An empty result is remembered as well, so a refused or keyless view answers 0 again without
    // another call to `allowed` or the grid.
    if (m_ids.GetSize() == 0) return 0;
    ids.Copy(m_ids);
    return 1;
  }
  // Stored before the checks below, so that their failures are remembered too.
  m_level = level;
  m_rect = rect;
  m_ids.RemoveAll();
  if (allowed && !allowed(rect)) return 0;
  if (grid.ViewKeys(level, *view, rect, ids) == 0) return 0;
  m_ids.Copy(ids);
  return 1;
}

// Level and bound must go together with the keys: clearing the keys alone would make Get answer 0
// for the same view.
void LastViewKeys::Release() {
  m_level = 0;
  m_rect = CVRect();
  m_ids.RemoveAll();
}

}  // namespace _korva_vi
