#include "engine/config/CQVDCPhone.h"

#include <gtest/gtest.h>

using _korva_vi::CQVDCPhone;

TEST(ScreenType, StartsAtZeroWhichMeansHighDefinitionAndReadsBackWhatWasSet) {
  // The value is process-wide: this is the only test that touches it.
  EXPECT_EQ(CQVDCPhone::GetScreenType(), 0);
  for (int type : {1, 2, 0}) {
    EXPECT_EQ(CQVDCPhone::SetScreenType(type), 1);
    EXPECT_EQ(CQVDCPhone::GetScreenType(), type);
  }
}
