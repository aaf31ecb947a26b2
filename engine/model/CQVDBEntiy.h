// CQVDBEntiy: one decoded tile: its key and its geo layers, read from the
// binary tile format or from a protocol-buffer block through a cursor, thinned
// for the key's display level and sorted for labelling.
//
// Binary tiles are read defensively: every count, size and offset is checked
// before it is trusted, and any fault rejects the whole tile (the entity is
// released and keeps its key). In blocks a faulty layer or set is skipped.
// Data thread only (the binary reader's scratch table is per thread).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/CVArray.h"
#include "engine/model/CQVDBBase.h"
#include "engine/model/CQVDBGeoLayer.h"
#include "engine/model/CQVDBID.h"

namespace _korva_vi {

class CQVDBBuffer;
class CQVMDPBContex;

class CQVDBEntiy : public CQVDBBase {
 public:
  CQVDBEntiy() { layers.SetSize(0, 16); }
  CQVDBEntiy(const CQVDBEntiy& other);
  CQVDBEntiy& operator=(const CQVDBEntiy& other);
  ~CQVDBEntiy() override { Release(); }

  // Clears presence and destroys the layers; the key stays.
  void Release();
  int SetID(const CQVDBID& key) {
    id = key;
    return 1;
  }
  const CQVDBID& GetID() const { return id; }

  // A whole binary tile of `length` bytes: `length`, or 0.
  unsigned Read(const char* data, unsigned length, unsigned version);
  // A block unit decoded through the cursor: `length`, or 0.
  unsigned Read(CQVMDPBContex& cursor, const char* data, unsigned length, unsigned unused);

  int Add(const CQVDBGeoLayer& layer);
  int AddHead(const CQVDBGeoLayer& layer);
  // Append the matching layers (borrowed); the array's size afterwards.
  int GetBacks(CVArray<CQVDBGeoLayer*>& out) const;
  int GetRoads(CVArray<CQVDBGeoLayer*>& out) const;
  int GetLabel(CVArray<CQVDBGeoLayer*>& out) const;
  // The first layer of a label type (3, 5, 6, 10, 13): 1 with it, else 0.
  int GetLabel(int layerType, CQVDBGeoLayer*& out) const;
  // Its set count (and sets), or 0.
  int GetLabel(int layerType, CQVDBGeoObjSet**& out) const;
  CVArray<CQVDBGeoLayer*>& GetData() { return layers; }
  int GetSize() const { return layers.GetSize(); }

  // Thins every layer for the key's display level; 0 without a buffer.
  int Rare(CQVDBBuffer* scratch);
  int Sort();

  std::int32_t presence = 0;
  std::int32_t presence2 = 0;
  CQVDBID id;
  // The layers in stored order; each is owned through `ownedLayers`.
  CVArray<CQVDBGeoLayer*> layers;

 private:
  CQVDBGeoLayer* Append(std::unique_ptr<CQVDBGeoLayer> layer);
  bool ReadBinary(const char* data, unsigned length, unsigned version);

  std::vector<std::unique_ptr<CQVDBGeoLayer>> ownedLayers;
};

// The display mask and tolerance of a key (bit of the display level within the
// row; 2^(dataLevel - level) at or below the data level, else 0).
std::uint8_t DisplayMask(const CQVDBID& key);
unsigned DisplayTolerance(const CQVDBID& key);

}  // namespace _korva_vi
