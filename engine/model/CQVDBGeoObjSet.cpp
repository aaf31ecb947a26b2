/*
 * Builds, copies, thins and sorts the object list of one tile set. Both readers allocate a run of
 * default objects, let each object decode itself, and list pointers to those that should be shown;
 * the run keeps the others too. The list is thus a view over three kinds of storage: the run,
 * single copies made by Add, and borrowed objects. Thinning leaves null holes in the list, which
 * sorting closes for label sets.
 */
#include "engine/model/CQVDBGeoObjSet.h"

#include <vector>

#include "engine/model/CQVBTQSorter.h"
#include "engine/model/CQVDBGeoBArc.h"
#include "engine/model/CQVDBGeoBArcLable.h"
#include "engine/model/CQVDBGeoBRegion2D.h"
#include "engine/model/CQVDBGeoImage.h"
#include "engine/model/CQVDBGeoMArcLable.h"
#include "engine/model/CQVDBGeoMEventLable.h"
#include "engine/model/CQVDBGeoMPoint.h"
#include "engine/model/CQVDBStreetVector.h"
#include "engine/model/CQVMDPBContex.h"
#include "engine/model/geo_record.h"
#include "engine/base/vtime.h"

namespace _korva_vi {

namespace {

// The array is allocated once and never grows, so pointers from At stay valid in the set's list
// until the run is destroyed. Access goes through At because the element size depends on T.
template <class T>
class TypedRun final : public CQVDBGeoObjRun {
 public:
  explicit TypedRun(int count)
      : objects_(std::make_unique<T[]>(static_cast<std::size_t>(count))), count_(count) {}
  int Size() const override { return count_; }
  CQVDBGeoObj* At(int i) override { return &objects_[i]; }
  bool AssignAt(int i, const CQVDBGeoObj& source) override {
    const T* typed = dynamic_cast<const T*>(&source);
    if (typed == nullptr) return false;
    objects_[i] = *typed;
    return true;
  }

