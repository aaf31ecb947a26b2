/*
 * Checks the text and rounding helpers, the in-memory service settings and the setup file laid
 * over them. The settings are static and outlive a test, so tests that change them put the
 * defaults back, directly or through the fixture. The setup file tests go through a real file on
 * disk: a merge writes it, and the interval getters take its value when it is usable and the
 * in-memory one otherwise. Each of these tests therefore has to start with no file present.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <KorvaTraceSDK/PNXConstants.h>
#include <KorvaTraceSDK/PNXStaticData.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/base/log.h"
#include "platform/base/paths.h"
#include "trace/service/PNXCategories.h"
#include "trace/service/PNXSetupInfo.h"

namespace {

namespace fs = std::filesystem;
using korva::Value;

TEST(TextAndNumberHelpers, RepeatTimesBuildsRunsOfText) {
  EXPECT_EQ(PNXString::repeatTimes("0", 12), "000000000000");
  EXPECT_EQ(PNXString::repeatTimes("ab", 3), "ababab");
  EXPECT_EQ(PNXString::repeatTimes("0", 0), "");
  EXPECT_EQ(PNXString::repeatTimes("", 5), "");
}

// The result is text without trailing zeros, so 9.999 at scale 2 gives "10" and not "10.00". A
// negative scale rounds left of the point: 1234.5 at -2 gives "1200". Down and Up go towards minus
// and plus infinity, not towards and away from zero, which is why -1.21 goes Down to -1.3.
TEST(TextAndNumberHelpers, DecimalRoundingFollowsTheDecimalDigitsAndTheMode) {
  struct Case {
    double value;
    std::int16_t scale;
    PNXRoundingMode mode;
    const char* text;
  };
  const Case cases[] = {
      {12.345678, 4, PNXRoundingMode::Plain, "12.3457"},
      {2.675, 2, PNXRoundingMode::Plain, "2.68"},  // binary 2.67499999... would round down
      {-2.5, 0, PNXRoundingMode::Plain, "-3"},     // half away from zero
      {2.5, 0, PNXRoundingMode::Bankers, "2"},
      {3.5, 0, PNXRoundingMode::Bankers, "4"},
      {-1.21, 1, PNXRoundingMode::Down, "-1.3"},
      {1.21, 1, PNXRoundingMode::Up, "1.3"},
      {9.999, 2, PNXRoundingMode::Plain, "10"},
      {1234.5, -2, PNXRoundingMode::Plain, "1200"},
      {0.0004, 3, PNXRoundingMode::Plain, "0"},
      {5, 3, PNXRoundingMode::Plain, "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " at " + std::to_string(c.scale));
    EXPECT_EQ(PNXDecimalNumber::roundToScale(c.value, c.scale, c.mode),
              std::optional<std::string>(c.text));
  }
  // The numeric forms return an optional: NaN and infinity have no decimal digits to round and
  // give an empty one.
  EXPECT_EQ(PNXDecimalNumber::decimalNumberWithDouble(12.345678, 4), 12.3457);
  EXPECT_FALSE(PNXDecimalNumber::decimalNumberWithDouble(std::nan(""), 2));
  EXPECT_FALSE(PNXDecimalNumber::decimalNumberWithFloat(INFINITY, 2));
}

TEST(ServiceSettings, StartWithTheirInitialValuesAndKeepCapacityInBytes) {
  PNXStaticData::resetToDefaults();
  EXPECT_EQ(PNXStaticData::gatherInterval(), 5u);
  EXPECT_EQ(PNXStaticData::packInterval(), 30u);
  EXPECT_EQ(PNXStaticData::heartbeatInterval(), 15u);
  EXPECT_EQ(PNXStaticData::packedDataMaxCapacity(), 3072u);
  EXPECT_EQ(PNXStaticData::activityType(), 2);
  EXPECT_EQ(PNXStaticData::desiredAccuracy(), -1.0);
  EXPECT_EQ(PNXStaticData::gatewayPort(), 8300);
  EXPECT_EQ(PNXStaticData::sessionIV().size(), 16u);
  EXPECT_EQ(std::string(PNXVersionNumber), "3.0.4");
  EXPECT_EQ(PNXSQLITESelectLimit * PNXSemaphoreWaitOverTime, 100u);

  // The setter takes units of 32 bytes and the getter answers in bytes: 96 * 32 = 3072. Half of
  // UINT64_MAX times 32 no longer fits in 64 bits, so the getter then answers the maximum.
  PNXStaticData::setPackedDataMaxCapacity(96);
  EXPECT_EQ(PNXStaticData::packedDataMaxCapacity(), 3072u);
  PNXStaticData::setPackedDataMaxCapacity(UINT64_MAX / 2);  // saturates instead of wrapping
  EXPECT_EQ(PNXStaticData::packedDataMaxCapacity(), UINT64_MAX);

  PNXLocation fix{31.2, 121.5, -3, 3600, 45, 12, 1700000000};
  PNXStaticData::setCurrentLocation(fix);
  EXPECT_EQ(PNXStaticData::currentLocation(), fix);
  PNXStaticData::resetToDefaults();
}

TEST(ServiceSettings, TheSessionIvIsSixteenBytesOrThirtyTwoHexDigitsAndAnythingElseIsRefused) {
  PNXStaticData::resetToDefaults();
  const std::string initial = PNXStaticData::sessionIV();
  EXPECT_TRUE(PNXStaticData::setSessionIV("fedcba9876543210"));
  EXPECT_EQ(PNXStaticData::sessionIV(), "fedcba9876543210");
  EXPECT_TRUE(PNXStaticData::setSessionIV("000102030405060708090A0B0C0D0E0F"));
  // The length is passed because the first byte is zero; without it the expected string would end
  // up empty.
  EXPECT_EQ(PNXStaticData::sessionIV(),
            std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16));

  std::vector<std::string> lines;
  korva::log::setSink([&](korva::log::Level, const std::string& line) { lines.push_back(line); });
  // In order: empty, 15 and 17 characters, 31 hex digits, 32 characters with a "g" among them, and
  // 34 hex digits.
  for (const char* bad :
       {"", "secret-iv-15chr", "secret-iv-17chars", "0044a19fb750530416951ba54075f42",
        "0044a19fb750530416951ba54075f42g", "0044a19fb750530416951ba54075f42f00"}) {
    EXPECT_FALSE(PNXStaticData::setSessionIV(bad)) << bad;
    EXPECT_EQ(PNXStaticData::sessionIV()[15], '\x0f') << "the previous IV stays";
  }
  // The sink holds a reference to the local lines, so it is removed before the assertion below can
  // leave the test early.
  korva::log::setSink(nullptr);
  ASSERT_FALSE(lines.empty());
  // The log names the setting but not the refused value; two of the bad values contain "secret" so
  // that a leak would show.
  for (const auto& line : lines) {
    EXPECT_NE(line.find("IV setting"), std::string::npos) << line;
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }
  PNXStaticData::resetToDefaults();
  EXPECT_EQ(PNXStaticData::sessionIV(), initial);
}

class SetupInfoFile : public ::testing::Test {
 protected:
  void SetUp() override {
    PNXStaticData::resetToDefaults();
    fs::remove(PNXSetupInfo::path());
    // The += appends to the file name itself, where / would add a path component.
    fs::remove(fs::path(PNXSetupInfo::path()) += ".damaged");
  }
  // The same cleanup runs afterwards, so no file or changed period reaches a later test.
  void TearDown() override { SetUp(); }
};

TEST_F(SetupInfoFile, FileValuesWinOverTheInMemoryPeriods) {
  // With no file present the getter falls through to this value.
  PNXStaticData::setPackInterval(20);  // as a login answer would
  EXPECT_EQ(PNXSetupInfo::packInterval(), 20u);

  // An interval change writes only into an existing file.
  ASSERT_TRUE(PNXSetupInfo::merge({{"pack_interval", Value(60)}}, false).ok());
  EXPECT_FALSE(fs::exists(PNXSetupInfo::path()));

  // The true flag lets the merge create the file; the false merge after it then has one to write
  // into.
  ASSERT_TRUE(PNXSetupInfo::merge({{"cache_size", Value(51200)}}, true).ok());
  ASSERT_TRUE(
      PNXSetupInfo::merge({{"pack_interval", Value(60)}, {"gather_interval", Value(10)}}, false)
          .ok());
  // Memory now says 45 and the file 60, and the file wins.
  PNXStaticData::setPackInterval(45);
  EXPECT_EQ(PNXSetupInfo::packInterval(), 60u);
  EXPECT_EQ(PNXSetupInfo::gatherInterval(), 10u);
  EXPECT_EQ(PNXSetupInfo::cacheSizeKilobytes(), std::optional<std::uint64_t>(51200));

  auto file = PNXSetupInfo::read();
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->size(), 3u);  // merged, nothing lost
}

TEST_F(SetupInfoFile, DamagedFileIsReportedIgnoredAndKeptAsideOnTheNextWrite) {
  // The text stops inside a key element, so it cannot parse. The temporary stream closes at the
  // end of the statement, which puts the bytes on disk before the read.
  std::ofstream(PNXSetupInfo::path()) << "<?xml version=\"1.0\"?><plist><dict><key>pack_interval";
  korva::log::CapturedLines log;
  EXPECT_EQ(PNXSetupInfo::packInterval(), 30u);
  EXPECT_TRUE(log.contains("CustomSetupInfo.plist cannot be read"));

  ASSERT_TRUE(PNXSetupInfo::merge({{"cache_size", Value(51200)}}, true).ok());
  EXPECT_TRUE(fs::exists(fs::path(PNXSetupInfo::path()) += ".damaged"));
  EXPECT_EQ(PNXSetupInfo::cacheSizeKilobytes(), std::optional<std::uint64_t>(51200));
}

// Zero and negative periods count as absent, so the defaults of 5 and 30 show through.
TEST_F(SetupInfoFile, NonPositiveValuesFallBackToTheInMemoryOnes) {
  ASSERT_TRUE(
      PNXSetupInfo::merge({{"gather_interval", Value(0)}, {"pack_interval", Value(-30)}}, true)
          .ok());
  EXPECT_EQ(PNXSetupInfo::gatherInterval(), 5u);
  EXPECT_EQ(PNXSetupInfo::packInterval(), 30u);
}

TEST_F(SetupInfoFile, IsTheOwnersOnlyAndTheWriteClearsAnEarlierCrashedWritersTemporary) {
  const fs::path file = PNXSetupInfo::path();
  // As a writer killed mid-write leaves it.
  const fs::path stale =
      file.parent_path() / ("." + file.filename().string() + ".korva-tmp-Qx7Lm2");
  const auto ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
  // With the mask cleared, the mode seen below is the one the writer asked for. The mask belongs
  // to the whole process, so results are stored first and asserted only once it is restored.
  const mode_t umask = ::umask(0);
  std::ofstream(stale) << "<?xml";
  const bool created = PNXSetupInfo::merge({{"cache_size", Value(51200)}}, true).ok();
  const auto createdMode = fs::status(file).permissions();
  // A file written by an older version, readable by everyone.
  fs::permissions(file, ownerOnly | fs::perms::group_read | fs::perms::others_read);
  // The false flag is enough here because the file exists; the rewrite must also drop the group
  // and other read bits.
  const bool rewritten = PNXSetupInfo::merge({{"pack_interval", Value(60)}}, false).ok();
  ::umask(umask);
  ASSERT_TRUE(created);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(createdMode, ownerOnly);
  EXPECT_EQ(fs::status(file).permissions(), ownerOnly);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_EQ(PNXSetupInfo::packInterval(), 60u);
}

}  // namespace
