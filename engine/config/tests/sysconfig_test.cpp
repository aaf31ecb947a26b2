// The system configuration component over a real SQLite store, and the
// migration of legacy settings files written by tools/datagen or by hand.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/CVCMMap.h"
#include "engine/base/CVMem.h"
#include "engine/config/CSysConfigMan.h"
#include "engine/system/tests/small_volume.h"
#include "engine/config/CVSysConfig.h"
#include "engine/config/tests/config_test_support.h"
#include "engine/config/tests/recording_target.h"
#include "engine/system/CVComServer.h"
#include "platform/security/keychain.h"
#include "platform/security/tests/keychain_test_support.h"
#include "tools/datagen/legacy_settings.h"

using namespace _korva_framework;
using _korva_vi::CVMem;
namespace fs = std::filesystem;
namespace dg = korva::datagen;

namespace {

using config_test::ReadAll;
using config_test::WriteAll;

std::string Narrow(const CVString& s) { return sysconfig_test::RecordingTarget::Text(s); }

// The component is one shared instance counted by references, so the fixture has two things to
// keep apart between tests: the folder, which is named after the test, and the instance, which
// TearDown releases down to nothing.
class SysConfig : public ::testing::Test {
 protected:
  // Runs once for the suite. The factory must be registered before Make asks the registry for the
  // component by name.
  static void SetUpTestSuite() {
    _korva_vi::CVCMMap::GlobalInit();
    CVComServer::InitComServer();
    CVComServer::ComRegist(kSysConfigName, IVSysConfigFactory::CreateInstance);
  }
  void SetUp() override {
    const char* home = std::getenv("KORVA_HOME");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(home != nullptr ? home : fs::temp_directory_path().string()) / "sysconfig" /
           info->name();
    // Clears what an earlier run left, so the store starts empty. Nothing deletes the folder
    // afterwards, and its files can be looked at after a failure.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Releases until the count is 0 and not just once, because a test may have created the
    // component more than once. A reference left over would carry the loaded store into the next
    // test.
    while (config_ != nullptr && config_->Release() > 0) {
    }
  }
  // The component through the registry, as its users make it.
  IVSysConfigInterface* Make() {
    void* out = nullptr;
    EXPECT_EQ(CVComServer::ComCreateInstance(kSysConfigName, kSysConfigId, &out), V_S_OK);
    config_ = static_cast<IVSysConfigInterface*>(out);
    return config_;
  }
  // Opens the store in the test's folder and migrates `legacy` when given.
  int Load(const fs::path& legacy = {}) {
    // A second Load in the same test goes to the same instance and store, so values from an
    // earlier migration are still there when the next one runs.
    if (config_ == nullptr) Make();
    return config_->Load(CVString((dir_.string() + "/").c_str()), "sysconfig", "fifo", 0, 10,
                         1 << 20, CVString(legacy.string().c_str()));
  }
  fs::path Legacy(const std::string& bytes) {
    const fs::path p = dir_ / "legacy.cfg";
    WriteAll(p, bytes);
    return p;
  }
  int Int(const char* key) {
    // The getters start from a value that the tests don't expect, so a read that fails can't be
    // taken for a stored 0.
    int v = -12345;
    EXPECT_EQ(config_->GetKey(key, v), 1) << key;
    return v;
  }
  unsigned Unsigned(const char* key) {
    unsigned v = 12345;
    EXPECT_EQ(config_->GetKey(key, v), 1) << key;
    return v;
  }
  float Float(const char* key) {
    float v = -1;
    EXPECT_EQ(config_->GetKey(key, v), 1) << key;
    return v;
  }
  std::string Text(const char* key) {
    CVString v;
    EXPECT_EQ(config_->GetKey(key, v), 1) << key;
    return Narrow(v);
  }
  // Gives the stored size in bytes, or -1 when the key can't be read. This is how the tests tell
  // the type a value was stored with.
  int Length(const char* key) {
    void* data = nullptr;
    int length = 0;
    if (!config_->GetKey(key, data, length)) return -1;
    // The raw getter hands over a buffer that the caller must free through CVMem.
    CVMem::Deallocate(data);
    return length;
  }

