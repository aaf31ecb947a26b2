// A fixture whose data configuration's user records are changed the way the
// engine changes them: as they stand on the disk, through their one way to
// change them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "engine/config/CQVDEDataCfg.h"

class RecordsFixture : public ::testing::Test {
 protected:
  // `change` answers whether it changed anything.
  bool ChangeRecords(const std::function<bool(_korva_vi::CQVDCUserdatList&)>& change) {
    return m_cfg.userdat.Change(change).saved;
  }
  void ClearRecords() {
    ASSERT_TRUE(ChangeRecords([](_korva_vi::CQVDCUserdatList& list) {
      list.records.RemoveAll();
      return true;
    }));
  }
  void AddRecords(const _korva_vi::CQVDCUserdatRecord& record) {
    ASSERT_TRUE(ChangeRecords([&](_korva_vi::CQVDCUserdatList& list) {
      list.records.Add(record);
      return true;
    }));
  }
  void EditRecord(int city, const std::function<void(_korva_vi::CQVDCUserdatRecord&)>& edit) {
    ASSERT_TRUE(ChangeRecords([&](_korva_vi::CQVDCUserdatList& list) {
      _korva_vi::CQVDCUserdatRecord* record = list.GetAt(city);
      if (record != nullptr) edit(*record);
      return record != nullptr;
    }));
  }
  // The record of `city` in the records' snapshot (valid until the next
  // change), or null.
  const _korva_vi::CQVDCUserdatRecord* SeenRecord(int city) {
    m_seenRecords = m_cfg.userdat.Snapshot();
    return m_seenRecords->GetAt(city);
  }

  _korva_vi::CQVDEDataCfg m_cfg;

 private:
  std::shared_ptr<const _korva_vi::CQVDCUserdatList> m_seenRecords;
};
