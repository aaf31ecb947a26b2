/*
 * Keeps a register of labels beside an occupancy grid and settles which label holds a place.
 * SetMask writes cells and AddLabel files a record; neither does the other's work. PKRank lets
 * Outranked collect the weaker labels a new one meets, then passes their keys to RemoveKey, which
 * clears cells and frees records. The map's plain pointers end in freeRecord.
 */
#include "engine/render/tagLableMask.h"

#include <algorithm>

namespace _korva_framework {

namespace {

tagLableMaskRecord* recordOf(void* value) { return static_cast<tagLableMaskRecord*>(value); }

// The map holds plain pointers; the mask owns what they point to.
void freeRecord(void* value) { std::unique_ptr<tagLableMaskRecord> owned(recordOf(value)); }

}  // namespace

tagLableMask::~tagLableMask() { RemoveAllLabels(); }

void tagLableMask::SetSize(int w, int h) {
  width = std::max(w, 0);
  height = std::max(h, 0);
  // Widening before the multiplication keeps a large grid from overflowing int. Old marks are
  // lost, while registered labels stay.
  cells.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
}

void tagLableMask::AddLabel(const CVString& key, std::unique_ptr<tagLableMaskRecord> record) {
  void* old = nullptr;
  if (labels_.Lookup(key, old) != 0) freeRecord(old);
  labels_.SetAt(key, record.release());
}

const tagLableMaskRecord* tagLableMask::FindLabel(const CVString& key) const {
  void* value = nullptr;
  return labels_.Lookup(key, value) != 0 ? recordOf(value) : nullptr;
}

void tagLableMask::RemoveAllLabels() {
  _korva_vi::VPOSITION pos = labels_.GetStartPosition();
  CVString key;
  void* value = nullptr;
  while (pos != nullptr) {
    labels_.GetNextAssoc(pos, key, value);
    freeRecord(value);
  }
  labels_.RemoveAll();
}

void tagLableMask::SetMask(const CVRect& rect, unsigned char value) {
  if (rect.right <= 0 || rect.bottom <= 0) return;
  // cells, width and height are public and can disagree, so a grid that is too small is left
  // untouched.
  if (cells.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) return;
  const int left = std::max(rect.left, 0);
  const int top = std::max(rect.top, 0);
  const int right = std::min(rect.right, width);
  const int bottom = std::min(rect.bottom, height);
  for (int row = top; row < bottom; ++row) {
    if (left >= right) break;
    // On a grid 4 wide, left -3 and right 6 are clipped to 0 and 4, so row 2 fills cells 8 to 11.
    std::fill_n(cells.begin() + static_cast<std::ptrdiff_t>(row) * width + left, right - left,
                value);
  }
}

bool tagLableMask::Outranked(std::uint32_t rank, const CVRect* rects, int count,
                             CVArray<CVString>& losers) const {
  _korva_vi::VPOSITION pos = labels_.GetStartPosition();
  CVString key;
  void* value = nullptr;
  while (pos != nullptr) {
    labels_.GetNextAssoc(pos, key, value);
    const tagLableMaskRecord* record = recordOf(value);
    if (record == nullptr) continue;
    const bool meets = std::any_of(rects, rects + count, [&](const CVRect& r) {
      return CVRect::IsIntersect(&record->rect, &r);
    });
    if (!meets) continue;
    // A tie goes to the registered label: 5 against 5 stops here. losers may already hold keys by
    // then, and both PKRank forms drop them.
    if (record->rank >= rank) return false;
    losers.Add(key);
  }
  return true;
}

int tagLableMask::PKRank(std::uint32_t rank, const CVRect& rect, CBaseLayer*) {
  CVArray<CVString> losers;
  if (!Outranked(rank, &rect, 1, losers) || losers.IsEmpty()) return 0;
  // Removal waits until the walk over the map has ended, since RemoveKey takes entries out of that
  // same map.
  RemoveKey(losers);
  return 1;
}

int tagLableMask::PKRank(std::uint32_t rank, const CVArray<CVRect>& rects) {
  CVArray<CVString> losers;
  if (!Outranked(rank, rects.GetData(), rects.GetSize(), losers) || losers.IsEmpty()) return 0;
  RemoveKey(losers);
  return 1;
}

void tagLableMask::RemoveKey(const CVArray<CVString>& keys) {
  for (int i = 0; i < keys.GetSize(); ++i) {
    void* value = nullptr;
    if (labels_.Lookup(keys[i], value) == 0 || value == nullptr) continue;
    tagLableMaskRecord* record = recordOf(value);
    if (record->giveUp && record->giveUp(keys[i]) == 0) continue;
    SetMask(record->rect, 0);
    labels_.RemoveKey(keys[i]);
    freeRecord(record);
  }
}

}  // namespace _korva_framework
