/*
 * Answers lookups, coverage queries and totals by walking `records` from front to back, with no
 * index or cache, so list order decides which record wins. The lookups hand out pointers into
 * `records` itself, so a pointer is good only while its element stays in place. The other queries
 * read the records and change none.
 */
#include "engine/config/userdat_list.h"

#include "engine/config/config_file.h"
#include "engine/config/qvdc_util.h"

namespace _korva_vi {

CQVDCUserdatRecord* CQVDCUserdatList::GetAt(int cityId) {
  for (int i = 0; i < records.GetSize(); ++i) {
    if (records[i].local.cityId == cityId) return &records[i];
  }
  return nullptr;
}

const CQVDCUserdatRecord* CQVDCUserdatList::GetAt(int cityId) const {
  // The cast lets both overloads share one search, which modifies nothing; the result turns const
  // again on return.
  return const_cast<CQVDCUserdatList*>(this)->GetAt(cityId);
}

CQVDCUserdatRecord* CQVDCUserdatList::GetAt(const CVString& packageName) {
  for (int i = 0; i < records.GetSize(); ++i) {
    if (records[i].local.packageName.Compare(packageName) == 0) return &records[i];
  }
  return nullptr;
}

const CQVDCUserdatRecord* CQVDCUserdatList::GetAt(const CVString& packageName) const {
  return const_cast<CQVDCUserdatList*>(this)->GetAt(packageName);
}

int CQVDCUserdatList::Query(int level, const CVRect* rect, int describe,
                            CVArray<CVString>& out) const {
  if (rect == nullptr || rect->left == rect->right || rect->top == rect->bottom) return 0;
  // Any `describe` other than 1 makes this false for every record, so the query adds nothing.
  const auto offered = [describe](const CQVDCUserdatRecord& r) {
    return describe == 1 && r.format >= kQVDCUserdatFormatOld && r.format <= kQVDCUserdatFormat;
  };
  const auto countryWide = [](const CQVDCUserdatRecord& r) {
    return r.local.cityId == 1 || r.local.cityId == 9999;
  };
  for (int i = 0; i < records.GetSize(); ++i) {
    const CQVDCUserdatRecord& r = records[i];
    // Level 10 considers only ids 1 and 9999, level 11 only the other ids.
    if (countryWide(r) != (level <= 10) || !VCfgOverlaps(r.bounds, *rect)) continue;
    if (level <= 10) {
      // A note of 4 here ends the whole search, while above level 10 it skips just that record.
      if (r.local.note == 4 || r.server.note == 4) break;
      if (offered(r)) {
        out.Add(r.local.packageName);
        break;
      }
    } else if (r.local.note != 4 && r.server.note != 4 && offered(r)) {
      out.Add(r.local.packageName);
    }
  }
  return out.GetSize() > 0 ? 1 : 0;
}

int CQVDCUserdatList::GetDataCIDV(CVString& cities, CVString& versions, CVString& searchVersions,
                                  CVString& dataTypes) const {
  const auto append = [](CVString& list, int value) {
    if (!list.IsEmpty()) list += ",";
    list += QVDCDecimal(value);
  };
  for (int i = 0; i < records.GetSize(); ++i) {
    const CQVDCUserdatElement& e = records[i].local;
    // One append per list per record keeps position i in all four lists on the same record.
    append(cities, e.cityId);
    append(versions, e.dataType == 1 ? e.zipVersion : e.version);
    append(searchVersions, e.searchVersion);
    append(dataTypes, e.dataType);
  }
  return records.GetSize() > 0 ? 1 : 0;
}

std::int64_t CQVDCUserdatList::GetDataSize() const {
  std::int64_t total = 0;
  for (int i = 0; i < records.GetSize(); ++i) {
    const CQVDCUserdatElement& e = records[i].local;
    if (e.state == QVDC_USERDAT_INSTALLED) {
      total += e.size;
    } else {
      // The cast drops the fraction: size 1001 at 50 percent adds 500.
      total += static_cast<std::int64_t>(static_cast<float>(e.size) *
                                         (static_cast<float>(e.percent) / 100.0f));
    }
  }
  return total;
}

}  // namespace _korva_vi
