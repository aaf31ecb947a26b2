/*
 * Exercises the key/value storage interface through its factory, with the SQLite engine and the
 * file engine chosen by id. The fixture holds one store: Make creates it, the test opens it on a
 * folder, a name, a policy and capacities, and TearDown gives the reference back. Put, Get and
 * List turn the raw calls into strings that can be compared. Tests that loop over both engines
 * release the old store and remove its folder before making the next, so no data carries over.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/CVMem.h"
#include "engine/base/MD5.h"
#include "engine/system/CVComServer.h"
#include "engine/system/storage/CVDataStorage.h"
#include "storage_fixture.h"

using namespace _korva_framework;
using _korva_vi::CVMem;
using storage_test::Narrow;
using storage_test::Wide;

namespace {

class DataStorage : public storage_test::StorageTest {
 protected:
  void TearDown() override {
    if (store_ != nullptr) store_->Release();
  }
  // Overwrites store_ without releasing it, so a test that needs a second store must call Release
  // first. A failed creation is only recorded, because gtest's fatal ASSERT macros need a function
  // returning void.
  IVDataStorageInterface* Make(const char* iid = kDataStorageSqliteId) {
    void* out = nullptr;
    EXPECT_EQ(IVDataStorageFactory::CreateInstance(iid, &out), V_S_OK);
    store_ = static_cast<IVDataStorageInterface*>(out);
    return store_;
  }
  CVString Folder() const { return Wide(dir_.string() + "/"); }
  // A miss becomes the text "<miss>", so it can't be mistaken for an empty or stored value in
  // these tests.
  std::string Get(const CVString& key) {
    void* data = nullptr;
    int length = 0;
    if (!store_->GetKey(key, data, length)) return "<miss>";
    std::string out(static_cast<char*>(data), static_cast<std::size_t>(length));
    // On a hit the block belongs to the caller and has to go back through CVMem, not delete or
    // free.
    CVMem::Deallocate(data);
    return out;
  }
  // Stores the bytes without a terminating zero: "alpha" is written with length 5.
  int Put(const CVString& key, const std::string& value) {
    return store_->SetKey(key, value.data(), static_cast<int>(value.size()));
  }
  // Takes the listing method as a member pointer, so both directions share one helper. The
  // method's own return value goes to answer, letting tests compare it with the number of ids
  // listed.
  std::vector<std::string> List(int (IVDataStorageInterface::*op)(CVStringArray&, int, int),
                                int offset, int count, int* answer = nullptr) {
    CVStringArray keys;
    const int rc = (store_->*op)(keys, offset, count);
    if (answer != nullptr) *answer = rc;
    std::vector<std::string> out;
    for (int i = 0; i < keys.GetSize(); ++i) out.push_back(Narrow(keys[i]));
    return out;
  }
  // Null until Make runs; TearDown and the engine loops rely on that to know whether there is a
  // reference to release.
  IVDataStorageInterface* store_ = nullptr;
};

TEST_F(DataStorage, IsMadeThroughTheRegistryForEitherEngine) {
  CVComServer::InitComServer();
  CVComServer::ComRegist(kDataStorageName, IVDataStorageFactory::CreateInstance);
  void* a = nullptr;
  // A recognisable non-null value, so the check below can show that a refused id leaves the out
  // pointer untouched.
  void* b = reinterpret_cast<void*>(0x1);
  ASSERT_EQ(CVComServer::ComCreateInstance(kDataStorageName, kDataStorageFileId, &a), V_S_OK);
  EXPECT_EQ(CVComServer::ComCreateInstance(kDataStorageName, "korva_base_datastorage_control", &b),
            V_E_NOINTERFACE);
  EXPECT_EQ(b, reinterpret_cast<void*>(0x1));
  auto* store = static_cast<IVDataStorageInterface*>(a);
  void* again = nullptr;
  EXPECT_EQ(store->QueryInterface(kDataStorageSqliteId, &again),
            V_S_OK);  // one object answers both ids
  EXPECT_EQ(again, a);
  // Creation and QueryInterface each added a reference, so two releases count down to 1 and then
  // 0. This test never sets store_, so TearDown doesn't release the object again.
  EXPECT_EQ(store->Release(), 1);
  EXPECT_EQ(store->Release(), 0);
  EXPECT_EQ(IVDataStorageFactory::CreateInstance(kDataStorageSqliteId, nullptr), V_E_NOINTERFACE);
  CVComServer::UnitComServer();
}

TEST_F(DataStorage, OpenChecksPolicyAndCapacities) {
  Make();
  // The refused calls vary one thing at a time: a policy other than "fifo", then a memory count
  // and a file count of 20481, one above the 20480 that is accepted.
  EXPECT_EQ(store_->Open(Folder(), "s", "lru", 10, 0, 0), 0);
  EXPECT_EQ(store_->Open(Folder(), "s", "fifo", 20481, 0, 0), 0);
  EXPECT_EQ(store_->Open(Folder(), "s", "fifo", 0, 20481, 100), 0);
  EXPECT_EQ(store_->Open(CVString(), CVString(), "fifo", 0, 0, 0), 0);   // neither files nor memory
  EXPECT_EQ(store_->Open(CVString(), CVString(), "fifo", -1, 0, 0), 1);  // memory of 20480 entries
  // Keys k0 to k20480 are 20481 entries, one more than fits, so the last write pushes out k0 alone
  // and k1 still reads 1.
  for (int i = 0; i < 20481; ++i) ASSERT_EQ(store_->SetKey(Wide("k" + std::to_string(i)), i), 1);
  int first = -1;
  EXPECT_EQ(store_->GetKey("k0", first), 0);  // the oldest was evicted
  EXPECT_EQ(store_->GetKey("k1", first), 1);
  EXPECT_EQ(first, 1);
}

TEST_F(DataStorage, RefusesTableNamesThatAreNotPlainIdentifiers) {
  Make();
  EXPECT_EQ(store_->Open(Folder(), "tiles", "t; DROP TABLE x", "fifo", 0, 10, 1000), 0);
  // The bad table name has to be refused before the database file is created, not when the table
  // is made.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "tiles.sdb"));
  EXPECT_EQ(store_->Open(Folder(), "tiles", "tiles_v2", "fifo", 0, 10, 1000), 1);
  // No value has been stored yet, so this asks about a column of the table, not a stored key. The
  // match is case sensitive.
  EXPECT_EQ(store_->IsRowExist("value"), 1);
  EXPECT_EQ(store_->IsRowExist("VALUE"), 0);
  EXPECT_EQ(store_->IsRowExist(CVString()), 0);
}

TEST_F(DataStorage, SqliteWithoutAFolderKeepsValuesInMemoryOnly) {
  Make();
  ASSERT_EQ(store_->Open(CVString(), "mem", "fifo", 500, 10, 1000), 1);
  ASSERT_EQ(Put("a", "alpha"), 1);
  EXPECT_EQ(Get("a"), "alpha");
  // Count and length describe the database only: the value just read back from memory adds nothing
  // to them, and Flush has nothing to write.
  EXPECT_EQ(store_->GetCount(), 0);
  EXPECT_EQ(store_->GetLength(), 0);
  EXPECT_EQ(store_->Flush(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(DataStorage, LongKeysAreStoredUnderTheirDigestId) {
  // 31 characters is the longest key kept as it is; one more switches to the digest id.
  const std::string k31(31, 'k');
  const std::string k32(32, 'k');
  EXPECT_EQ(Narrow(DataStorageUid(Wide(k31))), k31);
  // The id pairs the digest's hex characters into 16 units, low byte first.
  std::vector<unsigned char> bytes;
  // The digest is taken over 16-bit units, low byte first, so 32 characters become 64 bytes.
  for (char c : k32) bytes.insert(bytes.end(), {static_cast<unsigned char>(c), 0});
  unsigned char hex[33] = {};
  _korva_vi::MD5::MD5Check(hex, bytes.data(), static_cast<unsigned>(bytes.size()));
  const CVString uid = DataStorageUid(Wide(k32));
  ASSERT_EQ(uid.GetLength(), 16);
  // For example, hex digits 'a' and 'b' (0x61 and 0x62) make the unit 0x6261.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(uid.GetAt(i), hex[2 * i] | (hex[2 * i + 1] << 8));

  for (const char* iid : {kDataStorageSqliteId, kDataStorageFileId}) {
    SCOPED_TRACE(iid);
    if (store_ != nullptr) store_->Release();
    // Nothing here creates the folder again, so Open must succeed even though it is gone.
    std::filesystem::remove_all(dir_);
    Make(iid);
    ASSERT_EQ(store_->Open(Folder(), "long", "fifo", 0, 10, 1 << 20), 1);
    ASSERT_EQ(Put(Wide(k31), "31"), 1);
    // The two keys share their first 31 characters, so cutting the long key to size would make
    // them collide.
    ASSERT_EQ(Put(Wide(k32), "32"), 1);
    EXPECT_EQ(Get(Wide(k31)), "31");
    EXPECT_EQ(Get(Wide(k32)), "32");
    EXPECT_EQ(store_->IsExist(Wide(k32)), 1);
    ASSERT_EQ(store_->Modify(Wide(k32), "new", 3), 1);
    EXPECT_EQ(Get(Wide(k32)), "new");
    EXPECT_EQ(store_->Remove(Wide(k32)), 1);
    EXPECT_EQ(store_->IsExist(Wide(k32)), 0);
    CVStringArray all;
    ASSERT_EQ(store_->GetAll(all), 1);
    ASSERT_EQ(all.GetSize(), 1);
    EXPECT_EQ(Narrow(all[0]), k31);
  }
}

TEST_F(DataStorage, TypedValuesRoundTripAndEmptyValuesAreRefused) {
  for (const char* iid : {kDataStorageSqliteId, kDataStorageFileId}) {
    SCOPED_TRACE(iid);
    if (store_ != nullptr) store_->Release();
    std::filesystem::remove_all(dir_);
    Make(iid);
    ASSERT_EQ(store_->Open(Folder(), "typed", "fifo", 0, 10, 1 << 20), 1);
    EXPECT_EQ(store_->SetKey("i", -7), 1);
    // Above the largest 32-bit signed value, so a detour through a signed int compared as a wider
    // number would show.
    EXPECT_EQ(store_->SetKey("u", 4000000000u), 1);
    EXPECT_EQ(store_->SetKey("l", 0x1122334455667788ul), 1);
    EXPECT_EQ(store_->SetKey("s", static_cast<unsigned short>(65535)), 1);
    EXPECT_EQ(store_->SetKey("f", 1.5f), 1);
    EXPECT_EQ(store_->SetKey("d", -2.25), 1);
    EXPECT_EQ(store_->SetKey("t", Wide("héllo")), 1);
    EXPECT_EQ(store_->SetKey("e", CVString()), 0);
    EXPECT_EQ(store_->SetKey(CVString(), 1), 0);
    int i = 0;
    unsigned u = 0;
    unsigned long l = 0;
    unsigned short s = 0;
    float f = 0;
    double d = 0;
    CVString t;
    // The seven reads answer 1 on success, so a sum of 7 means none missed.
    EXPECT_EQ(store_->GetKey("i", i) + store_->GetKey("u", u) + store_->GetKey("l", l) +
                  store_->GetKey("s", s) + store_->GetKey("f", f) + store_->GetKey("d", d) +
                  store_->GetKey("t", t),
              7);
    EXPECT_EQ(i, -7);
    EXPECT_EQ(u, 4000000000u);
    EXPECT_EQ(l, 0x1122334455667788ul);
    EXPECT_EQ(s, 65535);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(d, -2.25);
    EXPECT_EQ(Narrow(t), "héllo");
    EXPECT_EQ(store_->GetKey("e", t), 0);
    EXPECT_EQ(store_->SetKey("short", "x", 1), 1);
    // The preset shows that the read really writes l: the single byte 'x' lands in the lowest byte
    // and gives 120.
    l = 99;
    EXPECT_EQ(store_->GetKey("short", l), 1);  // missing bytes read as zero
    EXPECT_EQ(l, static_cast<unsigned long>('x'));
  }
}

// Regression: a value of odd length read as text used to read past its block.
TEST_F(DataStorage, TextReadsOfRawValuesStopAtTheStoredEndOrTheFirstZeroUnit) {
  struct Case {
    std::string bytes;
    std::vector<unsigned short> units;
  };
  // Bytes pair up low byte first: "abc" gives 0x6261, then the lone 0x63 is widened to 0x0063. In
  // the last case the second unit is zero, so the text ends after 'h' although 'i' is stored. The
  // explicit lengths keep the embedded zeros, at which a plain literal would be cut off.
  const Case cases[] = {
      {"abc", {0x6261, 0x0063}},
      {"x", {0x0078}},
      {std::string("h\0i\0!", 5), {'h', 'i', '!'}},
      {std::string("h\0i\0", 4), {'h', 'i'}},
      {std::string("h\0\0\0i\0", 6), {'h'}},
  };
  for (const char* iid : {kDataStorageSqliteId, kDataStorageFileId}) {
    if (store_ != nullptr) store_->Release();
    std::filesystem::remove_all(dir_);
    Make(iid);
    ASSERT_EQ(store_->Open(Folder(), "raw", "fifo", 0, 10, 1 << 20), 1);
    for (const Case& c : cases) {
      // The reference points into the array, so the subtraction yields the case's index and the
      // keys run from k0 to k4.
      const std::string key = "k" + std::to_string(&c - cases);
      SCOPED_TRACE(std::string(iid) + " " + key);
      ASSERT_EQ(Put(Wide(key), c.bytes), 1);
      CVString text;
      ASSERT_EQ(store_->GetKey(Wide(key), text), 1);
      std::vector<unsigned short> got;
      for (int i = 0; i < text.GetLength(); ++i) got.push_back(text[i]);
      EXPECT_EQ(got, c.units);
    }
  }
}

TEST_F(DataStorage, SqliteKeepsEveryWriteAsARowAndRemovesThemTogether) {
  Make();
  ASSERT_EQ(store_->Open(Folder(), "rows", "fifo", 0, 10, 1 << 20), 1);
  Put("k", "first");
  Put("k", "second");
  // Writing a key again adds a row instead of replacing the old one, and a read returns the
  // earlier row.
  EXPECT_EQ(store_->GetCount(), 2);
  EXPECT_EQ(Get("k"), "first");
  // Modify answers 1 even when no row matches, so its result doesn't prove that the key exists.
  EXPECT_EQ(store_->Modify("absent", "x", 1), 1);
  EXPECT_EQ(store_->IsExist("absent"), 0);
  EXPECT_EQ(store_->Remove("k"), 1);
  EXPECT_EQ(store_->GetCount(), 0);
  EXPECT_EQ(store_->Remove("k"), 0);
  EXPECT_GT(store_->GetLength(), 0);
  EXPECT_EQ(store_->GetLength(), static_cast<int>(std::filesystem::file_size(dir_ / "rows.sdb")));
}

TEST_F(DataStorage, AMemoryFrontedStoreNeverShowsAKeyThatModifyDidNotStore) {
  Make();
  ASSERT_EQ(store_->Open(Folder(), "front", "fifo", 10, 10, 1 << 20), 1);
  Put("k", "old");
  ASSERT_EQ(store_->Modify("k", "new", 3), 1);
  EXPECT_EQ(Get("k"), "new");
  // The danger is the memory in front of the database: caching "ghost" because Modify answered 1
  // would show a key that has no row.
  ASSERT_EQ(store_->Modify("ghost", "x", 1), 1);
  EXPECT_EQ(store_->IsExist("ghost"), 0);
  EXPECT_EQ(Get("ghost"), "<miss>");
}

TEST_F(DataStorage, CommitsOnTheReadAfterFiveWritesAndOnFlush) {
  const CVString folder = Folder();
  Make();
  ASSERT_EQ(store_->Open(folder, "commit", "fifo", 0, 10, 1 << 20), 1);
  for (int i = 0; i < 5; ++i) Put(Wide("k" + std::to_string(i)), "v");
  // A second connection sees nothing until the store commits.
  void* out = nullptr;
  IVDataStorageFactory::CreateInstance(kDataStorageSqliteId, &out);
  auto* reader = static_cast<IVDataStorageInterface*>(out);
  // Reopens for a fresh view of the committed rows, and closes again so that the reader holds
  // nothing open while the store writes.
  auto seen = [&] {
    reader->Close();
    reader->Open(folder, "commit", "fifo", 0, 10, 1 << 20);
    const int n = reader->GetCount();
    reader->Close();
    return n;
  };
  EXPECT_EQ(seen(), 0);
  // This read commits the five pending writes; without it the second connection would still count
  // 0.
  EXPECT_EQ(Get("k0"), "v");
  EXPECT_EQ(seen(), 5);
  Put("k5", "v");  // now outside a transaction: written at once
  EXPECT_EQ(seen(), 6);
  ASSERT_EQ(store_->Open(), 1);  // reopening begins a transaction again
  Put("k6", "v");
  EXPECT_EQ(seen(), 6);
  EXPECT_EQ(store_->Flush(), 1);
  EXPECT_EQ(seen(), 7);
  // The fixture tracks only store_, so this second object is released by hand.
  reader->Release();
}

TEST_F(DataStorage, SqliteListsIdsOldestOrNewestFirstWithOffsets) {
  Make();
  ASSERT_EQ(store_->Open(Folder(), "order", "fifo", 0, 10, 1 << 20), 1);
  for (int i = 1; i <= 25; ++i) Put(Wide("k" + std::to_string(i)), "v");
  std::vector<std::string> newest, second;
  for (int i = 25; i > 15; --i) newest.push_back("k" + std::to_string(i));
  for (int i = 11; i <= 20; ++i) second.push_back("k" + std::to_string(i));
  int rc = 0;
  EXPECT_EQ(List(&IVDataStorageInterface::GetAllByDsc, 0, 10, &rc), newest);
  EXPECT_EQ(rc, 10);
  // Offset 10 skips k1 to k10, leaving k11 to k20 as the next ten.
  EXPECT_EQ(List(&IVDataStorageInterface::GetAllByAsc, 10, 10, &rc), second);
  EXPECT_EQ(List(&IVDataStorageInterface::GetAllByAsc, 20, 10, &rc).size(), 5u);
  EXPECT_EQ(rc, 5);
}

TEST_F(DataStorage, FileEngineListsItsKeysFromEitherEnd) {
  Make(kDataStorageFileId);
  ASSERT_EQ(store_->Open(Folder(), "grid", "fifo", 0, 10, 1 << 20), 1);
  for (const char* k : {"a", "b", "c", "d"}) Put(k, k);
  int rc = 0;
  // From the newest end, offset 1 skips "d", and two keys follow.
  EXPECT_EQ(List(&IVDataStorageInterface::GetAllByDsc, 1, 2, &rc),
            (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(rc, 2);
  EXPECT_EQ(List(&IVDataStorageInterface::GetAllByAsc, 1, 10, &rc),
            (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_EQ(rc, 3);
  EXPECT_EQ(List(&IVDataStorageInterface::GetAllByAsc, 4, 1, &rc).size(), 0u);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(store_->GetCount(), 4);
  // Four one-byte values take one 2048-byte block each, after a first block that holds no value.
  EXPECT_EQ(store_->GetLength(), 5 * 2048);
}

TEST_F(DataStorage, FileEngineKeepsValuesAcrossReopeningAndDeletesItsFiles) {
  Make(kDataStorageFileId);
  ASSERT_EQ(store_->Open(Folder(), "grid", "fifo", 0, 10, 1 << 20), 1);
  Put("a", "alpha");
  ASSERT_EQ(store_->Modify("a", "beta", 4), 1);
  ASSERT_EQ(store_->Close(), 1);
  // Open without arguments reuses the folder, name and capacities of the earlier call.
  ASSERT_EQ(store_->Open(), 1);
  EXPECT_EQ(Get("a"), "beta");
  EXPECT_EQ(store_->Clear(), 1);
  EXPECT_EQ(Get("a"), "<miss>");
  EXPECT_EQ(store_->Delete(), 1);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "grid.idx"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "grid.dat"));
  EXPECT_EQ(store_->Delete(), 0);
}

TEST_F(DataStorage, SqliteClearKeepsTheStoreUsableButDeleteDropsTheTable) {
  Make();
  ASSERT_EQ(store_->Open(Folder(), "drop", "fifo", 4, 10, 1 << 20), 1);
  Put("a", "1");
  EXPECT_EQ(store_->Clear(), 1);
  EXPECT_EQ(store_->GetCount(), 0);
  // With four memory entries configured, Clear has to empty the memory as well as the table, or
  // "a" would still be found.
  EXPECT_EQ(Get("a"), "<miss>");
  EXPECT_EQ(Put("b", "2"), 1);
  EXPECT_EQ(store_->GetCount(), 1);
  EXPECT_EQ(store_->Delete(), 1);
  // Delete removes the table but leaves the database file; the count then reads 0 instead of
  // failing.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "drop.sdb"));
  EXPECT_EQ(store_->GetCount(), 0);
  EXPECT_EQ(store_->IsRowExist("key"), 0);
  EXPECT_EQ(store_->Clear(), 1);  // recreates the table
  EXPECT_EQ(store_->IsRowExist("key"), 1);
}

}  // namespace
