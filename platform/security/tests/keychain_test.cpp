#include "platform/security/keychain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace korva {
namespace {

namespace fs = std::filesystem;

Keychain::Data bytes(std::string_view text) { return Keychain::Data(text.begin(), text.end()); }

class KeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(std::getenv("KORVA_HOME")) /
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(folder_);
    file_ = folder_ / "Keychains" / "test.keychain";
  }

  std::string fileBytes() const {
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path folder_;
  fs::path file_;
};

TEST_F(KeychainTest, ItemsAreFoundByServiceAndAccountAndCanBeReplacedAndRemoved) {
  Keychain keychain(file_);
  EXPECT_FALSE(keychain.load("korvaMapSDKUUID", ""));

  ASSERT_TRUE(keychain.save("korvaMapSDKUUID", "", bytes("first")));
  ASSERT_TRUE(keychain.save("korvaMapSDKUUID", "other", bytes("second")));
  ASSERT_TRUE(keychain.save("korvaMapSDKSimulateIDFA", "", bytes("third")));
  ASSERT_TRUE(keychain.save("korvaMapSDKUUID", "", bytes("replaced")));

  EXPECT_EQ(keychain.load("korvaMapSDKUUID", ""), bytes("replaced"));
  EXPECT_EQ(keychain.load("korvaMapSDKUUID", "other"), bytes("second"));
  EXPECT_EQ(keychain.load("korvaMapSDKSimulateIDFA", ""), bytes("third"));

  ASSERT_TRUE(keychain.remove("korvaMapSDKUUID", ""));
  EXPECT_FALSE(keychain.load("korvaMapSDKUUID", ""));
  EXPECT_EQ(keychain.load("korvaMapSDKUUID", "other"), bytes("second"));
  EXPECT_TRUE(keychain.remove("never-stored", ""));
}

TEST_F(KeychainTest, ItemsSurviveARestartInAFileOnlyTheOwnerCanRead) {
  Keychain::Data binary = {0, 1, 0xFF, 0, 'x'};
  {
    Keychain keychain(file_);
    ASSERT_TRUE(keychain.save("binary", "acct", binary));
    ASSERT_TRUE(keychain.save("empty", "acct", {}));
  }
  Keychain restarted(file_);
  EXPECT_EQ(restarted.load("binary", "acct"), binary);
  EXPECT_EQ(restarted.load("empty", "acct"), Keychain::Data{});

  struct stat info {};
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file_.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  for (const auto& entry : fs::directory_iterator(file_.parent_path())) {
    EXPECT_EQ(entry.path().string().find(".XXXXXX"), std::string::npos);
    EXPECT_TRUE(entry.path() == file_ || entry.path().extension() == ".lock") << entry.path();
  }
}

TEST_F(KeychainTest, ADamagedStoreIsReportedAndNeverOverwritten) {
  {
    Keychain keychain(file_);
    ASSERT_TRUE(keychain.save("service", "", bytes("value")));
  }
  std::string good = fileBytes();
  for (std::string damaged : {good.substr(0, good.size() - 1), good + "x", std::string("junk")}) {
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << damaged;
    Keychain keychain(file_);
    std::string error;
    EXPECT_FALSE(keychain.load("service", "", &error));
    EXPECT_NE(error.find("damaged"), std::string::npos);
    EXPECT_FALSE(keychain.save("service", "", bytes("new"), &error));
    EXPECT_FALSE(keychain.remove("service", "", &error));
    EXPECT_EQ(fileBytes(), damaged);
  }
}

TEST_F(KeychainTest, ConcurrentSavesFromManyThreadsLoseNoItem) {
  constexpr int kThreads = 6, kItems = 15;
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // Separate objects on one file: the file lock, not the object's mutex,
      // has to keep the read-modify-write cycles apart.
      threads.emplace_back([this, t] {
        Keychain keychain(file_);
        for (int i = 0; i < kItems; ++i) {
          keychain.save("s" + std::to_string(t), std::to_string(i), bytes(std::to_string(t * i)));
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  Keychain keychain(file_);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kItems; ++i) {
      EXPECT_EQ(keychain.load("s" + std::to_string(t), std::to_string(i)),
                bytes(std::to_string(t * i)));
    }
  }
}

TEST_F(KeychainTest, TheSharedKeychainLivesUnderKorvaHome) {
  fs::path home = std::getenv("KORVA_HOME");
  EXPECT_EQ(Keychain::shared().file(), home / "Library" / "Keychains" / "korva.keychain");
  ASSERT_TRUE(Keychain::shared().save("korvaMapSDKUUID", "", bytes("shared")));
  EXPECT_EQ(Keychain(Keychain::shared().file()).load("korvaMapSDKUUID", ""), bytes("shared"));
}

}  // namespace
}  // namespace korva
