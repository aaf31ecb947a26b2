// The request side that the traffic and indoor reply packages share: the
// keys asked for, the record counts of the reply, and where each record
// starts in the caller's buffer and how long it is. The packages read their
// own formats into it. Internal to this library; one thread at a time (the
// owning package's).
#pragma once

#include <algorithm>
#include <iterator>

#include "engine/base/CVArray.h"
#include "engine/model/CQVDBID.h"

namespace _korva_vi {

template <int kMax>
class ReplyRecords {
 public:
  static constexpr int kMaxRecords = kMax;

  CVArray<CQVDBID> m_arrReqID;  // the requested keys, in request order
  int m_nReqCount = 0;
  int m_nRecordCount = 0;
  int m_nLoadedCount = 0;
  int m_nPrevLoadedCount = 0;
  const char* m_pRecord[kMax] = {};
  int m_nRecordLength[kMax] = {};

 protected:
  // Empties the keys and zeroes every count, start and length.
  void ClearRecords() {
    m_arrReqID.RemoveAll();
    m_nReqCount = 0;
    m_nRecordCount = 0;
    m_nLoadedCount = 0;
    m_nPrevLoadedCount = 0;
    std::fill(std::begin(m_pRecord), std::end(m_pRecord), nullptr);
    std::fill(std::begin(m_nRecordLength), std::end(m_nRecordLength), 0);
  }
};

}  // namespace _korva_vi