  fs::path dir_;
  IVSysConfigInterface* config_ = nullptr;
};

TEST_F(SysConfig, TwoCreationsShareOneInstanceAndWrongIdsAreRefused) {
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(IVSysConfigFactory::CreateInstance(kSysConfigId, &a), V_S_OK);
  ASSERT_EQ(IVSysConfigFactory::CreateInstance(kSysConfigId, &b), V_S_OK);
  EXPECT_EQ(a, b);
  EXPECT_EQ(CVSysConfig::GetInstance()->RefCount(), 2);
  // A marker that is neither null nor a real object, to show that a refused creation doesn't touch
  // the caller's pointer.
  void* none = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(IVSysConfigFactory::CreateInstance("korva_map_sysconfig_other", &none),
            V_E_NOINTERFACE);
  EXPECT_EQ(none, reinterpret_cast<void*>(0x1));
  EXPECT_EQ(IVSysConfigFactory::CreateInstance(kSysConfigId, nullptr), V_E_NOINTERFACE);
  auto* config = static_cast<IVSysConfigInterface*>(a);
  EXPECT_EQ(config->Release(), 1);
  // The second creation is paid back here. At 0 the instance ends, so `config` and `b` must not be
  // used from now on.
  EXPECT_EQ(config->Release(), 0);  // gone: a later creation builds a fresh one
  ASSERT_EQ(IVSysConfigFactory::CreateInstance(kSysConfigId, &a), V_S_OK);
  EXPECT_EQ(static_cast<IVSysConfigInterface*>(a)->Release(), 0);
}

TEST_F(SysConfig, FirstCreationFromEightThreadsMakesOneInstance) {
  // The threads spin on this flag until they are all started, so that their first creations
  // overlap as much as possible.
  std::atomic<bool> go{false};
  std::vector<CVSysConfig*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // `i` is captured by value, since the loop changes it while the thread is already running.
    // Everything else is shared by reference and outlives the joins below.
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      void* out = nullptr;
      if (IVSysConfigFactory::CreateInstance(kSysConfigId, &out) == V_S_OK) {
        // Each thread writes its own slot, so the vector needs no lock, and the joins make the
        // slots visible to the main thread. The void pointer is turned back into the interface
        // type first and then into the class, because the factory hands out an interface pointer.
        seen[static_cast<std::size_t>(i)] =
            static_cast<CVSysConfig*>(static_cast<IVSysConfigInterface*>(out));
      }
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  // A set of size 1 means one instance for all eight. A thread whose creation failed leaves a
  // null, which would count as a second member.
  EXPECT_EQ(std::set<CVSysConfig*>(seen.begin(), seen.end()).size(), 1u);
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0]->RefCount(), 8);
  // Eight creations hold eight references, so the results must run 7, 6, down to 0. The last one
  // also ends the instance, leaving nothing for later tests.
  for (int i = 8; i > 0; --i) EXPECT_EQ(seen[0]->Release(), i - 1);
}

TEST_F(SysConfig, WithoutALoadedStoreNothingIsKept) {
  Make();
  // The component exists but Load was not called, so writes and reads answer 0 instead of keeping
  // the value in memory.
  EXPECT_EQ(config_->SetKey("flaxsave", 5u), 0);
  unsigned value = 0;
  EXPECT_EQ(config_->GetKey("flaxsave", value), 0);
  // An empty directory is refused, and the component stays without a store.
  EXPECT_EQ(config_->Load(CVString(), "sysconfig", "fifo", 0, 10, 1 << 20, CVString()), 0);
}

