// CQVDEIDRBinaryPackage: follows the indoor service's reply to one request
// for many keys while it arrives. The reply holds one record per requested
// key, in request order; after each chunk the owner hands over the whole
// body received so far, and the package tells which leading records are
// complete so they can be stored before the rest is in.
//
// Reply: record count N (int32), N table entries of a length (int32) and
// four unread bytes, then the records back to back; a negative length takes
// no bytes. N is held to 0..500 whatever the caller asks; sums are taken in
// 64 bits. Record starts point into the caller's buffer, which must outlive
// their use; a record starting beyond the bytes received has a null start.
// One thread at a time (the owning store serialises).
#pragma once

#include <cstdint>

#include "engine/base/CVArray.h"
#include "engine/model/CQVDBID.h"
#include "engine/data/reply_records.h"

namespace _korva_vi {

class CQVDEIDRBinaryPackage : public ReplyRecords<500> {
 public:
  CQVDEIDRBinaryPackage() = default;
  CQVDEIDRBinaryPackage(const CQVDEIDRBinaryPackage&) = delete;
  CQVDEIDRBinaryPackage& operator=(const CQVDEIDRBinaryPackage&) = delete;

  // Both empty the keys and zero every count, start and length; Init gives 1.
  int Init();
  void Release();

  // Takes what `data` holds so far; always answers `length`. Without
  // `force`, a reply is taken only while keys are requested and it announces
  // no more records than were requested; `force` lifts those two conditions
  // only.
  unsigned Read(const char* data, unsigned length, int force);

  // The last Read completed more records.
  int IsHaveReadedData() const;
  // A loaded record is empty (length below 1).
  int IsHaveInvalidIdx() const;
  // `key` names the same indoor tile as a requested key / a loaded record's key.
  int IsHaveSendedData(const CQVDBID* key) const;
  int IsHaveLoadedData(const CQVDBID* key) const;
};

}  // namespace _korva_vi
