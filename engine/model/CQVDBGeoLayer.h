// CQVDBGeoLayer: the object sets of one layer type in a decoded tile, with
// the layer's draw depths. Owns its sets. Data thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/CVArray.h"
#include "engine/model/CQVDBBase.h"
#include "engine/model/CQVDBGeoObjSet.h"

namespace _korva_vi {

// Layer type codes: what a layer's sets hold and which queries pick it up.
enum EQVDBGeoLayerType : std::int32_t {
  QVDB_LAYER_POINT_LABLES = 3,
  QVDB_LAYER_ARCS = 4,
  QVDB_LAYER_ARC_LABLES = 5,
  QVDB_LAYER_MERGED_ARC_LABLES = 6,
  QVDB_LAYER_REGIONS2D = 7,
  QVDB_LAYER_REGIONS3D = 8,
  QVDB_LAYER_IMAGES = 9,
  QVDB_LAYER_EVENT_LABLES = 10,
  QVDB_LAYER_UNUSED = 11,
  QVDB_LAYER_ARCS3D = 12,
  QVDB_LAYER_ARC3D_LABLES = 13,
  QVDB_LAYER_STREET_VECTORS = 14,
  QVDB_LAYER_BORDER_REGIONS2D = 15,
  QVDB_LAYER_ARCS_ALT = 16,
  QVDB_LAYER_POINT_ANGLES = 17,
  QVDB_LAYER_ARC_ARROWS = 18,
  QVDB_LAYER_SINGLE_TEXTURE_ARCS = 19,
};

class CQVMDPBContex;

class CQVDBGeoLayer : public CQVDBBase {
 public:
  static constexpr unsigned kRecordLength = 3;

  CQVDBGeoLayer() { sets.SetSize(0, 16); }
  CQVDBGeoLayer(const CQVDBGeoLayer& other);
  CQVDBGeoLayer& operator=(const CQVDBGeoLayer& other);
  ~CQVDBGeoLayer() override { Release(); }

  // Destroys every set; type -1 (depths and layerWord stay).
  void Release();

  // The 3-byte binary layer record {set count u16, type u8}: 3, or 0 for a
  // type binary tiles do not carry. A count of 0 or with bit 15 set makes no
  // sets; otherwise that many empty sets of the layer's type.
  unsigned Read(const char* record, unsigned length, unsigned unused);
  // The cursor's current layer message: 1, or 0 (type -1) for a missing
  // layer or a type blocks do not carry. Sets that fail are skipped.
  int Read(CQVMDPBContex& cursor);
  int Rare(std::uint8_t mask, int tolerance, CQVDBBuffer* scratch);
  // Borrowed object into the first set of that type and style (made when
  // missing); 0 for null.
  int Attach(int objectType, unsigned styleId, CQVDBGeoObj* object);
  // The same with an owned copy; 1 once the set exists, whether or not it
  // took the object.
  int Add(int objectType, unsigned styleId, const CQVDBGeoObj* object);
  // A deep copy of the set.
  int Add(const CQVDBGeoObjSet& set);
  // Label layers (3, 6) only: every object of `set`, borrowed, into the first
  // set (made with the layer's type when missing).
  int AML(CQVDBGeoObjSet& set);
  unsigned GetLength() const { return kRecordLength; }
  int GetData(CQVDBGeoObjSet**& out);
  CVArray<CQVDBGeoObjSet*>& GetData() { return sets; }
  int GetSize() const { return sets.GetSize(); }
  int SortByRank();

  std::int32_t type = -1;
  // The sets in stored order; each is owned through `ownedSets`.
  CVArray<CQVDBGeoObjSet*> sets;
  std::int32_t drawDepth = 0;
  std::int32_t borderDepth = 0;
  std::uint64_t layerWord = 0;

 private:
  CQVDBGeoObjSet* SetFor(int objectType, unsigned styleId);
  CQVDBGeoObjSet* Append(std::unique_ptr<CQVDBGeoObjSet> set);

  std::vector<std::unique_ptr<CQVDBGeoObjSet>> ownedSets;
};

}  // namespace _korva_vi