TEST_F(SysConfig, ResetWritesTheDefaultsAndTheCurrentMonthAsAnUnsignedLong) {
  ASSERT_EQ(Load(), 1);
  ASSERT_EQ(config_->Reset(), 1);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  void* data = nullptr;
  int length = 0;
  // Read as raw bytes, because the month is stored as an unsigned long of 8 bytes while the typed
  // int getter is for values of 4.
  ASSERT_EQ(config_->GetKey("month", data, length), 1);
  ASSERT_EQ(length, 8);
  unsigned long month = 0;
  std::memcpy(&month, data, sizeof month);
  CVMem::Deallocate(data);
  // tm_mon counts from 0, so July is 6 there and 7 in the store.
  EXPECT_EQ(month, static_cast<unsigned long>(local.tm_mon + 1));
  EXPECT_EQ(Int("locationType"), 2);
  EXPECT_EQ(Int("bund"), 4800);
  EXPECT_EQ(Int("drivestytle"), 3);
  EXPECT_EQ(Int("netiapid"), -1);
  EXPECT_EQ(Text("cityname"), "\xB1\xB1\xBE\xA9");
}

TEST_F(SysConfig, AWriteReplacesAValueOfAnotherType) {
  ASSERT_EQ(Load(), 1);
  // Starts with the longest value: 17 characters at two bytes each make 34 bytes. The int must
  // shrink that to 4 and the double then grow it to 8, with no remains of the earlier value.
  ASSERT_EQ(config_->SetKey("k", CVString("a long text value")), 1);
  ASSERT_EQ(config_->SetKey("k", 7), 1);
  EXPECT_EQ(Length("k"), 4);
  EXPECT_EQ(Int("k"), 7);
  ASSERT_EQ(config_->SetKey("k", 2.5), 1);
  EXPECT_EQ(Length("k"), 8);
  ASSERT_EQ(config_->Save(), 1);
}

// Every field of a datagen record holds its own value; text fields fill their
// whole width with no NUL.
TEST_F(SysConfig, BinaryLegacyFileMigratesEveryFieldToItsKeyAndType) {
  dg::LegacySettingsRecord record;
  for (const dg::LegacyField& f : dg::legacy_settings_fields()) {
    // Values are derived from the field's offset, so a key filled from the wrong offset shows up.
    // A text field at offset 30 starts at 30 % 26 = 4, the letter "e", and runs on through the
    // alphabet.
    if (f.kind == dg::LegacyFieldKind::text) {
      std::string text;
      for (std::uint32_t i = 0; i < f.size; ++i)
        text += static_cast<char>('a' + (f.offset + i) % 26);
      record.set_text(f.offset, text);
    } else {
      // Unsigned fields have the top bit set, which would expose a detour through a signed type.
      // Signed ones hold 1000 plus the offset: 1040 for a field at 40.
      record.set_word(f.offset, f.kind == dg::LegacyFieldKind::uint32 ? 0x80000000u + f.offset
                                                                      : 1000 + f.offset);
    }
  }
  const dg::Bytes file = dg::legacy_settings_file(record);
  ASSERT_EQ(file.size(), 316u);
  const fs::path legacy = Legacy(std::string(file.begin(), file.end()));
  ASSERT_EQ(Load(legacy), 1);
  // A migration that succeeds removes the legacy file, so it won't be applied again over newer
  // settings.
  EXPECT_FALSE(fs::exists(legacy));
  for (const dg::LegacyField& f : dg::legacy_settings_fields()) {
    // A field without a key is not migrated under a name, so there is nothing to look up.
    if (f.key == nullptr) continue;
    SCOPED_TRACE(f.key);
    const std::string key = f.key;
    switch (f.kind) {
      case dg::LegacyFieldKind::int32:
        // "firststart" is migrated, then every migration ends by writing 0.
        EXPECT_EQ(Int(f.key), key == "firststart" ? 0 : static_cast<int>(1000 + f.offset));
        EXPECT_EQ(Length(f.key), 4);
        break;
      case dg::LegacyFieldKind::uint32:
        EXPECT_EQ(Unsigned(f.key), 0x80000000u + f.offset);
        EXPECT_EQ(Length(f.key), 4);
        break;
      case dg::LegacyFieldKind::text: {
        std::string expected;
        for (std::uint32_t i = 0; i < f.size; ++i)
          expected += static_cast<char>('a' + (f.offset + i) % 26);
        EXPECT_EQ(Text(f.key), expected);
        // The store keeps text in two bytes per character with no terminator counted. A field
        // without a NUL must stop at its own width and not run into the next one.
        EXPECT_EQ(Length(f.key), static_cast<int>(2 * f.size));
        break;
      }
      case dg::LegacyFieldKind::unused: break;
    }
  }
}

