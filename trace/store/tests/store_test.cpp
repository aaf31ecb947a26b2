#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/base/paths.h"
#include "trace/store/PNXSqliteManager.h"

namespace {

namespace fs = std::filesystem;
using korva::Value;

fs::path freshPath(const std::string& name) {
  const fs::path dir = korva::paths::home() / "store-test";
  fs::create_directories(dir);
  fs::remove(dir / name);
  return dir / name;
}

std::unique_ptr<PNXSqliteManager> openStore(const fs::path& path) {
  auto opened = PNXSqliteManager::open(path);
  EXPECT_TRUE(opened.ok()) << opened.error();
  return opened.ok() ? std::move(opened.value()) : nullptr;
}

std::vector<std::string> schemaOf(PNXSqliteManager& store) {
  std::vector<std::string> sql;
  store.inDatabase([&](PNXDatabase& db) {
    auto rows = db.executeQuery("select sql from sqlite_master where type='table' and name != 'sqlite_sequence' order by rowid");
    ASSERT_TRUE(rows);
    for (auto& r : rows->rows) sql.push_back(r[0].toText());
  });
  return sql;
}

bool insertLocation(PNXDatabase& db, const std::string& entity, std::int64_t timestamp) {
  return db.executeUpdate("insert into location values(?,?,?,?,?)",
                          {Value(), Value(entity), Value(korva::Data{1, 2, 3}), Value(timestamp), Value(timestamp)});
}

TEST(LocalStore, DefaultStoreLivesInDocumentsWithTheFourTablesAsWritten) {
  PNXSqliteManager* store = PNXSqliteManager::defaultManager();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store, PNXSqliteManager::defaultManager());
  EXPECT_EQ(store->path(), korva::paths::documents() / "trace.sqlite");
  EXPECT_TRUE(fs::exists(store->path()));

  std::vector<std::string> expected;
  for (auto s : PNXSqliteManager::createStatements()) {
    // SQLite keeps the statement text from "create table" on, without "if not exists".
    std::string text(s);
    text.replace(text.find("if not exists "), 14, "");
    expected.push_back("CREATE TABLE" + text.substr(12));
  }
  EXPECT_EQ(schemaOf(*store), expected);
}

TEST(LocalStore, RowsSurviveARestartAndIdsAreNeverReused) {
  const fs::path path = freshPath("restart.sqlite");
  std::int64_t lastId = 0;
  {
    auto store = openStore(path);
    ASSERT_TRUE(store);
    store->inDatabase([&](PNXDatabase& db) {
      ASSERT_TRUE(insertLocation(db, "car-1", 100));
      ASSERT_TRUE(insertLocation(db, "car-1", 101));
      lastId = db.lastInsertRowId();
      EXPECT_TRUE(db.executeUpdate("delete from location where id = ?", {Value(lastId)}));
    });
  }
  auto store = openStore(path);
  ASSERT_TRUE(store);
  store->inDatabase([&](PNXDatabase& db) {
    ASSERT_TRUE(insertLocation(db, "car-2", 102));
    EXPECT_GT(db.lastInsertRowId(), lastId);
    auto rows = db.executeQuery("select * from location order by id");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(rows->value(0, "entity_name").toText(), "car-1");
    EXPECT_EQ(rows->value(0, "location"), Value(korva::Data{1, 2, 3}));
    EXPECT_EQ(rows->value(1, "timestamp").toInteger(), 102);
  });
}

TEST(LocalStore, ValuesAreBoundNeverPastedIntoTheStatement) {
  auto store = openStore(freshPath("bound.sqlite"));
  ASSERT_TRUE(store);
  const std::string hostile = "x'); drop table location; --";
  store->inDatabase([&](PNXDatabase& db) {
    ASSERT_TRUE(insertLocation(db, hostile, 1));
    ASSERT_TRUE(insertLocation(db, "other", 2));
    // The message number update with a placeholder list, as packs use it.
    const std::string sql = "update location set msgNo = ? where id in (" + PNXSqliteManager::placeholders(2) + ")";
    ASSERT_TRUE(db.executeUpdate(sql, {Value(77), Value(1), Value(2)}));
    auto rows = db.executeQuery("select count(*) as n from location where entity_name = ? and msgNo = ?",
                                {Value(hostile), Value(77)});
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->value(0, "n").toInteger(), 1);
    // A statement whose placeholders and arguments disagree is refused, not run.
    EXPECT_FALSE(db.executeUpdate("delete from location where id = ?", {}));
    EXPECT_FALSE(db.executeQuery("select * from nowhere"));
  });
}

TEST(LocalStore, DamagedFileGivesAClearErrorAndIsLeftAsItWas) {
  const fs::path path = freshPath("damaged.sqlite");
  const std::string junk(4096, 'J');
  std::ofstream(path, std::ios::binary) << junk;
  auto opened = PNXSqliteManager::open(path);
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error().find("damaged.sqlite cannot be used"), std::string::npos) << opened.error();
  std::ifstream in(path, std::ios::binary);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, junk);
}

TEST(LocalStore, BlocksRunOneAtATimeAndANestedCallIsRefused) {
  auto store = openStore(freshPath("serial.sqlite"));
  ASSERT_TRUE(store);
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  auto worker = [&] {
    for (int i = 0; i < 50; ++i) {
      store->inDatabase([&](PNXDatabase& db) {
        if (inside.fetch_add(1) != 0) overlapped = true;
        insertLocation(db, "t", i);
        inside.fetch_sub(1);
      });
    }
  };
  std::thread a(worker), b(worker);
  a.join();
  b.join();
  EXPECT_FALSE(overlapped);

  bool nestedRan = false;
  bool nestedAccepted = true;
  ASSERT_TRUE(store->inDatabase([&](PNXDatabase&) {
    nestedAccepted = store->inDatabase([&](PNXDatabase&) { nestedRan = true; });
  }));
  EXPECT_FALSE(nestedAccepted);
  EXPECT_FALSE(nestedRan);
  store->inDatabase([&](PNXDatabase& db) {
    EXPECT_EQ(db.executeQuery("select count(*) as n from location")->value(0, "n").toInteger(), 100);
  });
}

}  // namespace
