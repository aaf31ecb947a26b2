/*
 * Supplies the description-specific parts of the shared online store: the request text, the URL,
 * how a reply entry is stored and how a stored value is read back. IDRTempStore receives the batch
 * through RequestIds, and HandleEntry turns an answer into a stored value under the building's
 * key. Query and IsExisted read those values under the same m_storeLock, and tell a real record
 * from the no-description marker by its length.
 */
#include "engine/traffic_indoor/indoor/CQVDEIDRDesTMP.h"

#include <vector>

#include "engine/config/CQVDBUrl.h"
#include "engine/data/le_fields.h"
#include "engine/traffic_indoor/indoor/IDRRequestIds.h"
#include "engine/traffic_indoor/indoor/indoor_record_head.h"

namespace _korva_vi {

CQVDEIDRDesTMP::CQVDEIDRDesTMP() : IDRTempStore(kStoreName, kRequestKind, kClientRequestType) {}

// Detaches while the overrides of this class can still be reached; once the base destructor runs,
// virtual calls no longer lead here.
CQVDEIDRDesTMP::~CQVDEIDRDesTMP() { DetachClient(); }

int CQVDEIDRDesTMP::Request(const CVArray<CQVDBID>& ids) {
  std::vector<CQVDBID*> pointers;
  pointers.reserve(static_cast<std::size_t>(ids.GetSize()));
  // The pointers lead into `ids` itself, so they are good only as long as that array is unchanged.
  for (int i = 0; i < ids.GetSize(); ++i) pointers.push_back(const_cast<CQVDBID*>(&ids.GetAt(i)));
  return RequestIds(pointers.data(), static_cast<int>(pointers.size()));
}

bool CQVDEIDRDesTMP::RequestText(const CQVDBID& id, CVString& out) const {
  return IsRequestableDescriptionId(id) && id.GetIDRDesRID(out) != 0;
}

bool CQVDEIDRDesTMP::SameRequest(const CQVDBID& a, const CQVDBID& b) const {
  // A description belongs to a building, so ids that differ only in tile or floor count as one
  // request.
  return a.buildingId.Compare(b.buildingId) == 0;
}

int CQVDEIDRDesTMP::BuildUrl(CVString& url, const CVString& ids, const CVString& versions) {
  CQVDBUrl builder;
  return builder.GetIDRDesBlockUnit(url, ids, versions);
}

bool CQVDEIDRDesTMP::HandleEntry(const CQVDBID& requested, const char* entry, int size,
                                 std::uint32_t version) {
  CVString key;
  if (requested.GetIDRDesCID(key) == 0 || key.IsEmpty()) return false;
  if (size > 0) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(entry);
    // The length is tested first, because the record type is read from bytes 4 to 7.
    if (entry == nullptr || size < static_cast<int>(indoor_record::kDescriptionHead) ||
        le_fields::U32(bytes + 4) != kRecordType) {
      return false;
    }
    // The entry is const and its version may be raised, so the change is made in a copy.
    std::vector<unsigned char> copy(bytes, bytes + size);
    indoor_record::RaiseVersion(copy.data(), version);
    CVMutexGuard lock(m_storeLock);
    return PutValue(key, copy.data(), size);
  }
  if (size == indoor_record::kUnchanged) {
    // One lock spans read, version change and write, so no other holder can replace the value in
    // between.
    CVMutexGuard lock(m_storeLock);
    StoredValue value;
    // The no-description byte has no version to refresh.
    if (!GetValue(key, value) || value.length < static_cast<int>(indoor_record::kDescriptionHead)) {
      return false;
    }
    indoor_record::PutVersion(static_cast<unsigned char*>(value.data), version);
    return PutValue(key, value.data, value.length);
  }
  if (size == indoor_record::kMissing) {
    // A single byte is shorter than a record head, which is how the readers below recognise the
    // marker.
    const unsigned char none = 0;
    CVMutexGuard lock(m_storeLock);
    return PutValue(key, &none, 1);
  }
  return false;
}

std::unique_ptr<CQVDEBaseIDRDes> CQVDEIDRDesTMP::Query(const CQVDBID& id) {
  CVString key;
  if (id.GetIDRDesCID(key) == 0 || key.IsEmpty()) return nullptr;
  CVMutexGuard lock(m_storeLock);
  StoredValue value;
  if (!GetValue(key, value)) return nullptr;
  // The no-description marker stays: it keeps the building from being
  // asked for again.
  if (value.length < static_cast<int>(indoor_record::kDescriptionHead)) return nullptr;
  auto description = std::make_unique<CQVDEBaseIDRDes>();
  const auto length = static_cast<unsigned>(value.length);
  if (description->Read(static_cast<const char*>(value.data), length) != length) {
    // With the value gone, IsExisted answers 0 for this building instead of vouching for a record
    // that cannot be decoded.
    RemoveValue(key);
    return nullptr;
  }
  return description;
}

int CQVDEIDRDesTMP::IsExisted(CQVDBID& id) {
  CVString key;
  if (id.GetIDRDesCID(key) == 0 || key.IsEmpty()) return 0;
  CVMutexGuard lock(m_storeLock);
  StoredValue value;
  if (!GetValue(key, value)) return 0;
  if (value.length < static_cast<int>(indoor_record::kDescriptionHead)) return 1;
  if (le_fields::U32(value.bytes() + 4) != kRecordType) {
    RemoveValue(key);
    return 0;
  }
  // Stored version 5 with current version 7 puts 5 into the id and answers 0; 7 or more answers 1.
  const std::uint32_t stored = le_fields::U32(value.bytes());
  if (stored >= CurrentVersion()) return 1;
  id.version = stored;
  return 0;
}

int CQVDEIDRDesTMP::OnCommand(int action, void* /*in*/, void** /*out*/) {
  // The count given to CleanStore has to match the number of names here.
  static const char* const kLegacy[] = {"IDRDesTempdat.tmp", "IDRDesTempdat.sdb"};
  switch (action) {
    case 660: return StoreSize();
    case 661: return CleanStore(kLegacy, 2);
    case 662: return SaveStore();
    default: return 0;
  }
}

}  // namespace _korva_vi