TEST_F(SysConfig, FilesThatAreNotTheBinaryFormatAreReadAsJsonAndSetAsideWhenTheyDoNotParse) {
  // The record holds a value that is clearly not a default. If one of the altered binary files
  // were taken for the real format, the check on "cityid" at the end would find it.
  dg::LegacySettingsRecord record;
  record.set_word(40, 289);
  struct Case {
    const char* name;
    dg::Bytes file;
  };
  // The first two cases each miss one condition of the binary format: one byte too many after the
  // 316, and format 1011 in place of 1010. The third is JSON that breaks off after a comma.
  const Case cases[] = {
      {"317 bytes", dg::legacy_settings_file(record, 1010, 1)},
      {"format 1011", dg::legacy_settings_file(record, 1011)},
      {"text", dg::to_bytes("{\"cityid\": 12,")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path legacy = Legacy(std::string(c.file.begin(), c.file.end()));
    // The cases share a folder, so the previous file set aside has to go first. Otherwise its
    // presence would satisfy the check below.
    fs::remove(dir_ / "legacy.cfg.damaged");
    // Load still answers 1: a damaged legacy file must not keep the store from opening.
    ASSERT_EQ(Load(legacy), 1);
    EXPECT_FALSE(fs::exists(legacy));
    const fs::path aside = dir_ / "legacy.cfg.damaged";
    ASSERT_TRUE(fs::exists(aside));
    // The file is set aside byte for byte, so no setting in it is lost for good. Its access is
    // limited to the owner, as the legacy settings may include a credential.
    EXPECT_EQ(ReadAll(aside), std::string(c.file.begin(), c.file.end()));
    EXPECT_EQ(fs::status(aside).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    int city = 0;
    EXPECT_EQ(config_->GetKey("cityid", city), 0);  // nothing migrated
  }
}

TEST_F(SysConfig, JsonLegacyFileMigratesItsMembersAndTheirDefaults) {
  struct Case {
    const char* json;
    float level;
    int hand3d;
  };
  // The level is divided by "floataccuracy", which is 1000 when absent: 12000 / 1000 = 12, but
  // 12000 / 100 = 120. With no level the result is 4. "hand3d" defaults to the opposite of
  // "automatic3d", so 1 gives 0 and 0 gives 1, while a "hand3d" in the file wins.
  const Case cases[] = {
      {R"({"level":12000,"automatic3d":1})", 12.0f, 0},
      {R"({"level":12000,"floataccuracy":100,"automatic3d":0})", 120.0f, 1},
      {R"({"level":12000,"floataccuracy":0})", 12.0f, 0},  // 0 counts as absent
      {R"({"hand3d":5,"automatic3d":1})", 4.0f, 5},
  };
  // The rounds use one store, so each migration has to overwrite what the one before wrote: the
  // level goes 12, 120, 12, 4. A default that was skipped would leave the older value in place.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const fs::path legacy = Legacy(c.json);
    ASSERT_EQ(Load(legacy), 1);
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_FLOAT_EQ(Float("level"), c.level);
    EXPECT_EQ(Int("hand3d"), c.hand3d);
    EXPECT_EQ(Int("mapitsroute"), 1);
    EXPECT_EQ(Int("salepush"), 1);
    EXPECT_EQ(Int("firststart"), 0);
    EXPECT_EQ(Int("cityid"), 131);
    EXPECT_EQ(Int("comvermid"), 3);
  }
  // Members that are present but awkward. The explicit 0 for "mapitsroute" must be kept, where the
  // rounds above got the default 1 for the absent member.
  const fs::path legacy = Legacy(R"({"center":{"x":12.9},"mapitsroute":0,"flaxsave":-3,)"
                                 R"("verno":"1.0","costalert":1e300,"month":"7"})");
  ASSERT_EQ(Load(legacy), 1);
  // The fraction is cut off, not rounded: 12.9 becomes 12. The missing "y" of a centre that is
  // present reads as 0.
  EXPECT_EQ(Int("x"), 12);
  EXPECT_EQ(Int("y"), 0);
  EXPECT_EQ(Int("mapitsroute"), 0);
  EXPECT_EQ(Unsigned("flaxsave"), 0u);      // saturated, not wrapped
  EXPECT_EQ(Int("costalert"), 2147483647);  // saturated
  EXPECT_EQ(Int("month"), 0);               // a text where a number belongs counts as absent
  EXPECT_EQ(Text("verno"), "1.0");
}

TEST_F(SysConfig, TheCredentialGoesToTheKeychainAndNeverIntoTheStore) {
  const std::string secret = "s3cr3t-kruss-value";
  const fs::path legacy =
      Legacy("{\"accountname\":\"driver\",\"accountkruss\":\"" + secret + "\"}");
  ASSERT_EQ(Load(legacy), 1);
  // Saved before the store's file is read directly, so that the check looks at what is really on
  // disk.
  ASSERT_EQ(config_->Save(), 1);
  // The caller still reads the credential through the ordinary getter. Where it is kept makes no
  // difference to the interface.
  EXPECT_EQ(Text("accountkruss"), secret);
  EXPECT_EQ(Text("accountname"), "driver");

  const std::string store = ReadAll(dir_ / "sysconfig.sdb");
  // Guards the two searches below, which would pass on an empty file without proving anything.
  ASSERT_FALSE(store.empty());
  std::string wide;
  // Builds the two-byte form of the text, low byte first, so "s" becomes 's' and 0. The store
  // keeps text this way, and a search for the narrow form alone would miss a leak.
  for (char ch : secret) wide += std::string{ch, '\0'};
  EXPECT_EQ(store.find(secret), std::string::npos);
  EXPECT_EQ(store.find(wide), std::string::npos);

  auto& keychain = korva::Keychain::shared();
  const auto item = keychain.load("korva.map.sysconfig", "accountkruss");
  ASSERT_TRUE(item.has_value());
  // The keychain item holds the two-byte form of the text, not the narrow one.
  EXPECT_EQ(std::string(item->begin(), item->end()), wide);
  EXPECT_EQ(fs::status(keychain.file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The keychain is shared and lies outside what SetUp clears, so the item must be removed here or
  // a later test would find it.
  keychain.remove("korva.map.sysconfig", "accountkruss");
}

TEST_F(SysConfig, WhileAnotherUserHoldsTheKeychainTheCredentialReadsAsMissingAndOtherKeysGoOn) {
  using Clock = std::chrono::steady_clock;
  const std::string secret = "s3cr3t-kruss-value";
  ASSERT_EQ(Load(), 1);
  ASSERT_EQ(config_->SetKey("accountkruss", CVString(secret.c_str())), 1);
  ASSERT_EQ(config_->SetKey("cityid", 131), 1);
  auto& keychain = korva::Keychain::shared();
  {
    // The lock is held for 30 seconds, well past the 10 that the read may take. The read must
    // therefore give up by itself and can't pass by outlasting the holder.
    korva::keychain_test::LockHeldElsewhere holder(keychain.file(), std::chrono::seconds(30));
    ASSERT_TRUE(holder.held());
    // Another thread reads another key all along; reads that end between 1 s
    // and 3 s fall within the credential's wait, which lasts at least 4 s.
    const Clock::time_point start = Clock::now();
    // Both variables are atomic because the two threads use them at once. The thread captures them
    // by reference, so it has to be joined before this block ends.
    std::atomic<bool> reading{true};
    std::atomic<int> readDuringWait{0};
    std::thread other([&] {
      while (reading) {
        int city = 0;
        const bool read = config_->GetKey("cityid", city) == 1 && city == 131;
        const auto at = Clock::now() - start;
        // Counts just the reads that gave the right value and finished inside the window. Reads
        // before or after the credential's wait would say nothing about blocking.
        if (read && at > std::chrono::seconds(1) && at < std::chrono::seconds(3)) ++readDuringWait;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    // Preset text, to show that a failed read leaves the caller's string as it was.
    CVString value("unchanged");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(config_->GetKey("accountkruss", value), 0);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    const auto waited = Clock::now() - start;
    // Cleared before the join, or the loop in the other thread would never end.
    reading = false;
    other.join();

    EXPECT_LE(waited, std::chrono::seconds(10));
    EXPECT_EQ(Narrow(value), "unchanged");
    // One line of output: the failure is reported once, not with every attempt made during the
    // wait. The text names the cause but must not contain the credential.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_NE(printed.find("credential"), std::string::npos) << printed;
    EXPECT_NE(printed.find("locked by another user"), std::string::npos) << printed;
    EXPECT_EQ(printed.find(secret), std::string::npos);
    // More than zero means that other keys stayed readable meanwhile, so the component holds no
    // lock of its own across the wait that would stop them.
    EXPECT_GT(readDuringWait.load(), 0);
  }
  // The holder is gone with its block. The same read now succeeds, which shows that the credential
  // was unavailable for a time and not dropped.
  EXPECT_EQ(Text("accountkruss"), secret);
  keychain.remove("korva.map.sysconfig", "accountkruss");
}

TEST_F(SysConfig, AMigrationIntoAnUnopenedStoreKeepsTheLegacyFile) {
  // Created but not loaded, so the writes of the migration are refused.
  Make();
  const dg::Bytes binary = dg::legacy_settings_file(dg::LegacySettingsRecord());
  // Both legacy forms are tried, since they are read in different ways but must follow the same
  // rule: as long as the values have not reached a store, the legacy file is the only copy and has
  // to stay unchanged.
  for (const std::string& bytes :
       {std::string("{\"cityid\":12}"), std::string(binary.begin(), binary.end())}) {
    const fs::path legacy = Legacy(bytes);
    CSysConfigMan migrator;
    EXPECT_EQ(migrator.LoadSysConfigMan(CVString(legacy.string().c_str()), config_), 0);
    EXPECT_EQ(ReadAll(legacy), bytes);
  }
}

// Drives the migrator's named getters and setters against a recording target in place of a store,
// so a test sees exactly which keys a call writes.
class NamedAccessors : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { _korva_vi::CVCMMap::GlobalInit(); }
  // A migrator whose legacy document is `json` (the file stays unreadable
  // afterwards: it is deleted by the migration).
  void Start(const std::string& json) {
    const char* home = std::getenv("KORVA_HOME");
    const fs::path p =
        fs::path(home != nullptr ? home : fs::temp_directory_path().string()) / "named.cfg";
    WriteAll(p, json);
    // A real migration, which leaves the parsed document in the migrator for the accessors to work
    // on.
    man_.LoadSysConfigMan(CVString(p.string().c_str()), &target_);
    // Drops the writes made by the migration itself, so the list holds just what the accessors
    // write from here on.
    target_.writes.clear();
  }
  // Declared before the migrator, which goes on writing to it after the load. Members are
  // destroyed in reverse order, so the target outlives its user.
  sysconfig_test::RecordingTarget target_;
  CSysConfigMan man_;
};

TEST_F(NamedAccessors, BitSettersRewriteTheWordOnlyWhenTheirBitChanges) {
  // 88 is 64 + 16 + 8, so three of the bits used below are set from the start and bit 32 is clear.
  Start(R"({"exitstatus":88})");
  EXPECT_EQ(man_.SetCompassEnable(1), 1);  // bit 16 already set
  EXPECT_EQ(man_.SetDeclareShow(1), 1);    // bit 64 already set
  EXPECT_TRUE(target_.writes.empty());
  EXPECT_EQ(man_.SetITSStatus(1), 1);
  EXPECT_EQ(man_.SetCompassEnable(0), 1);
  EXPECT_EQ(man_.SetKeySuggestionStatus(1), 1);  // bit 8 already set
  // Setting bit 32 makes 88 + 32 = 120, and clearing bit 16 makes 120 - 16 = 104. The setters that
  // change nothing still answer 1 but write nothing.
  EXPECT_EQ(target_.writes, (std::vector<std::string>{"exitstatus=120", "exitstatus=104"}));
  int on = -1;
  // The getters see the changed word straight away: 104 is 64 + 32 + 8, so the compass is off and
  // the other two are on.
  man_.GetCompassIsEnable(on);
  EXPECT_EQ(on, 0);
  man_.GetITSStatus(on);
  EXPECT_EQ(on, 1);
  man_.GetKeySuggestionStatus(on);
  EXPECT_EQ(on, 1);
}

TEST_F(NamedAccessors, MapStatesRoundTripThroughTheAccuracy) {
  Start("{}");
  _korva_vi::CVPoint centre;
  float level = 0, rotation = 0, overlook = 0;
  int mode = -1;
  // With an empty document the getter supplies a default centre, level and mode, without a write
  // having happened.
  man_.GetMapStates(centre, level, rotation, overlook, mode);
  EXPECT_EQ(centre.x, 11754962);
  EXPECT_EQ(centre.y, 4638515);
  EXPECT_FLOAT_EQ(level, 4.0f);
  EXPECT_EQ(mode, 0);
  // Values are written multiplied by the accuracy of 1000: 15.5 becomes 15500, -10.25 becomes
  // -10250 and the mode 2 becomes 2000. The centre appears in none of the writes, yet the getter
  // below returns the new one.
  ASSERT_EQ(man_.SetMapStates(_korva_vi::CVPoint(12958000, 4825000), 15.5f, 30.0f, -10.25f, 2), 1);
  EXPECT_EQ(target_.writes,
            (std::vector<std::string>{"level=15500.000000f", "rotation=30000.000000f",
                                      "overlook=-10250.000000f", "mapmode=2000"}));
  man_.GetMapStates(centre, level, rotation, overlook, mode);
  EXPECT_EQ(centre.x, 12958000);
  EXPECT_EQ(centre.y, 4825000);
  EXPECT_FLOAT_EQ(level, 15.5f);
  EXPECT_FLOAT_EQ(rotation, 30.0f);
  EXPECT_FLOAT_EQ(overlook, -10.25f);
  EXPECT_EQ(mode, 2);
}

TEST_F(NamedAccessors, CurrentCityOfAnIdBelowOneIsCity131WithinTheCallersBuffer) {
  Start(R"({"cityid":0,"exitstatus":0})");
  struct Case {
    int size;
    std::string name;
  };
  // The default name has four bytes and needs five with its NUL. A buffer of 3 is too small, so it
  // keeps its "zz" and is not given a shortened name, while the call still answers 1 and fills in
  // the id.
  for (const Case& c : {Case{3, "zz"}, Case{5, std::string("\xB1\xB1\xBE\xA9")}}) {
    char name[8] = "zz";
    int id = 0, f1 = 0, f2 = 0, f4 = 0;
    ASSERT_EQ(man_.GetCurrentCityInfo(id, f1, f2, f4, name, c.size), 1);
    EXPECT_EQ(id, 131);
    // A sum of 3 means that the three flags are all 1, although "exitstatus" is 0: the fallback to
    // city 131 brings its own flags.
    EXPECT_EQ(f1 + f2 + f4, 3);
    EXPECT_EQ(std::string(name), c.name) << c.size;
  }
  ASSERT_EQ(man_.SetCurrentCityInfo(289, 1, 0, 1, "city"), 1);
  char name[8] = "zz";
  int id = 0, f1 = 0, f2 = 0, f4 = 0;
  man_.GetCurrentCityInfo(id, f1, f2, f4, name, 4);  // "city" and its NUL need 5
  EXPECT_EQ(id, 289);
  // Puts the flags into separate digits, so 101 says that the first and third are set and the
  // second is not, as passed to the setter.
  EXPECT_EQ(f1 * 100 + f2 * 10 + f4, 101);
  EXPECT_EQ(std::string(name), "zz");
  // Exactly enough for four characters and the NUL, the smallest size at which the name is copied.
  man_.GetCurrentCityInfo(id, f1, f2, f4, name, 5);
  EXPECT_EQ(std::string(name), "city");
}

TEST_F(NamedAccessors, AbsentMembersReadTheirDocumentedValues) {
  Start("{}");
  int a = -1, b = -1, c = -1;
  man_.GetComStatus(a, b);
  // Packs two results into one number: 1 x 10000 + 4800. The second is the value that a reset of
  // the component stores for "bund".
  EXPECT_EQ(a * 10000 + b, 14800);
  man_.GetCommondVersion(a, b, c);
  // The digits 5, 3 and 0 agree with the "5.3.0" that a reset migrator writes as "verno".
  EXPECT_EQ(a * 100 + b * 10 + c, 530);
  man_.GetFLSOpen(a);
  man_.GetFavorOpen(b);
  man_.GetLocationType(c);
  EXPECT_EQ(a + b + c, 4);
  // Unlike the getters before it, this one writes its default of 1 to the target when the member
  // is absent. The list below would show a write by one of the others as an extra entry.
  man_.GetDataCostAlertFlag(a);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(target_.writes, (std::vector<std::string>{"costalert=1"}));
}

TEST_F(SysConfig, ResettingTheMigratorWritesTheFreshDefaultsAndTheDocumentInOneStep) {
  ASSERT_EQ(Load(), 1);
  const fs::path legacy = Legacy(R"({"cityname":"a \"quoted\" name","center":{"x":1,"y":2}})");
  CSysConfigMan migrator;
  ASSERT_EQ(migrator.LoadSysConfigMan(CVString(legacy.string().c_str()), config_), 1);
  // The migration has deleted the legacy file, so whatever is found under that name later was
  // written by the reset.
  ASSERT_FALSE(fs::exists(legacy));
  ASSERT_EQ(migrator.ResetSysConfigMan(), 1);
  EXPECT_EQ(Int("exitstatus"), 88);
  EXPECT_EQ(Text("verno"), "5.3.0");
  // A reset writes 1 here, whereas a migration ends by writing 0, so this value shows that the
  // reset ran after the load.
  EXPECT_EQ(Int("firststart"), 1);
  const std::string written = ReadAll(legacy);
  // The city name survives the reset in the document, with its inner quotes escaped again.
  // Unescaped they would end the string early, and the file could not be parsed next time.
  EXPECT_NE(written.find(R"("a \"quoted\" name")"), std::string::npos) << written;
  EXPECT_FALSE(fs::exists(dir_ / "legacy.cfg.tmp"));
}

// The same reset on a full volume: the document's bytes reach the file
// only at its close, which fails; nothing short takes the legacy name.
TEST_F(SysConfig, AResetThatDoesNotFitWritesNoShortDocument) {
  ASSERT_EQ(Load(), 1);
  // The store stays in the test's folder, and the legacy file alone goes on the small volume.
  // Running out of space then hits the document and not the store.
  korva_test::SmallVolume volume(dir_ / "small", 64 * 1024);
  // Not every environment can mount such a volume. The test is skipped there, with the reason, and
  // not failed.
  if (!volume.Mounted()) GTEST_SKIP() << volume.WhyNot();
  const fs::path legacy = volume.path() / "legacy.cfg";
  WriteAll(legacy, R"({"cityname":"kept"})");
  CSysConfigMan migrator;
  ASSERT_EQ(migrator.LoadSysConfigMan(CVString(legacy.string().c_str()), config_), 1);
  // Filled after the migration, which needs the legacy file written and read first. From here on,
  // space is short for the reset alone.
  ASSERT_TRUE(volume.Fill("filler"));
  EXPECT_EQ(migrator.ResetSysConfigMan(), 0);
  // After the failure neither the legacy name nor the temporary one exists, so a later start can't
  // take a cut-off document for the settings.
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_FALSE(fs::exists(volume.path() / "legacy.cfg.tmp"));
}

}  // namespace
