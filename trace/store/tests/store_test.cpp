#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/base/log.h"
#include "platform/base/paths.h"
#include "platform/base/tests/turns_in_child.h"
#include "trace/store/PNXSqliteManager.h"

namespace {

namespace fs = std::filesystem;
using korva::Value;

fs::path freshPath(const std::string& name, const std::string& folder = "store-test") {
  const fs::path dir = korva::paths::home() / folder;
  fs::create_directories(dir);
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(dir / (name + suffix));
  return dir / name;
}

fs::perms modeOf(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

std::uintmax_t sizeOf(const fs::path& path) {
  std::error_code ec;
  const auto n = fs::file_size(path, ec);
  return ec ? 0 : n;
}

fs::path beside(const fs::path& path, const char* suffix) { return path.string() + suffix; }

std::unique_ptr<PNXSqliteManager> openStore(const fs::path& path) {
  auto opened = PNXSqliteManager::open(path);
  EXPECT_TRUE(opened.ok()) << opened.error();
  return opened.ok() ? std::move(opened.value()) : nullptr;
}

std::vector<std::string> schemaOf(PNXSqliteManager& store) {
  std::vector<std::string> sql;
  store.inDatabase([&](PNXDatabase& db) {
    auto rows = db.executeQuery(
        "select sql from sqlite_master where type='table' and name != 'sqlite_sequence' order by "
        "rowid");
    ASSERT_TRUE(rows);
    for (auto& r : rows->rows) sql.push_back(r[0].toText());
  });
  return sql;
}

bool insertLocation(PNXDatabase& db, const std::string& entity, std::int64_t timestamp) {
  return db.executeUpdate(
      "insert into location values(?,?,?,?,?)",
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
    const std::string sql =
        "update location set msgNo = ? where id in (" + PNXSqliteManager::placeholders(2) + ")";
    ASSERT_TRUE(db.executeUpdate(sql, {Value(77), Value(1), Value(2)}));
    auto rows =
        db.executeQuery("select count(*) as n from location where entity_name = ? and msgNo = ?",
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
  EXPECT_NE(opened.error().find("damaged.sqlite cannot be used"), std::string::npos)
      << opened.error();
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
    EXPECT_EQ(db.executeQuery("select count(*) as n from location")->value(0, "n").toInteger(),
              100);
  });
}

TEST(LocalStore, FileAndLogAreTheOwnersOnlyAlsoWhenAnOlderFileWasOpen) {
  const fs::path fresh = freshPath("modes.sqlite");
  const fs::path older = freshPath("older.sqlite");
  std::ofstream(older).close();
  fs::permissions(older, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read);
  for (const fs::path& path : {fresh, older}) {
    SCOPED_TRACE(path.filename().string());
    auto store = openStore(path);
    ASSERT_TRUE(store);
    store->inDatabase([&](PNXDatabase& db) { ASSERT_TRUE(insertLocation(db, "car", 1)); });
    for (const char* suffix : {"", "-wal"}) {
      ASSERT_TRUE(fs::exists(beside(path, suffix))) << suffix;
      EXPECT_EQ(modeOf(beside(path, suffix)), fs::perms::owner_read | fs::perms::owner_write)
          << suffix;
    }
    // The log's index lives in the store's memory, not in a shared file.
    EXPECT_FALSE(fs::exists(beside(path, "-shm")));
  }
}

// Runs `work` in a child process that sees no /proc: an empty file system
// mounted over it in a mount namespace of the child's own (inside a user
// namespace of its own where it may not make one otherwise). 0 when `work`
// answered true, 1 when false, 2 when /proc could not be hidden.
int inChildWithoutProc(const std::function<bool()>& work) {
  const pid_t child = ::fork();
  if (child == 0) {
    const auto write = [](const char* file, const std::string& text) {
      std::ofstream out(file);
      out << text << std::flush;
      return static_cast<bool>(out);
    };
    const auto hide = [&] {
      if (::unshare(CLONE_NEWNS) != 0) {
        const std::string uid = std::to_string(::getuid()), gid = std::to_string(::getgid());
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !write("/proc/self/setgroups", "deny") ||
            !write("/proc/self/uid_map", uid + " " + uid + " 1") ||
            !write("/proc/self/gid_map", gid + " " + gid + " 1")) {
          return false;
        }
      }
      return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
             ::mount("none", "/proc", "tmpfs", 0, nullptr) == 0 &&
             ::access("/proc/self", F_OK) != 0;
    };
    ::_exit(!hide() ? 2 : work() ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A container may have no /proc: a store and a log an earlier version made
// readable by others are tightened all the same, by their descriptors.
TEST(LocalStore, FileAndLogAreTightenedWithoutProc) {
  const fs::path path = freshPath("no-proc.sqlite");
  for (const char* suffix : {"", "-wal"}) {
    std::ofstream(beside(path, suffix)).close();
    fs::permissions(beside(path, suffix), fs::perms::owner_read | fs::perms::owner_write |
                                              fs::perms::group_read | fs::perms::others_read);
  }
  const int answer = inChildWithoutProc([&] {
    auto opened = PNXSqliteManager::open(path);
    if (!opened.ok()) {
      std::fprintf(stderr, "refused: %s\n", opened.error().c_str());
      return false;
    }
    bool inserted = false;
    opened.value()->inDatabase([&](PNXDatabase& db) { inserted = insertLocation(db, "car", 1); });
    bool tight = true;
    for (const char* suffix : {"", "-wal"}) {
      const fs::perms mode = modeOf(beside(path, suffix));
      if (mode != (fs::perms::owner_read | fs::perms::owner_write)) {
        std::fprintf(stderr, "%s has mode %o\n", suffix, static_cast<unsigned>(mode));
        tight = false;
      }
    }
    return inserted && tight;
  });
  if (answer == 2) GTEST_SKIP() << "no mount namespace to hide /proc in here";
  EXPECT_EQ(answer, 0) << "see the child's lines above";
  EXPECT_EQ(modeOf(path), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(LocalStore, TheOneConnectionKeepsTheFileToItself) {
  const fs::path path = freshPath("exclusive.sqlite");
  auto store = openStore(path);
  ASSERT_TRUE(store);
  store->inDatabase([&](PNXDatabase& db) {
    ASSERT_TRUE(insertLocation(db, "car", 1));
    EXPECT_EQ(db.executeQuery("pragma locking_mode")->rows.at(0).at(0).toText(), "exclusive");
  });
  // A second connection cannot read past the lock, let alone write.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(other, "select count(*) from location", nullptr, nullptr, nullptr),
            SQLITE_BUSY);
  sqlite3_close(other);
  // Once the store is closed the file is everyone's again, with the log folded in.
  store.reset();
  EXPECT_FALSE(fs::exists(beside(path, "-wal")));
  EXPECT_FALSE(fs::exists(beside(path, "-shm")));
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(other, "select count(*) from location", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(other);
}

TEST(LocalStore, CommitsOfEachBlockFollowItsSyncSetting) {
  auto store = openStore(freshPath("sync.sqlite"));
  ASSERT_TRUE(store);
  auto setting = [&](PNXSqliteManager::Sync sync) {
    std::string mode;
    std::int64_t level = -1;
    store->inDatabase(
        [&](PNXDatabase& db) {
          mode = db.executeQuery("pragma journal_mode")->rows.at(0).at(0).toText();
          level = db.executeQuery("pragma synchronous")->rows.at(0).at(0).toInteger();
        },
        sync);
    return std::make_pair(mode, level);
  };
  // SQLite's levels: 1 normal, 2 full.
  EXPECT_EQ(setting(PNXSqliteManager::Sync::Full),
            std::make_pair(std::string("wal"), std::int64_t{2}));
  EXPECT_EQ(setting(PNXSqliteManager::Sync::Normal),
            std::make_pair(std::string("wal"), std::int64_t{1}));
  EXPECT_EQ(setting(PNXSqliteManager::Sync::Full),
            std::make_pair(std::string("wal"), std::int64_t{2}));
}

TEST(LocalStore, ATransactionKeepsWhatSucceededAndUndoesABodyThatThrew) {
  auto store = openStore(freshPath("transaction.sqlite"));
  ASSERT_TRUE(store);
  auto count = [&] {
    std::int64_t n = -1;
    store->inDatabase([&](PNXDatabase& db) {
      n = db.executeQuery("select count(*) from location")->rows.at(0).at(0).toInteger();
    });
    return n;
  };
  bool committed = false;
  store->inDatabase([&](PNXDatabase& db) {
    committed = db.transaction([&] {
      EXPECT_TRUE(insertLocation(db, "car", 1));
      // Refused (entity_name is not null); the rows around it stay.
      EXPECT_FALSE(db.executeUpdate("insert into location values(?,?,?,?,?)",
                                    {Value(), Value(), Value(korva::Data{1}), Value(2), Value(2)}));
      EXPECT_TRUE(insertLocation(db, "car", 3));
    });
  });
  EXPECT_TRUE(committed);
  EXPECT_EQ(count(), 2);

  store->inDatabase([&](PNXDatabase& db) {
    committed = db.transaction([&] {
      insertLocation(db, "car", 4);
      throw std::runtime_error("cut short");
    });
    // Not nested: the inner one is refused, the outer one still commits.
    EXPECT_TRUE(db.transaction([&] { EXPECT_FALSE(db.transaction([] {})); }));
  });
  EXPECT_FALSE(committed);
  EXPECT_EQ(count(), 2);
  // Nothing left open: a plain statement after it commits on its own.
  store->inDatabase([&](PNXDatabase& db) { EXPECT_TRUE(insertLocation(db, "car", 5)); });
  EXPECT_EQ(count(), 3);

  // One statement run per id, the same leading arguments each time.
  store->inDatabase([&](PNXDatabase& db) {
    auto ids = db.executeQuery("select id from location order by id");
    ASSERT_TRUE(ids);
    std::vector<std::int64_t> all;
    for (auto& row : ids->rows) all.push_back(row[0].toInteger());
    EXPECT_TRUE(db.executeUpdateForEach("update location set msgNo = ? where id = ?", {Value(9)},
                                        {all[0], all[2]}));
    auto stamped = db.executeQuery("select id from location where msgNo = 9 order by id");
    ASSERT_TRUE(stamped);
    ASSERT_EQ(stamped->size(), 2u);
    EXPECT_EQ(stamped->rows[1][0].toInteger(), all[2]);
    EXPECT_FALSE(db.executeUpdateForEach("update location set msgNo = ? where id = ?", {},
                                         {all[1]}));  // one argument short: nothing runs
    EXPECT_TRUE(db.executeUpdateForEach("delete from location where msgNo = ? and id = ?",
                                        {Value(9)}, all));
  });
  EXPECT_EQ(count(), 1);
}

TEST(LocalStore, ALogLeftByACrashIsFoldedInAtOpen) {
  const fs::path path = freshPath("crashed.sqlite");
  const fs::path image = freshPath("crashed.sqlite", "store-test-crash-image");
  auto store = openStore(path);
  ASSERT_TRUE(store);
  store->inDatabase([&](PNXDatabase& db) {
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(insertLocation(db, "car", i));
  });
  // What the disk holds if the process dies now: the committed rows are only
  // in the log.
  ASSERT_GT(sizeOf(beside(path, "-wal")), 0u);
  fs::copy_file(path, image);
  fs::copy_file(beside(path, "-wal"), beside(image, "-wal"));
  store.reset();

  auto reopened = openStore(image);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(sizeOf(beside(image, "-wal")), 0u);  // folded into the file
  reopened->inDatabase([&](PNXDatabase& db) {
    EXPECT_EQ(db.executeQuery("pragma integrity_check")->rows.at(0).at(0).toText(), "ok");
    EXPECT_EQ(db.executeQuery("select count(*) from location")->rows.at(0).at(0).toInteger(), 20);
  });
}

std::int64_t countOf(PNXSqliteManager& store, const std::string& entity) {
  std::int64_t n = -1;
  store.inDatabase([&](PNXDatabase& db) {
    n = db.executeQuery("select count(*) from location where entity_name = ?", {Value(entity)})
            ->rows.at(0)
            .at(0)
            .toInteger();
  });
  return n;
}

std::string integrityOf(PNXSqliteManager& store) {
  std::string answer;
  store.inDatabase([&](PNXDatabase& db) {
    answer = db.executeQuery("pragma integrity_check")->rows.at(0).at(0).toText();
  });
  return answer;
}

// A snapshot of the home made with hard links gives the store and the log a
// crash left a second name each: the store is used as it is, with one line,
// folds the log in and goes on, and the snapshot's names see every change.
TEST(LocalStore, AStoreAndALogWithSecondNamesAreUsedAsTheyAre) {
  const fs::path path = freshPath("snapshotted.sqlite");
  const fs::path snapshot = freshPath("snapshotted.sqlite", "store-test-snapshot");
  auto store = openStore(path);
  ASSERT_TRUE(store);
  store->inDatabase([&](PNXDatabase& db) {
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(insertLocation(db, "car", i));
  });
  ASSERT_GT(sizeOf(beside(path, "-wal")), 0u);
  const fs::path crashed = freshPath("snapshotted.sqlite", "store-test-snapshot-crash");
  fs::copy_file(path, crashed);
  fs::copy_file(beside(path, "-wal"), beside(crashed, "-wal"));
  store.reset();
  for (const char* suffix : {"", "-wal"})
    fs::create_hard_link(beside(crashed, suffix), beside(snapshot, suffix));

  korva::log::CapturedLines lines;
  auto reopened = openStore(crashed);
  ASSERT_TRUE(reopened);
  reopened->inDatabase([&](PNXDatabase& db) {
    EXPECT_EQ(db.executeQuery("select count(*) from location")->rows.at(0).at(0).toInteger(), 20);
    ASSERT_TRUE(insertLocation(db, "car", 21));
  });
  for (const char* suffix : {"", "-wal"})
    EXPECT_EQ(fs::hard_link_count(beside(snapshot, suffix)), 2u) << suffix;
  reopened.reset();
  ASSERT_EQ(lines.lines().size(), 1u);
  EXPECT_NE(
      lines.lines()[0].find(crashed.string() + " has another name (a hard link); used as it is"),
      std::string::npos)
      << lines.lines()[0];
  auto seen = openStore(snapshot);
  ASSERT_TRUE(seen);
  EXPECT_EQ(countOf(*seen, "car"), 21);
}

// The store open in this process or in another when a second name appears
// (a snapshot of the home made with hard links), then opened once more here:
// the file is used as it is, so the first connection keeps it to itself and
// the second open is refused as without a second name; nothing committed is
// lost.
TEST(LocalStore, AStoreInUseWhenASecondNameAppearsLosesNothingCommitted) {
  constexpr int kTurns = 10;
  for (const bool inChild : {false, true}) {
    SCOPED_TRACE(inChild ? "in another process" : "in this process");
    const fs::path path = freshPath("in-use.sqlite");
    const fs::path snapshot = freshPath("in-use.sqlite", "store-test-in-use-snapshot");
    std::unique_ptr<PNXSqliteManager> first;
    const auto write = [&first](int i) {
      bool ok = false;
      first->inDatabase([&](PNXDatabase& db) { ok = insertLocation(db, "first", i); });
      return ok;
    };
    std::unique_ptr<korva_test::TurnsInChild> child;
    if (inChild) {
      child = std::make_unique<korva_test::TurnsInChild>(
          [&] {
            auto opened = PNXSqliteManager::open(path);
            if (opened.ok()) first = std::move(opened.value());
            return opened.ok();
          },
          write, [&] { first.reset(); });
      ASSERT_TRUE(child->opened());
    } else {
      first = openStore(path);
      ASSERT_TRUE(first);
    }
    const auto turn = [&](int i) { return child != nullptr ? child->Turn() : write(i); };
    int committed = 0;
    for (int i = 0; i < kTurns; ++i) committed += turn(i) ? 1 : 0;
    for (const char* suffix : {"", "-wal"}) {
      if (fs::exists(beside(path, suffix)))
        fs::create_hard_link(beside(path, suffix), beside(snapshot, suffix));
    }
    auto second = PNXSqliteManager::open(path);
    EXPECT_FALSE(second.ok()) << "the first connection keeps the file to itself";
    // At the byte past SQLite's pending byte and its reserved one: the
    // first connection's exclusive lock, not dropped by the second open.
    EXPECT_TRUE(korva_test::LockSeenFromAnotherProcess(path.string(), 0x40000002));
    int secondCommitted = 0;
    for (int i = kTurns; i < 2 * kTurns; ++i) {
      committed += turn(i) ? 1 : 0;
      if (second.ok()) {
        second.value()->inDatabase(
            [&](PNXDatabase& db) { secondCommitted += insertLocation(db, "second", i) ? 1 : 0; });
      }
    }
    if (second.ok()) second.value().reset();
    first.reset();
    if (child != nullptr) child->Finish();
    EXPECT_EQ(committed, 2 * kTurns);

    auto store = openStore(path);
    ASSERT_TRUE(store);
    EXPECT_EQ(countOf(*store, "first"), committed);
    EXPECT_EQ(countOf(*store, "second"), secondCommitted);
    EXPECT_EQ(integrityOf(*store), "ok");
  }
}

// Rounds of a child process writing rows one block at a time, killed at a
// moment of its work, with a second name made of every file of the store
// before each round (a snapshot of the home made with hard links): every row
// a child saw committed is in the store, which stays whole.
TEST(LocalStore, KillsOfAWriterWithASecondNameMadeBeforeEveryRoundLoseNothing) {
  const fs::path path = freshPath("killed.sqlite");
  std::mt19937 random(147);
  std::vector<std::pair<std::string, int>> committed;
  for (int round = 0; round < 8; ++round) {
    const fs::path snapshot =
        freshPath("killed.sqlite", "store-test-killed-" + std::to_string(round));
    for (const char* suffix : {"", "-wal"}) {
      if (fs::exists(beside(path, suffix)))
        fs::create_hard_link(beside(path, suffix), beside(snapshot, suffix));
    }
    const std::string entity = "round-" + std::to_string(round);
    std::unique_ptr<PNXSqliteManager> writer;
    korva_test::TurnsInChild child(
        [&] {
          auto opened = PNXSqliteManager::open(path);
          if (opened.ok()) writer = std::move(opened.value());
          return opened.ok();
        },
        [&](int i) {
          bool ok = false;
          writer->inDatabase([&](PNXDatabase& db) { ok = insertLocation(db, entity, i); });
          return ok;
        },
        [&] { writer.reset(); });
    ASSERT_TRUE(child.opened());
    const int turns = std::uniform_int_distribution<int>(2, 12)(random);
    for (int i = 0; i < turns; ++i) {
      if (child.Turn()) committed.emplace_back(entity, i);
    }
    child.KillDuringTurn(
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
  }
  auto store = openStore(path);
  ASSERT_TRUE(store);
  EXPECT_EQ(integrityOf(*store), "ok");
  store->inDatabase([&](PNXDatabase& db) {
    for (const auto& [entity, i] : committed) {
      EXPECT_EQ(db.executeQuery("select count(*) from location where entity_name = ? and "
                                "timestamp = ?",
                                {Value(entity), Value(std::int64_t{i})})
                    ->rows.at(0)
                    .at(0)
                    .toInteger(),
                1)
          << entity << " " << i;
    }
  });
  EXPECT_GE(committed.size(), 16u);
}

TEST(LocalStore, ACommitThatDoesNotWaitForTheDiskIsInTheLogWhenItReturns) {
  const fs::path path = freshPath("batched.sqlite");
  auto store = openStore(path);
  ASSERT_TRUE(store);
  // The log's writes are gathered per commit: a commit must still be in the
  // kernel's hands once it returns, or a process killed right after it loses
  // it. The image is taken inside the block, right after each commit.
  struct Round {
    int rows;          // rows per commit: a pack, and one far above 256 KiB of log
    int deletedAfter;  // rows of the commit deleted again in a commit of its own
  };
  std::int64_t expected = 0;
  int image = 0;
  for (const Round round : {Round{50, 0}, Round{50, 50}, Round{3000, 1000}, Round{1, 0}}) {
    const fs::path copy =
        freshPath("batched-" + std::to_string(image++) + ".sqlite", "store-test-batched-images");
    store->inDatabase(
        [&](PNXDatabase& db) {
          std::vector<std::int64_t> ids;
          ASSERT_TRUE(db.transaction([&] {
            for (int i = 0; i < round.rows; ++i) {
              ASSERT_TRUE(db.executeUpdate(
                  "insert into location values(?,?,?,?,?)",
                  {Value(), Value("car"), Value(korva::Data(200, 7)), Value(i), Value(i)}));
              ids.push_back(db.lastInsertRowId());
            }
          }));
          ids.resize(static_cast<std::size_t>(round.deletedAfter));
          if (!ids.empty()) {
            ASSERT_TRUE(db.transaction(
                [&] { db.executeUpdateForEach("delete from location where id = ?", {}, ids); }));
          }
          fs::copy_file(path, copy);
          fs::copy_file(beside(path, "-wal"), beside(copy, "-wal"));
        },
        PNXSqliteManager::Sync::Normal);
    expected += round.rows - round.deletedAfter;
    auto reopened = openStore(copy);
    ASSERT_TRUE(reopened);
    reopened->inDatabase([&](PNXDatabase& db) {
      EXPECT_EQ(db.executeQuery("pragma integrity_check")->rows.at(0).at(0).toText(), "ok");
      EXPECT_EQ(db.executeQuery("select count(*) from location")->rows.at(0).at(0).toInteger(),
                expected)
          << "after a commit of " << round.rows;
    });
  }
}

TEST(LocalStore, TheLogStaysSmallThroughALongDrain) {
  const fs::path path = freshPath("drain.sqlite");
  auto store = openStore(path);
  ASSERT_TRUE(store);
  // Gathered rows in, packs of 50 stamped and deleted, one commit each, as a
  // drain does them; a select between them, as the pack builder's. Without
  // checkpoints the log would pass 40 MiB here.
  std::uintmax_t largest = 0;
  for (int round = 0; round < 2000; ++round) {
    std::vector<korva::Value> ids;
    store->inDatabase(
        [&](PNXDatabase& db) {
          db.executeUpdate("begin");
          for (int i = 0; i < 50; ++i) {
            insertLocation(db, "car", round);
            ids.emplace_back(db.lastInsertRowId());
          }
          db.executeUpdate("commit");
        },
        PNXSqliteManager::Sync::Normal);
    store->inDatabase(
        [&](PNXDatabase& db) { ASSERT_TRUE(db.executeQuery("select * from location limit 50")); });
    const std::string in = PNXSqliteManager::placeholders(ids.size());
    store->inDatabase(
        [&](PNXDatabase& db) {
          std::vector<korva::Value> stamp{korva::Value(round)};
          stamp.insert(stamp.end(), ids.begin(), ids.end());
          ASSERT_TRUE(
              db.executeUpdate("update location set msgNo = ? where id in (" + in + ")", stamp));
          ASSERT_TRUE(db.executeUpdate(
              "delete from location where msgNo = ? and id in (" + in + ")", stamp));
        },
        PNXSqliteManager::Sync::Normal);
    largest = std::max(largest, sizeOf(beside(path, "-wal")));
  }
  EXPECT_LE(largest, 6u * 1024 * 1024);
  EXPECT_TRUE(store->checkpoint());
  EXPECT_EQ(sizeOf(beside(path, "-wal")), 0u);
  // Through all the checkpoints and restarts of the log, nothing was lost or
  // damaged: 2000 rounds left nothing behind.
  store->inDatabase([&](PNXDatabase& db) {
    EXPECT_EQ(db.executeQuery("pragma integrity_check")->rows.at(0).at(0).toText(), "ok");
    EXPECT_EQ(db.executeQuery("select count(*) from location")->rows.at(0).at(0).toInteger(), 0);
  });
}

}  // namespace
