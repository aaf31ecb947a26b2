/*
 * Checks how the shared device identifier is derived, stored and given out again, against known
 * MD5 digests and the process-wide keychain. The device and the keychain are shared singletons, so
 * the fixture removes the identifier's item before and after each of its tests and puts the system
 * version back; otherwise one test would see what another left.
 */
#include "platform/security/device_identifier.h"

#include <gtest/gtest.h>

#include "platform/device/device.h"
#include "platform/security/keychain.h"

namespace korva {
namespace {

Keychain::Data bytes(std::string_view text) { return Keychain::Data(text.begin(), text.end()); }

class DeviceIdentifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedVersion_ = Device::current().systemVersion();
    Keychain::shared().remove(kDeviceIdentifierService, kDeviceIdentifierAccount);
  }
  void TearDown() override {
    Device::current().setSystemVersion(savedVersion_);
    Keychain::shared().remove(kDeviceIdentifierService, kDeviceIdentifierAccount);
  }
  std::string stored() {
    auto data = Keychain::shared().load(kDeviceIdentifierService, kDeviceIdentifierAccount);
    return data ? std::string(data->begin(), data->end()) : std::string("<none>");
  }
  std::string savedVersion_;
};

TEST(Md5Hex, KnownDigests) {
  EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(DeviceIdentifierTest, IsTheDigestOfTheVendorIdentifierAndIsKept) {
  Device::current().setSystemVersion("17.0");
  auto vendor = Device::current().identifierForVendor();
  ASSERT_TRUE(vendor);
  std::string made = sharedDeviceIdentifier();
  EXPECT_EQ(made, md5Hex(*vendor));
  EXPECT_EQ(stored(), made);  // raw text, what the other SDK reads
  // By now the item exists, and asking again must not change the answer.
  EXPECT_EQ(sharedDeviceIdentifier(), made);
}

TEST_F(DeviceIdentifierTest, OldSystemsUseTheHardwareAddressAndBundle) {
  Device::current().setSystemVersion("5.1");
  // The address and the bundle identifier are joined with no separator; without an address the
  // digest covers the bundle identifier alone.
  std::string expected =
      md5Hex(Device::current().macAddress().value_or("") + Device::current().bundleIdentifier());
  EXPECT_EQ(sharedDeviceIdentifier(), expected);
}

TEST_F(DeviceIdentifierTest, AnExistingItemIsAnsweredAndNeverRewritten) {
  ASSERT_TRUE(Keychain::shared().save(kDeviceIdentifierService, kDeviceIdentifierAccount,
                                      bytes("0123456789abcdef0123456789abcdef")));
  EXPECT_EQ(sharedDeviceIdentifier(), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(stored(), "0123456789abcdef0123456789abcdef");
  // An empty item counts as missing and is replaced by a made one.
  ASSERT_TRUE(
      Keychain::shared().save(kDeviceIdentifierService, kDeviceIdentifierAccount, bytes("")));
  // An MD5 digest is 16 bytes, so its hex text has 32 characters.
  std::string made = sharedDeviceIdentifier();
  EXPECT_EQ(made.size(), 32u);
  EXPECT_EQ(stored(), made);
}

}  // namespace
}  // namespace korva
