// The road-label merger: chains the line parts of equally named road labels
// whose ends meet, across the tiles of one label query, and turns every chain
// into one merged road label (type 6) in world coordinates.
//
// Records, tables and merged labels belong to the merger; records borrow the
// tiles' keys, names and parts, which must stay alive and unchanged until
// GetMArcLable has run. Merged labels are attached by pointer to the result
// entity, which must be released before the merger's next Release.
// Data thread only (shares ROAD_LAB_POS_OPEN with the road-label readers).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/CVArray.h"
#include "engine/base/CVPoint.h"
#include "engine/model/CQVDBEntiy.h"
#include "engine/model/CQVDBGeoMArcLable.h"

namespace _korva_vi {

class CQVDBBuffer;

// One line part of a road label.
class CQVDTLableRecord {
 public:
  // Computes the world end points once: 1 when available, 0 without a key or
  // part, for a part of another kind or with fewer than two points.
  int Intance();
  _VPoint GetStart() {
    Intance();
    return start;
  }
  _VPoint GetEnd() {
    Intance();
    return end;
  }

  _VPoint start{0, 0};
  _VPoint end{0, 0};
  std::uint32_t ready = 0;
  std::uint32_t styleId = 0;
  const unsigned short* name = nullptr;  // 23 units, borrowed
  CQVDBID* key = nullptr;
  CQVDBGeoObj* part = nullptr;
  CQVDTLableRecord* prev = nullptr;
  CQVDTLableRecord* next = nullptr;
};

// The records of one style id, linked into chains as they arrive.
class CQVDTLableTable {
 public:
  CQVDTLableTable() { records.SetSize(0, 16); }
  void Release() {
    styleId = 0;
    records.RemoveAll();
  }
  int Init() {
    Release();
    return 1;
  }
  // Links the record to a record whose start is its end (before it) or whose
  // end is its start (after it), then appends it; 0 for null.
  int Add(CQVDTLableRecord* record);
  // Every chain as an owned merged label in `layer`; 0 for a null layer.
  int GetMArcLable(CQVDBGeoLayer* layer, CQVDBBuffer& scratch);

  std::uint32_t styleId = 0;
  CVArray<CQVDTLableRecord*> records;
};

class CQVDTLableMerger {
 public:
  static constexpr int kMaxRecords = 800;
  static constexpr int kMaxChainLength = 257;

  CQVDTLableMerger() = default;
  CQVDTLableMerger(const CQVDTLableMerger&) = delete;
  CQVDTLableMerger& operator=(const CQVDTLableMerger&) = delete;
  ~CQVDTLableMerger() { Release(); }

  void Release();
  int Init() {
    Release();
    return 1;
  }
  // Records the parts of one tile's road labels (type 5) shown at the key's
  // level: 1 when a table exists afterwards (or at once when the store is
  // full), 0 for null arguments or without tables.
  int AddBArcLable(CQVDBID* key, CQVDBGeoLayer* layer, CQVDBBuffer& scratch);
  // The same for 3-D road labels (type 13); ranks and anchors untouched.
  int AddBArc3DLable(CQVDBID* key, CQVDBGeoLayer* layer, CQVDBBuffer& scratch);
  // Adds a layer of type 6 to `entity` (which comes without layers) and
  // attaches one merged label per chain head: 1, or 0 for a null entity,
  // without tables or chain heads.
  int GetMArcLable(CQVDBEntiy* entity, CQVDBBuffer& scratch);

  std::vector<CQVDTLableTable> tables;
  std::array<CQVDTLableRecord, kMaxRecords> records{};
  int recordCount = 0;

 private:
  template <class Label>
  int Record(CQVDBID* key, CQVDBGeoLayer* layer, bool roadLabels);
  void File(CQVDTLableRecord* record);

  std::unique_ptr<CQVDBGeoMArcLable[]> merged;
};

}  // namespace _korva_vi
