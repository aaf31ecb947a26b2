// Fence tests share the process-wide store: each starts with no fences, no
// alarms and no positions, for the entity "car-7".
#pragma once

#include <gtest/gtest.h>

#include <KorvaTraceSDK/PNXStaticData.h>

#include "trace/store/PNXSqliteManager.h"

class FenceStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    store_ = PNXSqliteManager::defaultManager();
    ASSERT_NE(store_, nullptr);
    store_->inDatabase([](PNXDatabase& db) {
      db.executeUpdate("delete from fence_entity");
      db.executeUpdate("delete from local_fence_alarm");
    });
    PNXStaticData::setEntityName("car-7");
    PNXStaticData::setPreviousLocation({});
    PNXStaticData::setCurrentLocation({});
  }

  PNXSqliteManager* store_ = nullptr;
};
