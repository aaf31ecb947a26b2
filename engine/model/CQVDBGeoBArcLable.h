// Road names and road arrows. A label does not carry its own line: it names
// line parts stored elsewhere, as byte ranges of the same binary tile
// (resolved by Attach with the tile buffer, right after the label's object
// set is read) or as object indexes into another layer of a block (resolved
// at once through the cursor). The label owns the line objects it builds.
//
// Data thread only (ROAD_LAB_POS_OPEN is shared with the road-label merger);
// copies are deep.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/base/CVArray.h"
#include "engine/model/CQVDBGeoBArc.h"

namespace _korva_vi {

// 1 when the last road-label message read came with anchors; read by the
// road-label merger.
extern std::atomic<int> ROAD_LAB_POS_OPEN;

// The part machinery shared by road labels, 3-D road labels and arrows.
template <class Part>
class CQVDBGeoPartOwner : public CQVDBGeoObj {
 public:
  CQVDBGeoPartOwner() { parts.SetSize(0, 16); }
  CQVDBGeoPartOwner(const CQVDBGeoPartOwner& other) : CQVDBGeoObj(other) {
    parts.SetSize(0, 16);
    CopyParts(other);
  }
  CQVDBGeoPartOwner& operator=(const CQVDBGeoPartOwner& other) {
    if (this != &other) {
      CQVDBGeoObj::operator=(other);
      CopyParts(other);
    }
    return *this;
  }
  ~CQVDBGeoPartOwner() override = default;

  // Thins every part, last first; 1.
  int Rare(int tolerance, CQVDBBuffer* scratch) override {
    for (int i = parts.GetSize() - 1; i >= 0; --i) {
      if (parts[i] != nullptr) parts[i]->Rare(tolerance, scratch);
    }
    return 1;
  }

  // Parts named by the record or message. Binary records hold a signed byte;
  // messages keep their full count.
  int partCount = 0;
  CVArray<Part*> parts;
  std::unique_ptr<Part[]> partObjects;

 protected:
  void ReleaseParts() {
    partCount = 0;
    parts.RemoveAll();
    partObjects.reset();
  }
  // Makes partCount empty parts; false when there are none to make.
  bool MakeParts() {
    if (parts.GetSize() != 0 || partCount <= 0) return false;
    partObjects = std::make_unique<Part[]>(static_cast<std::size_t>(partCount));
    return true;
  }
  // Resolves every part through the cursor's road references; false (label
  // untouched otherwise) when one does not resolve.
  template <class RoadIndexList>
  bool AttachThroughCursor(CQVMDPBContex& cursor, const RoadIndexList* references);

 private:
  void CopyParts(const CQVDBGeoPartOwner& other) {
    ReleaseParts();
    partCount = other.partCount;
    const int n = other.parts.GetSize();
    if (n == 0) return;
    partObjects = std::make_unique<Part[]>(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      if (other.parts[i] == nullptr) {
        ReleaseParts();
        return;
      }
      partObjects[i] = *other.parts[i];
      parts.Add(&partObjects[i]);
    }
  }
};

// Shared by road labels and 3-D road labels: name, rank and the binary part
// references.
template <class Part>
class CQVDBGeoLabelBase : public CQVDBGeoPartOwner<Part> {
 public:
  static constexpr int kNameUnits = 23;

  int Init() {
    Release();
    return 1;
  }
  void Release();

  // {mask, rank u16, count i8, name (UTF-16, first 46 bytes kept), count x
  // (offset u32, length u16)}: the size, or 0 (negative count, references
  // past the record).
  unsigned Read(const char* data, unsigned size, unsigned version) override;
  using CQVDBGeoObj::Read;
  // Resolves the binary references in `tile`: the tile size, or 0 (label
  // released).
  unsigned Attach(const char* tile, unsigned tileSize);

  unsigned short name[kNameUnits] = {};
  std::uint16_t rank = 0;
  std::uint8_t partFlag = 0;
  std::uint32_t refLength = 0;
  // Into the tile buffer, between Read and Attach only.
  const char* refs = nullptr;
};

class CQVDBGeoBArcLable : public CQVDBGeoLabelBase<CQVDBGeoBArc> {
 public:
  CQVDBGeoBArcLable();
  CQVDBGeoBArcLable(const CQVDBGeoBArcLable& other);
  CQVDBGeoBArcLable& operator=(const CQVDBGeoBArcLable& other);

  void Release() {
    CQVDBGeoLabelBase::Release();
    positions.RemoveAll();
  }
  int Init() {
    Release();
    return 1;
  }
  using CQVDBGeoLabelBase::Read;
  // The road-label message (field 6): rank, name, anchors, then its parts
  // through the cursor. 1, also when a part does not resolve (the label is
  // then released).
  int Read(CQVMDPBContex& cursor) override;
  using CQVDBGeoLabelBase::Attach;
  int Attach(CQVMDPBContex& cursor);

  std::uint32_t hasPositions = 0;
  CVArray<RoadLabPos> positions;
};

class CQVDBGeoBArc3DLable : public CQVDBGeoLabelBase<CQVDBGeoBArc3D> {
 public:
  CQVDBGeoBArc3DLable() { type = QVDB_GEO_ARC3D_LABLE; }
};

class CQVDBGeoBArcArrow : public CQVDBGeoPartOwner<CQVDBGeoBArc> {
 public:
  // Arrows report the road label's type; their sets (type 18) tell them apart.
  CQVDBGeoBArcArrow() { type = QVDB_GEO_ARC_LABLE; }
  void Release() { ReleaseParts(); }
  int Init() {
    Release();
    return 1;
  }
  using CQVDBGeoObj::Read;
  // The road-arrow message (field 11) and its parts; 1.
  int Read(CQVMDPBContex& cursor) override;
  unsigned Attach(const char*, unsigned) { return 0; }
  int Attach(CQVMDPBContex& cursor);
};

}  // namespace _korva_vi
