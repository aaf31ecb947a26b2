/*
 * Checks the device facts through the free parsing functions and through the shared Device object.
 * That object and the environment outlive a single test, so values set in one stay for the next
 * unless put back. KORVA_HOME must name a writable folder before the run, since two tests build
 * paths from it.
 */
#include "platform/device/device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>

namespace korva {
namespace {

namespace fs = std::filesystem;

const std::regex kUpperUuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

TEST(DeviceTest, VersionTextsCompareByTheirLeadingNumber) {
  struct Case {
    const char* text;
    double number;
  } cases[] = {
      {"10.3.1", 10.3}, {"9", 9},    {"6.1.0-13-amd64", 6.1}, {"12.", 12}, {"abc", 0},
      {"", 0},          {".5", 0.5},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(versionNumber(c.text), c.number) << c.text;

  // As texts, "10.0" would sort before "9"; comparing numbers is what makes this hold.
  Device::current().setSystemVersion("10.0");
  EXPECT_GT(Device::current().systemVersionNumber(), 9);
  Device::current().setSystemVersion("9.3.5");
  EXPECT_LT(Device::current().systemVersionNumber(), 10);
}

TEST(DeviceTest, LocaleNamesBecomeLanguageTags) {
  struct Case {
    const char* locale;
    std::optional<std::string> tag;
  } cases[] = {
      {"zh_CN.UTF-8", "zh-CN"},  {"de_DE@euro", "de-DE"}, {"en", "en"},
      {"C", std::nullopt},       {"POSIX", std::nullopt}, {"", std::nullopt},
      {"C.UTF-8", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(languageTagFromLocale(c.locale), c.tag) << c.locale;
}

TEST(DeviceTest, PreferredLanguagesFollowTheEnvironmentWithoutRepeats) {
  setenv("LANGUAGE", "de_DE:fr:de_DE", 1);
  setenv("LC_ALL", "", 1);
  setenv("LC_MESSAGES", "zh_CN.UTF-8", 1);
  // The second de_DE is dropped, the empty LC_ALL is skipped, and LC_MESSAGES adds its tag last.
  EXPECT_THAT(Device::current().preferredLanguages(),
              ::testing::ElementsAre("de-DE", "fr", "zh-CN"));
  // LC_ALL is still empty from above. LC_MESSAGES=C ends the search without a tag, so the
  // machine's own LANG cannot affect the result.
  setenv("LANGUAGE", "", 1);
  setenv("LC_MESSAGES", "C", 1);
  EXPECT_THAT(Device::current().preferredLanguages(), ::testing::ElementsAre("en"));
}

TEST(DeviceTest, AnIdentifierIsMadeOnceAndReadBackAfterARestart) {
  fs::path file = fs::path(std::getenv("KORVA_HOME")) / "ids" / "identifier";
  // Removes what an earlier run left, so the first call has to make the file.
  fs::remove_all(file.parent_path());
  auto first = loadOrCreateIdentifier(file);
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::regex_match(*first, kUpperUuid)) << *first;
  EXPECT_EQ((*first)[14], '4');  // random (version 4) UUID
  EXPECT_EQ(loadOrCreateIdentifier(file), first);

  // A damaged file must be refused and also left untouched, so its text is read back afterwards.
  std::ofstream(file, std::ios::trunc) << "not an identifier\n";
  EXPECT_FALSE(loadOrCreateIdentifier(file));
  std::ifstream in(file);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "not an identifier");
}

TEST(DeviceTest, TheVendorIdentifierIsKeptUnderKorvaHome) {
  auto id = Device::current().identifierForVendor();
  ASSERT_TRUE(id);
  std::ifstream in(fs::path(std::getenv("KORVA_HOME")) / "Library" / "identifierForVendor");
  std::string stored;
  std::getline(in, stored);
  EXPECT_EQ(stored, *id);
}

TEST(DeviceTest, TheSimulatedAdvertisingIdentifierIsStableAndUuidShaped) {
  std::string id = Device::current().simulatedAdvertisingIdentifier();
  EXPECT_TRUE(std::regex_match(id, kUpperUuid)) << id;
  // Holds as long as no fact that feeds the digest changes between the two calls.
  EXPECT_EQ(Device::current().simulatedAdvertisingIdentifier(), id);
}

TEST(DeviceTest, TheMacAddressIsSixUpperCaseHexBytes) {
  auto mac = Device::current().macAddress();
  // A container may have nothing but loopback, which is no failure of the code.
  if (!mac) GTEST_SKIP() << "this machine has no interface with a hardware address";
  EXPECT_TRUE(std::regex_match(*mac, std::regex("([0-9A-F]{2}:){5}[0-9A-F]{2}"))) << *mac;
  EXPECT_NE(*mac, "00:00:00:00:00:00");
}

TEST(DeviceTest, ModelAndFreeDiskSpaceCanBeSetAndGoBack) {
  Device& device = Device::current();
  const std::string hardware = device.model();
  device.setModel("iPad");
  EXPECT_EQ(device.model(), "iPad");
  device.setModel(std::nullopt);
  EXPECT_EQ(device.model(), hardware);

  auto measured = device.availableDiskSpace();
  ASSERT_TRUE(measured);
  EXPECT_GT(*measured, 0);
  ASSERT_TRUE(device.totalDiskSpace());
  EXPECT_GE(*device.totalDiskSpace(), *measured);
  device.setAvailableDiskSpace(1024.0);
  EXPECT_EQ(device.availableDiskSpace(), 1024.0);
  device.setAvailableDiskSpace(std::nullopt);
  // A value above the 1024 set before shows that the file system is read again.
  EXPECT_GT(*device.availableDiskSpace(), 1024.0);
  ASSERT_TRUE(device.freeMemory());
  EXPECT_GT(*device.freeMemory(), 0);
}

}  // namespace
}  // namespace korva
