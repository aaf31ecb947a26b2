// CQVDBGeoObjSet: geo objects of one type sharing one style id, the third
// level of a decoded tile (entity, layers, sets, objects).
//
// The set owns the objects a read or a deep copy made (one contiguous run)
// and the copies Add made; Attach appends borrowed pointers that must outlive
// the set. Entries of `objects` may be null after thinning; readers skip them.
// Data thread only (the binary reader's scratch table is per thread).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/CVArray.h"
#include "engine/model/CQVDBBase.h"
#include "engine/model/CQVDBGeoObj.h"

namespace _korva_vi {

class CQVDBBuffer;
class CQVMDPBContex;

// Rank orders of label sets: each takes two pointers to object pointers; a
// null object compares equal to anything. Point labels: higher rank first,
// then name; merged road labels: higher rank first.
int CQVBTCallBack_Compare_POIRank(const void* a, const void* b);
int CQVBTCallBack_Compare_ARCRank(const void* a, const void* b);

// A contiguous run of objects of one class, owned by a set.
class CQVDBGeoObjRun {
 public:
  virtual ~CQVDBGeoObjRun() = default;
  virtual int Size() const = 0;
  virtual CQVDBGeoObj* At(int i) = 0;
  // Assigns element i from `source` when it is of the run's class.
  virtual bool AssignAt(int i, const CQVDBGeoObj& source) = 0;
};

class CQVDBGeoObjSet : public CQVDBBase {
 public:
  CQVDBGeoObjSet() { objects.SetSize(0, 16); }
  CQVDBGeoObjSet(const CQVDBGeoObjSet& other);
  CQVDBGeoObjSet& operator=(const CQVDBGeoObjSet& other);
  ~CQVDBGeoObjSet() override { Release(); }

  int Init(int objectType) {
    Release();
    type = objectType;
    return 1;
  }
  // Destroys what the set owns and empties `objects`; type and style stay.
  void Release();
  int GetType() const { return type; }
  int SetStyle(unsigned styleId) {
    style = styleId;
    return 1;
  }
  unsigned GetStyle() const { return style; }
  CVArray<CQVDBGeoObj*>& GetData() { return objects; }
  // The run a read or copy made (listed or not), or null.
  CQVDBGeoObjRun* GetBlock() { return block.get(); }

  // The binary object set {count u16, sizes u16 each, objects}: the bytes
  // used, 0 on failure (set released).
  unsigned Read(const char* buffer, unsigned length, unsigned version);
  // The cursor's current object set: 1, or 0 (set released).
  int Read(CQVMDPBContex& cursor);
  // Appends a borrowed pointer; 0 for null.
  int Attach(CQVDBGeoObj* object);
  // Appends an owned copy made by the object's own type (3 to 10, 12 to 14);
  // 0 for other types or null.
  int Add(const CQVDBGeoObj* object);
  // Hides objects without a bit of `mask` and thins the rest with the
  // tolerance (images never); 1.
  int Rare(std::uint8_t mask, int tolerance, CQVDBBuffer* scratch);
  // Point-label and merged-label sets only: drops null entries, then sorts by
  // rank; 1.
  int SortByRank();

  std::int32_t type = -1;
  std::uint32_t style = 0;
  CVArray<CQVDBGeoObj*> objects;

 private:
  std::unique_ptr<CQVDBGeoObjRun> block;
  std::vector<std::unique_ptr<CQVDBGeoObj>> copies;
};

// Whether binary tiles carry objects (and layers) of this type: 3, 4, 5, 7,
// 8, 9, 12, 13. In a binary tile a layer's object type equals its layer type.
bool IsBinaryGeoType(int type);

// A run of `count` default objects of the class of object type `type`, or
// null for a type without a class.
std::unique_ptr<CQVDBGeoObjRun> MakeGeoObjRun(int type, int count);

}  // namespace _korva_vi
