// CQVDEBaseIDRDes: the description of one indoor building, decoded from one
// description record (a 16-byte head, then a plain or zlib-packed payload):
// its floors with their outlines, the footprint, the floor shown, the linked
// buildings, the grid blocks it covers and the links between its floors and
// those of other buildings.
//
// Records come from downloads and from packages a user copied in, so every
// size in them is checked against the payload before it is used: a record
// that does not add up is refused whole (Read answers 0 and the description
// is left empty); an outline or outline element that does not decode is
// skipped alone.
//
// Threads: Read, loadPB, Release, copying and the plain fields belong to one
// thread at a time (the owner: the reader that decodes the record, then the
// dataset that serialises floor switches). The floor-link map is guarded by
// m_lock, which its accessors take; GetFloorLinks may be called from any
// thread.
#pragma once

#include <cstdint>

#include "engine/base/CVArray.h"
#include "engine/base/CVMap.h"
#include "engine/base/CVMutex.h"
#include "engine/base/CVPoint.h"
#include "engine/base/CVRect.h"
#include "engine/base/CVString.h"
#include "engine/model/CQVDBBase.h"

namespace _korva_vi {

// One grid block the building covers: block numbers of the indoor grid and
// the block's rectangle. The first value is carried, not interpreted.
struct IndoorBlockUnit {
  std::int32_t m_nFirst = 0;
  std::int32_t m_nBlock1 = 0;
  std::int32_t m_nBlock2 = 0;
  std::int32_t m_nBlock3 = 0;
  std::int32_t m_nBlock4 = 0;
  CVRect m_rcBound;
};

// One element of a floor outline: a point list (types 0 and 1) or an
// attribute (type 2).
class CIDRFloorOutlineElement {
 public:
  static constexpr std::int32_t kEmpty = -1;
  static constexpr std::int32_t kAttribute = 2;

  // A point list of `length` / 8 points (int32 x, int32 y); the bytes used,
  // which fall short of `length` when it is not a multiple of 8.
  unsigned Read(const char* data, unsigned length);
  // The first two bytes as the attribute; the bytes used (0 when fewer than 2).
  unsigned ReadAttribute(const char* data, unsigned length);

  std::int32_t m_nType = kEmpty;
  std::int32_t m_nSize = 0;
  CVArray<_VPoint> m_arrPoints;
  std::int16_t m_nAttribute = 0;
};

// One floor: its name, its attribute bits (0 per-floor attribute, 1 indoor
// guidance, 2 indoor search) and its elements.
class CIDRFloorOutline {
 public:
  static constexpr std::int16_t kGuideBit = 2;
  static constexpr std::int16_t kSearchBit = 4;

  // Decodes one outline; the bytes it spans, or 0 when its element table
  // does not fit in `length` (the outline is then empty).
  unsigned Read(const char* data, unsigned length);
  void Release();

  CVString m_strFloorName;
  std::int16_t m_nAttribute = 0;
  CVArray<CIDRFloorOutlineElement> m_arrElements;
};

class CQVDEBaseIDRDes : public CQVDBBase {
 public:
  static constexpr std::uint32_t kFormat = 1000;
  static constexpr unsigned kHeadSize = 16;
  // Largest payload a record may announce; nothing larger is inflated.
  static constexpr std::uint32_t kMaxPayload = 16u << 20;

  CQVDEBaseIDRDes();
  // Copies the building, its floors, outlines and footprint; the linked
  // buildings, block units, centre and bound stay empty.
  CQVDEBaseIDRDes(const CQVDEBaseIDRDes& other);
  // Copies everything the copy constructor does, and the linked buildings,
  // block units, centre and bound. Neither copies the floor-link map.
  CQVDEBaseIDRDes& operator=(const CQVDEBaseIDRDes& other);
  ~CQVDEBaseIDRDes() override = default;

  // Decodes one record. A plain payload answers 16 + the payload bytes used;
  // a packed one answers 16 + its stored size when the inflated payload was
  // used to its last byte, else 0. So a reader that accepts a record only
  // when Read answers the record's full length refuses trailing bytes in both
  // forms. 0 on failure, with the description emptied.
  unsigned Read(const char* data, unsigned length);
  // Decodes the record's extension message into block units, centre, bound
  // and floor links of `building`. A message that does not decode, or lacks
  // its first field, adds nothing.
  void loadPB(char* data, unsigned length, const CVString& building);
  // Empties everything Read fills.
  void Release();

  // A copy of the floor-link list under `key` (building id + "|" + floor);
  // 1 when there is one.
  int GetFloorLinks(const CVString& key, CVArray<CVString>& out);

  std::uint32_t m_nFormat = 0;
  std::uint32_t m_nStamp = 0;
  double m_dPositionX = 0;
  double m_dPositionY = 0;
  CVString m_strBuildingId;
  std::uint16_t m_nBuildingType = 0;
  CVString m_strDefaultFloor;
  CVString m_strCurrentFloor;
  std::int16_t m_nFloorCount = 0;
  CVArray<CVString> m_arrFloorNames;
  CVArray<CIDRFloorOutline> m_arrFloorOutlines;
  CVArray<_VDPoint> m_arrOutlinePoints;
  std::int8_t m_nLinkedCount = 0;
  CVArray<CVString> m_arrLinkedIds;
  CVArray<IndoorBlockUnit> m_arrBlockUnits;
  CVPoint m_ptCentre;
  CVRect m_rcBound;

  // Recursive; guards m_mapFloorLinks. Callers that walk several lists at
  // once may hold it around GetFloorLinks.
  CVMutex m_lock;

 private:
  // Decodes a payload of `size` bytes; the bytes used, or 0 on failure.
  std::uint64_t ReadPayload(const unsigned char* payload, std::uint64_t size);
  void ClearFloorLinks();

  // building id + "|" + floor of this building -> "other building|its floor".
  VStringKeyMap<CVArray<CVString>> m_mapFloorLinks{10};  // guarded by m_lock
};

}  // namespace _korva_vi