 private:
  std::unique_ptr<T[]> objects_;
  int count_;
};

// Types 16 to 19 come only through messages. Types 6, 10 and 14 are refused by both readers,
// although MakeGeoObjRun can build them for other callers.
bool MessageType(int type) { return IsBinaryGeoType(type) || (type >= 16 && type <= 19); }

// The per-thread table of object sizes of the set being read.
std::vector<std::uint16_t>& SizeTable() {
  // Keeping the vector per thread reuses its capacity from one set to the next; its contents mean
  // nothing once a read has ended.
  thread_local std::vector<std::uint16_t> sizes;
  return sizes;
}

// The type code is a plain field that SetObjType can change, so the cast checks the real class; a
// mismatch gives null and Add then answers 0.
template <class T>
std::unique_ptr<CQVDBGeoObj> CloneAs(const CQVDBGeoObj& source) {
  const T* typed = dynamic_cast<const T*>(&source);
  return typed == nullptr ? nullptr : std::make_unique<T>(*typed);
}

const CQVDBGeoObj* Deref(const void* element) {
  return *static_cast<const CQVDBGeoObj* const*>(element);
}

}  // namespace

bool IsBinaryGeoType(int type) {
  switch (type) {
    case QVDB_GEO_POINT_LABLE:
    case QVDB_GEO_ARC:
    case QVDB_GEO_ARC_LABLE:
    case QVDB_GEO_REGION2D:
    case QVDB_GEO_REGION3D:
    case QVDB_GEO_IMAGE:
    case QVDB_GEO_ARC3D:
    case QVDB_GEO_ARC3D_LABLE: return true;
    default: return false;
  }
}

std::unique_ptr<CQVDBGeoObjRun> MakeGeoObjRun(int type, int count) {
  if (count <= 0) return nullptr;
  switch (type) {
    case QVDB_GEO_POINT_LABLE: return std::make_unique<TypedRun<CQVDBGeoMPointLable>>(count);
    case QVDB_GEO_ARC: return std::make_unique<TypedRun<CQVDBGeoBArc>>(count);
    case QVDB_GEO_ARC_LABLE: return std::make_unique<TypedRun<CQVDBGeoBArcLable>>(count);
    case QVDB_GEO_MERGED_ARC_LABLE: return std::make_unique<TypedRun<CQVDBGeoMArcLable>>(count);
    case QVDB_GEO_REGION2D: return std::make_unique<TypedRun<CQVDBGeoBRegion2D>>(count);
    case QVDB_GEO_REGION3D: return std::make_unique<TypedRun<CQVDBGeoBRegion3D>>(count);
    case QVDB_GEO_IMAGE: return std::make_unique<TypedRun<CQVDBGeoImage>>(count);
    case QVDB_GEO_EVENT_LABLE: return std::make_unique<TypedRun<CQVDBGeoMEventLable>>(count);
    case QVDB_GEO_ARC3D: return std::make_unique<TypedRun<CQVDBGeoBArc3D>>(count);
    case QVDB_GEO_ARC3D_LABLE: return std::make_unique<TypedRun<CQVDBGeoBArc3DLable>>(count);
    case QVDB_GEO_STREET_VECTOR: return std::make_unique<TypedRun<CQVDBStreetVector>>(count);
    case QVDB_GEO_BORDER_REGION2D:
      return std::make_unique<TypedRun<CQVDBGeoBBorderRegion2D>>(count);
    case QVDB_GEO_POINT_ANGLE: return std::make_unique<TypedRun<CQVDBGeoBPointAngle>>(count);
    case QVDB_GEO_ARC_ARROW_SET: return std::make_unique<TypedRun<CQVDBGeoBArcArrow>>(count);
    case QVDB_GEO_ARC_SINGLE_TEXTURE:
      return std::make_unique<TypedRun<CQVDBGeoBArcSingleTexture>>(count);
    default: return nullptr;
  }
}

// A negative result sorts first, so rank 9 comes before rank 4 and equal ranks fall back to the
// name. A null entry fails the cast and yields 0, which is no consistent order; SortByRank
// therefore removes nulls before sorting.
int CQVBTCallBack_Compare_POIRank(const void* a, const void* b) {
  const auto* x = dynamic_cast<const CQVDBGeoMPointLable*>(Deref(a));
  const auto* y = dynamic_cast<const CQVDBGeoMPointLable*>(Deref(b));
  if (x == nullptr || y == nullptr) return 0;
  if (x->rank != y->rank) return x->rank > y->rank ? -1 : 1;
  return x->name.Compare(y->name);
}

int CQVBTCallBack_Compare_ARCRank(const void* a, const void* b) {
  const auto* x = dynamic_cast<const CQVDBGeoMArcLable*>(Deref(a));
  const auto* y = dynamic_cast<const CQVDBGeoMArcLable*>(Deref(b));
  if (x == nullptr || y == nullptr || x->rank == y->rank) return 0;
  return x->rank > y->rank ? -1 : 1;
}

CQVDBGeoObjSet::CQVDBGeoObjSet(const CQVDBGeoObjSet& other) : CQVDBBase(other) {
  objects.SetSize(0, 16);
  *this = other;
}

// Copies what the source lists, not its storage: borrowed objects and Add copies all end up in one
// run owned here, and objects the source had left unlisted are dropped. With an empty source or a
// type outside the copyable ones, only type and style carry over.
CQVDBGeoObjSet& CQVDBGeoObjSet::operator=(const CQVDBGeoObjSet& other) {
  if (this == &other) return *this;
  Release();
  type = other.type;
  style = other.style;
  const int n = other.objects.GetSize();
  const bool copyable =
      (type >= 3 && type <= 10) || type == 12 || type == 13 || (type >= 16 && type <= 19);
  if (n == 0 || !copyable) return *this;
  block = MakeGeoObjRun(type, n);
  if (block == nullptr) return *this;
  for (int i = 0; i < n; ++i) {
    // A thinned source (null entries) or a foreign object leaves the copy empty.
    if (other.objects[i] == nullptr || !block->AssignAt(i, *other.objects[i])) {
      Release();
      return *this;
    }
    objects.Add(block->At(i));
  }
  return *this;
}

void CQVDBGeoObjSet::Release() {
  // The list goes first because its pointers lead into the storage freed next; borrowed objects
  // are merely forgotten.
  objects.RemoveAll();
  block.reset();
  copies.clear();
}

unsigned CQVDBGeoObjSet::Read(const char* buffer, unsigned length, unsigned version) {
  if (buffer == nullptr || length == 0 || type == -1) return 0;
  Release();
  if (length == 1) return 0;
  const unsigned count = geo_record::U16(buffer);
  // An empty set is valid and takes just its two count bytes, which lets the caller step over it.
  if (count == 0) return 2;
  // The count is 16 bits wide, so this cannot overflow. Three objects give a head of 8 bytes; with
  // sizes 20, 20 and 26 the set ends at 74, the value returned.
  const unsigned head = 2 + 2 * count;
  if (head > length || !IsBinaryGeoType(type)) return 0;
  std::vector<std::uint16_t>& sizes = SizeTable();
  sizes.resize(count);
  for (unsigned j = 0; j < count; ++j) sizes[j] = geo_record::U16(buffer + 2 + 2 * j);
  block = MakeGeoObjRun(type, static_cast<int>(count));
  if (block == nullptr) return 0;
  unsigned at = head;
  for (unsigned j = 0; j < count; ++j) {
    CQVDBGeoObj* object = block->At(static_cast<int>(j));
    // `at` never passes `length`, so the subtraction cannot wrap. An object must use exactly its
    // declared size, otherwise the whole set is dropped, including the objects already read.
    if (sizes[j] > length - at || object->Read(buffer + at, sizes[j], version) != sizes[j]) {
      Release();
      return 0;
    }
    at += sizes[j];
    const auto* label =
        type == QVDB_GEO_POINT_LABLE ? static_cast<CQVDBGeoMPointLable*>(object) : nullptr;
    // A label with no placement for this screen type stays in the run, reachable through GetBlock,
    // but is not listed.
    if (label == nullptr || label->placement != CQVDBGeoMPointLable::kNoPlacement)
      objects.Add(object);
  }
  if (type == QVDB_GEO_POINT_LABLE) {
    // Walks the run instead of the list so that unlisted labels get the style as well.
    for (int j = 0; j < block->Size(); ++j)
      static_cast<CQVDBGeoMPointLable*>(block->At(j))->styleId = style;
  }
  return at;
}

int CQVDBGeoObjSet::Read(CQVMDPBContex& cursor) {
  if (type == -1) return 0;
  Release();
  const int count = cursor.GetObjCount();
  if (count <= 0 || !MessageType(type)) return 0;
  block = MakeGeoObjRun(type, count);
  if (block == nullptr) return 0;
  // Taken once, so that all objects of the set are judged against the same moment.
  const std::uint32_t now = static_cast<std::uint32_t>(V_GetTimeSecs());
  for (int j = 0; j < count; ++j) {
    // Must come before the object's read and the GetObj below, as both work on the cursor's
    // current object.
    cursor.SetObj(static_cast<unsigned>(j));
    CQVDBGeoObj* object = block->At(j);
    if (object->Read(cursor) != 1) {
      Release();
      return 0;
    }
    bool listed = true;
    const auto& message = cursor.GetObj();
    if (message.has_time_word && message.has_valid_from && message.has_valid_to) {
      object->timeWord = message.time_word;
      object->validFrom = message.valid_from;
      object->validTo = message.valid_to;
      // Both ends count: a window of 100 to 200 lists the object at 100 and at 200 but not at 201.
      // The test runs only during the read, so a listed object stays listed after its window
      // closes. Objects lacking one of the three fields are not filtered by time.
      listed = object->validFrom <= now && now <= object->validTo;
    }
    if (type == QVDB_GEO_POINT_LABLE) {
      auto* label = static_cast<CQVDBGeoMPointLable*>(object);
      label->styleId = style;
      if (label->placement == CQVDBGeoMPointLable::kNoPlacement) listed = false;
    }
    if (listed) objects.Add(object);
  }
  return 1;
}

int CQVDBGeoObjSet::Attach(CQVDBGeoObj* object) {
  if (object == nullptr) return 0;
  objects.Add(object);
  return 1;
}

// The copy follows the object's own type, which need not match the set's. Each copy has its own
// allocation, so the listed pointer stays valid when `copies` grows.
int CQVDBGeoObjSet::Add(const CQVDBGeoObj* object) {
  if (object == nullptr) return 0;
  std::unique_ptr<CQVDBGeoObj> copy;
  switch (object->GetObjType()) {
    case QVDB_GEO_POINT_LABLE: copy = CloneAs<CQVDBGeoMPointLable>(*object); break;
    case QVDB_GEO_ARC: copy = CloneAs<CQVDBGeoBArc>(*object); break;
    case QVDB_GEO_ARC_LABLE: copy = CloneAs<CQVDBGeoBArcLable>(*object); break;
    case QVDB_GEO_MERGED_ARC_LABLE: copy = CloneAs<CQVDBGeoMArcLable>(*object); break;
    case QVDB_GEO_REGION2D: copy = CloneAs<CQVDBGeoBRegion2D>(*object); break;
    case QVDB_GEO_REGION3D: copy = CloneAs<CQVDBGeoBRegion3D>(*object); break;
    case QVDB_GEO_IMAGE: copy = CloneAs<CQVDBGeoImage>(*object); break;
    case QVDB_GEO_EVENT_LABLE: copy = CloneAs<CQVDBGeoMEventLable>(*object); break;
    case QVDB_GEO_ARC3D: copy = CloneAs<CQVDBGeoBArc3D>(*object); break;
    case QVDB_GEO_ARC3D_LABLE: copy = CloneAs<CQVDBGeoBArc3DLable>(*object); break;
    case QVDB_GEO_STREET_VECTOR: copy = CloneAs<CQVDBStreetVector>(*object); break;
    default: break;
  }
  if (copy == nullptr) return 0;
  objects.Add(copy.get());
  copies.push_back(std::move(copy));
  return 1;
}

// Hiding only nulls the list entry, so indices hold and the storage remains owned. An object with
// mask 0x80 is hidden for mask 0x40 and kept for 0xC0. A tolerance of 0 or less filters without
// thinning. Neither step can be undone on this set, so another level needs a fresh read or an
// earlier copy.
int CQVDBGeoObjSet::Rare(std::uint8_t mask, int tolerance, CQVDBBuffer* scratch) {
  for (int i = objects.GetSize() - 1; i >= 0; --i) {
    CQVDBGeoObj* object = objects[i];
    if (object == nullptr) continue;
    if ((object->levelMask & mask) == 0) {
      objects[i] = nullptr;
    } else if (tolerance > 0 && object->GetObjType() != QVDB_GEO_IMAGE) {
      object->Rare(tolerance, scratch);
    }
  }
  return 1;
}

int CQVDBGeoObjSet::SortByRank() {
  if (type != QVDB_GEO_POINT_LABLE && type != QVDB_GEO_MERGED_ARC_LABLE) return 1;
  // Moves the remaining pointers forward in place; `kept` never overtakes `i`, so no unread entry
  // is overwritten. A, null, B becomes A, B with `kept` at 2.
  int kept = 0;
  for (int i = 0; i < objects.GetSize(); ++i) {
    if (objects[i] != nullptr) objects[kept++] = objects[i];
  }
  objects.SetSize(kept, -1);
  CQVBTQSorter::QSort(
      objects.GetData(), kept, sizeof(CQVDBGeoObj*),
      type == QVDB_GEO_POINT_LABLE ? CQVBTCallBack_Compare_POIRank : CQVBTCallBack_Compare_ARCRank);
  return 1;
}

}  // namespace _korva_vi
