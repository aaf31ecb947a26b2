#include "engine/system/CVExtractGuard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using _korva_vi::CVExtractGuard;

TEST(ExtractGuard, AFolderEntryEndsInExactlyOneSlash) {
  struct Case {
    const char* name;
    bool allowed;
  };
  for (const Case& c : {Case{"vmp/", true}, Case{"vmp/h/", true}, Case{"vmp//", false},
                        Case{"vmp/h//", false}, Case{"//", false}, Case{"vmp//h/", false}}) {
    EXPECT_EQ(CVExtractGuard::EntryAllowed(c.name, 0, 0, 0), c.allowed) << c.name;
  }
}

}  // namespace
