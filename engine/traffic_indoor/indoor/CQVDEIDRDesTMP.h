// CQVDEIDRDesTMP: the online store of indoor building descriptions. Each
// building the indoor dataset asks for is fetched from the indoor service's
// description route ("qt=vDesc") and kept in "IDRDesTempdat.sdb" in the data
// folder under its 20-digit building id (see IDRTempStore for batching,
// replies and threads).
//
// Stored values: a description record as received (u32 version, u32 record
// type 1000, then the rest of the record; the version never below the
// configured indoor data version "didr"), or the one byte 0x00 for a
// building the service has no description for.
#pragma once

#include <memory>

#include "engine/base/CVArray.h"
#include "engine/model/CQVDBID.h"
#include "engine/traffic_indoor/indoor/CQVDEBaseIDRDes.h"
#include "engine/traffic_indoor/indoor/IDRTempStore.h"

namespace _korva_vi {

class CQVDEIDRDesTMP final : public IDRTempStore {
 public:
  static constexpr int kRequestKind = 35;
  static constexpr int kClientRequestType = 26;
  static constexpr const char* kStoreName = "IDRDesTempdat";

  // Creates the storage component and takes a client from the pool.
  CQVDEIDRDesTMP();
  ~CQVDEIDRDesTMP() override;

  // Asks for the descriptions of the buildings of `ids` (visited from the
  // last to the first): those neither in flight nor answered by the current
  // reply, whose building id is 20 digits. 1 when a request was sent. Data
  // thread.
  int Request(const CVArray<CQVDBID>& ids);
  // The stored description of the id's building, decoded into a new
  // description; none when nothing is stored or the building has none. A
  // record that does not decode to its last byte is removed. Data thread.
  std::unique_ptr<CQVDEBaseIDRDes> Query(const CQVDBID& id);
  // 1 for a building without description or with a current one; for an
  // outdated one 0, with its stored version written into `id` (so the
  // request sends it); a record of another type is removed (0). Data thread.
  int IsExisted(CQVDBID& id);

  // 660: the store's size in bytes; 661: clean (1); 662: save; others 0.
  // Data thread.
  int OnCommand(int action, void* in, void** out);

 private:
  bool RequestText(const CQVDBID& id, CVString& out) const override;
  bool SameRequest(const CQVDBID& a, const CQVDBID& b) const override;
  int BuildUrl(CVString& url, const CVString& ids, const CVString& versions) override;
  bool HandleEntry(const CQVDBID& requested, const char* entry, int size,
                   std::uint32_t version) override;
};

}  // namespace _korva_vi
