// CQVDEDataIDRTMP: the online store of indoor floor tiles. For the block
// units and buildings the indoor dataset asks for, it fetches every floor
// tile from the indoor service's tile route ("qt=vUnit") and keeps them in
// "IDRTempdat.sdb" in the data folder, with the list of buildings of each
// block unit (see IDRTempStore for batching, replies and threads).
//
// A requested id names a block unit and, optionally, a building (the empty
// building id "00000000000000000000" asks for the whole block). Its reply
// entry is itself an indoor reply package of floor-tile records, or of one
// -1 (nothing there) or -2 (unchanged) entry.
//
// Stored values (little-endian; versions never below the configured indoor
// data version "didr"):
//   block-unit key + building id + floor: a floor-tile record as received
//       ({version, 1000, building id, floor, data size, packed size}, data);
//   block-unit key: the building list of the block: "#", version, 1000,
//       then per floor record of a whole-block reply the 20-digit building
//       id and two 0x00 bytes, entries separated by "|";
//   tile key: the no-tile marker "#" + version (5 bytes).
#pragma once

#include <memory>

#include "engine/model/CQVDBEntiy.h"
#include "engine/model/CQVDBID.h"
#include "engine/traffic_indoor/indoor/CQVDEIDRCache.h"
#include "engine/traffic_indoor/indoor/IDRTempStore.h"

namespace _korva_vi {

class CQVDEDataIDRTMP final : public IDRTempStore {
 public:
  static constexpr int kRequestKind = 34;
  static constexpr int kClientRequestType = 25;
  static constexpr const char* kStoreName = "IDRTempdat";

  // Creates the storage component and takes a client from the pool.
  CQVDEDataIDRTMP();
  ~CQVDEDataIDRTMP() override;

  // Asks for the tiles of `ids` (pointers, visited from the last to the
  // first; null ones skipped): those neither in flight nor answered by the
  // current reply, whose building id and floor pass the request id rules.
  // 1 when a request was sent. Data thread.
  int Request(CQVDBID** ids, int count);
  // 1 when the tile is stored and current: a floor tile whose version is at
  // least the configured one (an older one writes its version into `id`,
  // so the request sends it), or a current no-tile marker. A floor tile of
  // another type is removed; one whose sizes do not add up answers 0 and
  // stays. Data thread.
  int IsExisted(CQVDBID& id);
  // The stored floor tile of a building's id, decoded into a new entity
  // with the id; none for a block id, a missing value or one whose head
  // does not add up (which stays). A value that does not inflate or decode
  // is removed. Data thread (inflates into the shared buffer).
  std::unique_ptr<CQVDBEntiy> Query(const CQVDBID& id);
  // The building ids listed for the id's block unit, in stored order with
  // repeats; none when the list is missing, not current, of another type or
  // lists an id that is not all digits. Data thread.
  std::unique_ptr<CQVDBMap> QueryIDList(const CQVDBID& id);
  // Every character a digit; empty text passes. Any thread.
  static int isValidBuildingId(const CVString& text);

  // 650: the store's size in bytes; 651: clean (1); 652: save; others 0.
  // Data thread.
  int OnCommand(int action, void* in, void** out);

 private:
  bool RequestText(const CQVDBID& id, CVString& out) const override;
  bool SameRequest(const CQVDBID& a, const CQVDBID& b) const override;
  int BuildUrl(CVString& url, const CVString& ids, const CVString& versions) override;
  bool HandleEntry(const CQVDBID& requested, const char* entry, int size,
                   std::uint32_t version) override;
  // Stores the floor records of one requested id's inner package; true
  // when the store changed.
  bool RstRecursiveParse(const char* data, unsigned size, const CQVDBID& requested,
                         std::uint32_t version);
};

}  // namespace _korva_vi
