// The label occupancy mask: a byte grid of screen cells (0 free, anything
// else taken) and a register of the labels that hold cells, each with a
// rank, so that a more important new label can push less important ones
// out. Label placement owns the grid's size and adds the records; the mask
// decides conflicts (PKRank) and frees what a displaced label held
// (RemoveKey).
//
// Not thread-safe: the data thread's label placement is its only user.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/base/CVArray.h"
#include "engine/base/CVMap.h"
#include "engine/base/CVRect.h"
#include "engine/base/CVString.h"

namespace _korva_framework {

using _korva_vi::CVArray;
using _korva_vi::CVRect;
using _korva_vi::CVString;

class CBaseLayer;

// One registered label. Ranks compare unsigned; larger is more important.
struct tagLableMaskRecord {
  // Asked with the label's key whether its owner gives the place up;
  // non-zero means yes. An empty callback has no owner to object: it gives up.
  std::function<int(const CVString& key)> giveUp;
  std::uint32_t rank = 0;
  CVRect rect;  // cell units; right and bottom exclusive
};

class tagLableMask {
 public:
  tagLableMask() = default;
  // Frees every record.
  ~tagLableMask();
  tagLableMask(const tagLableMask&) = delete;
  tagLableMask& operator=(const tagLableMask&) = delete;

  // Makes a free grid of width x height cells (negative sizes count as 0).
  void SetSize(int width, int height);
  // Registers a record under `key`, replacing (and freeing) any record there.
  void AddLabel(const CVString& key, std::unique_ptr<tagLableMaskRecord> record);
  // The record under `key`, or null.
  const tagLableMaskRecord* FindLabel(const CVString& key) const;
  // Frees every record; the grid stays.
  void RemoveAllLabels();

  // Writes `value` into every cell of `rect` clipped to the grid. A
  // rectangle with a right or bottom that is not positive, or empty after
  // clipping, writes nothing.
  void SetMask(const CVRect& rect, unsigned char value);

  // Decides a conflict between a new label of `rank` and the registered
  // ones: 1 when it won and displaced at least one, else 0. A registered
  // label whose rectangle intersects and whose rank is not lower stops the
  // decision at once (0, nothing removed); lower-ranked intersecting labels
  // are removed with RemoveKey once all were visited. `layer` is not used.
  int PKRank(std::uint32_t rank, const CVRect& rect, CBaseLayer* layer);
  // The same for a label made of several rectangles: a registered label
  // conflicts when it intersects any of them.
  int PKRank(std::uint32_t rank, const CVArray<CVRect>& rects);

  // For every key that has a record, asks its owner; one that gives up has
  // its cells cleared (clipped as SetMask does) and its record removed and
  // freed; one that refuses keeps both. Keys without a record are skipped.
  void RemoveKey(const CVArray<CVString>& keys);

  std::vector<unsigned char> cells;  // row after row, width x height
  int width = 0;
  int height = 0;

 private:
  // The registered records' keys, in visiting order, that intersect any of
  // `rects`; false (and nothing) as soon as one of them is not outranked.
  bool Outranked(std::uint32_t rank, const CVRect* rects, int count,
                 CVArray<CVString>& losers) const;

  _korva_vi::CVMapStringToPtr labels_;  // key -> owned tagLableMaskRecord
};

}  // namespace _korva_framework
