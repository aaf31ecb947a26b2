#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/system/storage/CVDatabase.h"
#include "platform/base/log.h"
#include "platform/base/tests/turns_in_child.h"
#include "storage_fixture.h"

using namespace _korva_vi;
using storage_test::Narrow;
using storage_test::Wide;

namespace {

class SqliteWrapper : public storage_test::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    OpenWithTable();
  }
  // Opens t.db and makes its table.
  void OpenWithTable() {
    ASSERT_EQ(db_.Open(PathOf("t.db")), 0);
    CVStatement create;
    ASSERT_EQ(db_.CompileStatement("create table t (id integer primary key, key text, value blob)",
                                   create),
              0);
    ASSERT_EQ(create.ExecUpdate(), 1);
  }
  void Insert(const char* key, const void* blob, int n) {
    CVStatement insert;
    ASSERT_EQ(db_.CompileStatement("insert into t (key, value) values (?, ?)", insert), 0);
    EXPECT_EQ(insert.Bind(1, CVString(key)), 0);
    EXPECT_EQ(insert.Bind(2, blob, n), 0);
    ASSERT_EQ(insert.ExecUpdate(), 1);
  }
  CVDatabase db_;
};

TEST_F(SqliteWrapper, OpenAndCloseAnswerTheirOwnCodesWhenThereIsNothingToDo) {
  EXPECT_EQ(db_.Open(PathOf("other.db")), 0);  // keeps the first database
  EXPECT_TRUE(db_.IsTableExists("t"));
  EXPECT_EQ(db_.Close(), 0);
  EXPECT_EQ(db_.Close(), VSQL_NO_CONNECTION);
  CVStatement never;
  EXPECT_EQ(never.Close(), VSQL_NOT_COMPILED);
  EXPECT_EQ(db_.Open(Wide((dir_ / "missing" / "x.db").string())), 14);  // cannot open
  EXPECT_EQ(db_.Close(), VSQL_NO_CONNECTION);
}

TEST_F(SqliteWrapper, AnEmptyTextCompilesNothingAndABadOneReportsSqlitesError) {
  CVStatement statement;
  EXPECT_EQ(db_.CompileStatement(CVString(), statement), 0);
  EXPECT_EQ(statement.ExecUpdate(), 0);
  EXPECT_EQ(db_.CompileStatement("selec nothing", statement), 1);  // SQLITE_ERROR
  CVResultSet rows;
  EXPECT_EQ(statement.ExecQuery(rows), 21);  // misuse: nothing compiled
  EXPECT_EQ(rows.Next(), 0);
  EXPECT_EQ(rows.GetIntValue(0), 0);
  CVString kept("kept");
  rows.GetStringValue(0, kept);
  EXPECT_EQ(Narrow(kept), "kept");
}

TEST_F(SqliteWrapper, AQueryWithoutRowsAnswersDoneAndStaysDetached) {
  CVStatement query;
  ASSERT_EQ(db_.CompileStatement("select key from t", query), 0);
  CVResultSet rows;
  EXPECT_EQ(query.ExecQuery(rows), 101);
  EXPECT_EQ(rows.GetRowCount(), 0);
  EXPECT_EQ(rows.Next(), 0);
  EXPECT_EQ(rows.GetColumnCount(), 0);
}

TEST_F(SqliteWrapper, RowsRestartAtTheFirstAfterCountingAndAfterTheEnd) {
  Insert("a", "1", 1);
  Insert("b", "2", 1);
  Insert("c", "3", 1);
  CVStatement query;
  ASSERT_EQ(db_.CompileStatement("select key, id, id * 0.5 from t order by id", query), 0);
  CVResultSet rows;
  ASSERT_EQ(query.ExecQuery(rows), 0);
  EXPECT_EQ(rows.GetColumnCount(), 3);
  EXPECT_EQ(rows.GetRowCount(), 3);
  std::string keys;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(rows.Next(), 1);
    CVString key;
    rows.GetStringValue(0, key);
    keys += Narrow(key);
    EXPECT_EQ(rows.GetIntValue(1), i + 1);
    EXPECT_DOUBLE_EQ(rows.GetDoubleValue(2), (i + 1) * 0.5);
  }
  EXPECT_EQ(keys, "abc");
  EXPECT_EQ(rows.Next(), 0);
  EXPECT_EQ(rows.Next(), 1);  // restarted
  CVString first;
  rows.GetStringValue(0, first);
  EXPECT_EQ(Narrow(first), "a");
}

TEST_F(SqliteWrapper, BlobsAreReportedBeforeTheyAreCopied) {
  const unsigned char value[5] = {1, 0, 2, 0, 3};
  Insert("k", value, 5);
  CVStatement query;
  ASSERT_EQ(db_.CompileStatement("select value from t where key = ?", query), 0);
  query.Bind(1, CVString("k"));
  CVResultSet rows;
  ASSERT_EQ(query.ExecQuery(rows), 0);
  ASSERT_EQ(rows.Next(), 1);
  int length = 0;
  EXPECT_EQ(rows.GetBlobValue(0, nullptr, length), 5);
  EXPECT_EQ(length, 5);
  unsigned char small[4] = {9, 9, 9, 9};
  length = 4;
  EXPECT_EQ(rows.GetBlobValue(0, small, length), 5);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(small[0], 9);  // nothing copied
  unsigned char big[8] = {};
  length = 8;
  EXPECT_NE(rows.GetBlobValue(0, big, length), 0);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(0, std::memcmp(big, value, 5));
}

TEST_F(SqliteWrapper, NullsAndEmptyTextsBindAsNull) {
  Insert("", nullptr, 0);
  CVStatement query;
  ASSERT_EQ(
      db_.CompileStatement("select count(*) from t where key is null and value is null", query), 0);
  CVResultSet rows;
  ASSERT_EQ(query.ExecQuery(rows), 0);
  ASSERT_EQ(rows.Next(), 1);
  EXPECT_EQ(rows.GetIntValue(0), 1);
}

TEST_F(SqliteWrapper, FindsTablesAndColumnsByExactNameWithoutPastingThemIntoSql) {
  EXPECT_EQ(db_.IsTableExists("t"), 1);
  EXPECT_EQ(db_.IsTableExists("u"), 0);
  EXPECT_EQ(db_.IsColExists("t", "key"), 1);
  EXPECT_EQ(db_.IsColExists("t", "KEY"), 0);
  EXPECT_EQ(db_.IsColExists("u", "key"), 0);
  EXPECT_EQ(db_.IsTableExists("t' or '1'='1"), 0);
  EXPECT_EQ(db_.IsColExists("t') --", "key"), 0);
  EXPECT_EQ(db_.IsTableExists("t"), 1);  // the table is still there
}

TEST_F(SqliteWrapper, TransactionsCommitAndRollBack) {
  ASSERT_EQ(db_.TransactionBegin(), 0);
  Insert("gone", "x", 1);
  ASSERT_EQ(db_.TransactionRollback(), 0);
  ASSERT_EQ(db_.TransactionBegin(), 0);
  Insert("kept", "x", 1);
  ASSERT_EQ(db_.TransactionCommit(), 0);
  EXPECT_NE(db_.TransactionCommit(), 0);  // no transaction open
  CVStatement query;
  ASSERT_EQ(db_.CompileStatement("select key from t", query), 0);
  CVResultSet rows;
  ASSERT_EQ(query.ExecQuery(rows), 0);
  EXPECT_EQ(rows.GetRowCount(), 1);
  EXPECT_EQ(db_.IsThreadSafe(), 1);
}

TEST_F(SqliteWrapper, AResultSetLetsGoWhenItsStatementIsClosed) {
  Insert("a", "1", 1);
  CVResultSet rows;
  {
    CVStatement query;
    ASSERT_EQ(db_.CompileStatement("select key from t", query), 0);
    ASSERT_EQ(query.ExecQuery(rows), 0);
  }
  EXPECT_EQ(rows.Next(), 0);
  EXPECT_EQ(rows.GetRowCount(), 0);
}

TEST(SafeIdentifier, AcceptsOnlyPlainSqlNames) {
  struct Case {
    const char* name;
    int safe;
  } cases[] = {{"tiles", 1}, {"_t2", 1}, {"T_idx_key", 1}, {"", 0},     {"2t", 0},
               {"a b", 0},   {"a'b", 0}, {"a;--", 0},      {"a\"b", 0}, {"a-b", 0}};
  for (const auto& c : cases) EXPECT_EQ(IsSafeIdentifier(c.name), c.safe) << c.name;
  EXPECT_EQ(IsSafeIdentifier(CVString(std::string(65, 'a').c_str())), 0);
}

TEST_F(SqliteWrapper, ADatabaseIsNeverOpenedOrMadeThroughALinkAtItsName) {
  namespace fs = std::filesystem;
  fs::create_directories(dir_ / "outside");
  {
    CVDatabase elsewhere;
    ASSERT_EQ(elsewhere.Open(PathOf("outside/kept.db")), 0);
  }
  const std::uintmax_t keptSize = fs::file_size(dir_ / "outside/kept.db");
  fs::create_directories(dir_ / "cache");
  fs::create_symlink(dir_ / "outside/kept.db", dir_ / "cache/linked.db");
  fs::create_symlink(dir_ / "outside/made.db", dir_ / "cache/dangling.db");
  for (const char* name : {"cache/linked.db", "cache/dangling.db"}) {
    SCOPED_TRACE(name);
    CVDatabase db;
    testing::internal::CaptureStdout();
    EXPECT_EQ(db.Open(PathOf(name)), 14);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "storage: " + (dir_ / name).string() + " is a link; not opened\n");
    CVStatement never;
    EXPECT_NE(db.CompileStatement("create table x (a)", never), 0);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "outside/made.db")));
  EXPECT_EQ(fs::file_size(dir_ / "outside/kept.db"), keptSize);
  // A link above the database's folder is followed as configured.
  fs::create_directory_symlink(dir_ / "cache", dir_ / "through");
  CVDatabase through;
  EXPECT_EQ(through.Open(PathOf("through/fresh.db")), 0);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / "cache/fresh.db")));
}

std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int Rows(CVDatabase& db) {
  CVStatement count;
  if (db.CompileStatement("select count(*) from t", count) != 0) return -1;
  CVResultSet rows;
  if (count.ExecQuery(rows) != 0 || !rows.Next()) return -1;
  return rows.GetIntValue(0);
}

int Scalar(CVDatabase& db, const char* sql, CVString* text = nullptr) {
  CVStatement statement;
  if (db.CompileStatement(sql, statement) != 0) return -1;
  CVResultSet rows;
  if (statement.ExecQuery(rows) != 0 || !rows.Next()) return -1;
  if (text != nullptr) rows.GetStringValue(0, *text);
  return rows.GetIntValue(0);
}

bool InsertKey(CVDatabase& db, const std::string& key) {
  CVStatement insert;
  return db.CompileStatement("insert into t (key) values (?)", insert) == 0 &&
         insert.Bind(1, CVString(key.c_str())) == 0 && insert.ExecUpdate() == 1;
}

// A store whose file has a second name made elsewhere on the volume (a
// snapshot of the home made with hard links) is used as it is: one line says
// so and the other name sees every change. A journal with a second name
// beside a file of one name was planted: it is given a copy of its own when
// SQLite takes it up under the store's exclusive lock (a journal that looks
// hot), and the other name keeps its content.
TEST_F(SqliteWrapper, AStoreWithASecondNameIsUsedAsItIsAndAJournalPlantedBesideItIsNot) {
  namespace fs = std::filesystem;
  fs::create_directories(dir_ / "outside");
  fs::create_directories(dir_ / "cache");
  Insert("kept", "v", 1);
  ASSERT_EQ(db_.Close(), 0);
  fs::copy_file(dir_ / "t.db", dir_ / "outside/snapshot.db");
  std::ofstream(dir_ / "outside/precious", std::ios::binary) << "PRECIOUS";
  struct Case {
    const char* name;  // the second name, in the cache
    const char* other;
    const char* line;
    bool shared;  // the other name sees the store's change
  };
  for (const Case& c :
       {Case{"cache/linked.db", "outside/snapshot.db",
             " has another name (a hard link); used as it is, the other name sharing every change",
             true},
        Case{"cache/journaled.db-journal", "outside/precious",
             " had another name (a hard link); given a copy of its own", false}}) {
    SCOPED_TRACE(c.name);
    const std::string db = std::string(c.name).substr(0, std::string(c.name).find(".db") + 3);
    if (db != c.name) fs::copy_file(dir_ / "t.db", dir_ / db);
    fs::create_hard_link(dir_ / c.other, dir_ / c.name);
    const std::string before = FileBytes(dir_ / c.other);
    CVDatabase store;
    korva::log::CapturedLines lines;
    ASSERT_EQ(store.Open(PathOf(db)), 0);
    EXPECT_EQ(Rows(store), 1);
    EXPECT_TRUE(InsertKey(store, "new"));
    EXPECT_EQ(Rows(store), 2);
    EXPECT_EQ(store.Close(), 0);
    ASSERT_EQ(lines.lines().size(), 1u);
    EXPECT_NE(lines.lines()[0].find((dir_ / c.name).string() + c.line), std::string::npos)
        << lines.lines()[0];
    EXPECT_EQ(FileBytes(dir_ / c.other) == before, !c.shared);
    EXPECT_EQ(fs::hard_link_count(dir_ / c.other), c.shared ? 2u : 1u);
  }
  CVDatabase snapshot;
  ASSERT_EQ(snapshot.Open(PathOf("outside/snapshot.db")), 0);
  EXPECT_EQ(Rows(snapshot), 2);
}

// Another connection to a store, writing one row at each turn it is given:
// in this process, or in a child process.
class OtherConnection {
 public:
  OtherConnection(const CVString& path, bool inChild) {
    // Read once: in log mode the log and its index are open from then on.
    const auto open = [this, path] { return db_.Open(path) == 0 && Rows(db_) >= 0; };
    if (!inChild) {
      opened_ = open();
      return;
    }
    child_ = std::make_unique<korva_test::TurnsInChild>(
        open, [this](int i) { return InsertKey(db_, "other-" + std::to_string(i)); },
        [this] { db_.Close(); });
    opened_ = child_->opened();
  }

  bool opened() const { return opened_; }
  // True when the row was committed.
  bool Write(int i) {
    return child_ != nullptr ? child_->Turn() : InsertKey(db_, "other-" + std::to_string(i));
  }
  void Finish() {
    db_.Close();
    if (child_ != nullptr) child_->Finish();
  }

 private:
  CVDatabase db_;
  std::unique_ptr<korva_test::TurnsInChild> child_;
  bool opened_ = false;
};

// A second name appears on a store another connection has open, of this
// process or of another, which has written to it already: on the whole
// store (a snapshot of the home made with hard links), or on its log and
// shared index alone. A connection opened here then uses the store as it is
// and both write in turns: every committed row is in the one store, which
// stays whole, and nothing was copied from under the other connection.
TEST_F(SqliteWrapper, AStoreInUseWhenASecondNameAppearsStaysOneStore) {
  namespace fs = std::filesystem;
  const std::string wholeStore =
      " has another name (a hard link); used as it is, the other name sharing every change";
  const std::string inUse =
      " has another name (a hard link) and another connection may have it open; used as it is";
  struct Case {
    const char* mode;
    bool inChild;
    std::vector<const char*> linked;  // suffixes given a second name
    std::string line;                 // said of the first of them
  };
  const Case cases[] = {
      {"wal", true, {"", "-wal", "-shm"}, wholeStore},
      {"wal", false, {"", "-wal", "-shm"}, wholeStore},
      {"delete", true, {""}, wholeStore},
      {"delete", false, {""}, wholeStore},
      {"wal", true, {"-wal", "-shm"}, inUse},
      {"wal", false, {"-wal", "-shm"}, inUse},
  };
  constexpr int kTurns = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.inChild ? " in another process" : " in this process") +
                 (c.linked.size() == 2 ? ", log and index linked" : ""));
    db_.Close();
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "outside");
    OpenWithTable();
    ASSERT_FALSE(HasFatalFailure());
    CVString mode;
    ASSERT_EQ(Scalar(db_, (std::string("pragma journal_mode=") + c.mode).c_str(), &mode), 0);
    ASSERT_EQ(Narrow(mode), c.mode);
    ASSERT_EQ(db_.Close(), 0);

    OtherConnection other(PathOf("t.db"), c.inChild);
    ASSERT_TRUE(other.opened());
    int otherCommitted = 0;
    for (int i = 0; i < kTurns; ++i) otherCommitted += other.Write(i) ? 1 : 0;
    for (const char* tail : c.linked) {
      fs::create_hard_link(dir_ / ("t.db" + std::string(tail)),
                           dir_ / "outside" / ("snapshot.db" + std::string(tail)));
    }
    korva::log::CapturedLines lines;
    CVDatabase here;
    ASSERT_EQ(here.Open(PathOf("t.db")), 0);
    int committed = 0;
    for (int i = 0; i < kTurns; ++i) {
      committed += InsertKey(here, "here-" + std::to_string(i)) ? 1 : 0;
      otherCommitted += other.Write(kTurns + i) ? 1 : 0;
    }
    EXPECT_EQ(committed, kTurns);
    EXPECT_EQ(otherCommitted, 2 * kTurns);
    EXPECT_TRUE(lines.contains("t.db" + std::string(c.linked[0]) + c.line));
    EXPECT_FALSE(lines.contains("given a copy of its own"));
    for (const char* tail : c.linked) {
      EXPECT_EQ(fs::hard_link_count(dir_ / "outside" / ("snapshot.db" + std::string(tail))), 2u)
          << tail;
    }
    other.Finish();
    ASSERT_EQ(here.Close(), 0);

    ASSERT_EQ(db_.Open(PathOf("t.db")), 0);
    EXPECT_EQ(Scalar(db_, "select count(*) from t where key like 'here-%'"), committed);
    EXPECT_EQ(Scalar(db_, "select count(*) from t where key like 'other-%'"), otherCommitted);
    CVString check;
    Scalar(db_, "pragma integrity_check", &check);
    EXPECT_EQ(Narrow(check), "ok");
  }
}

// A journal's name planted as a link to another store's database, which a
// connection of this process holds locked: that file is never opened here
// (closing any descriptor of it would drop the lock), so the write that
// needs the journal is refused with a line, and the lock holds.
TEST_F(SqliteWrapper, AJournalPlantedAsALinkToAStoreLockedHereIsNeverOpened) {
  namespace fs = std::filesystem;
  CVDatabase other;
  ASSERT_EQ(other.Open(PathOf("other.db")), 0);
  ASSERT_EQ(other.TransactionBegin(), 0);
  ASSERT_TRUE(InsertKey(db_, "first"));
  CVStatement create;
  ASSERT_EQ(other.CompileStatement("create table o (a)", create), 0);
  ASSERT_EQ(create.ExecUpdate(), 1);  // the write lock of other.db is held from here on
  fs::create_hard_link(dir_ / "other.db", dir_ / "t.db-journal");
  korva::log::CapturedLines lines;
  EXPECT_FALSE(InsertKey(db_, "second"));
  EXPECT_TRUE(
      lines.contains("t.db-journal has another name (a hard link) and cannot be given a "
                     "copy of its own (" +
                     std::string(std::strerror(EBUSY)) + "); not opened"));
  // SQLite's write lock is a lock on the byte after its pending byte.
  EXPECT_TRUE(korva_test::LockSeenFromAnotherProcess((dir_ / "other.db").string(), 0x40000001))
      << "the lock of other.db is still held";
  EXPECT_EQ(other.TransactionRollback(), 0);
  fs::remove(dir_ / "t.db-journal");
  EXPECT_TRUE(InsertKey(db_, "third"));
}

// Rounds of a child process writing rows one transaction at a time, killed
// at a moment of its work, with a second name made of every file of the
// store before each round (a snapshot of the home made with hard links):
// every row a child saw committed is in the store, which stays whole.
TEST_F(SqliteWrapper, KillsOfAWriterWithASecondNameMadeBeforeEveryRoundLoseNothing) {
  namespace fs = std::filesystem;
  std::mt19937 random(147);
  for (const char* mode : {"wal", "delete"}) {
    SCOPED_TRACE(mode);
    db_.Close();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    OpenWithTable();
    ASSERT_FALSE(HasFatalFailure());
    CVString set;
    ASSERT_EQ(Scalar(db_, (std::string("pragma journal_mode=") + mode).c_str(), &set), 0);
    ASSERT_EQ(db_.Close(), 0);
    std::vector<std::string> committed;
    for (int round = 0; round < 8; ++round) {
      const fs::path snapshot = dir_ / ("snapshot-" + std::to_string(round));
      fs::create_directories(snapshot);
      for (const char* tail : {"", "-journal", "-wal", "-shm"}) {
        const fs::path file = dir_ / ("t.db" + std::string(tail));
        if (fs::exists(file)) fs::create_hard_link(file, snapshot / file.filename());
      }
      const auto key = [round](int i) {
        return "row-" + std::to_string(round) + "-" + std::to_string(i);
      };
      CVDatabase writer;
      korva_test::TurnsInChild child([&] { return writer.Open(PathOf("t.db")) == 0; },
                                     [&](int i) { return InsertKey(writer, key(i)); },
                                     [&] { writer.Close(); });
      ASSERT_TRUE(child.opened());
      const int turns = std::uniform_int_distribution<int>(2, 12)(random);
      for (int i = 0; i < turns; ++i) {
        if (child.Turn()) committed.push_back(key(i));
      }
      child.KillDuringTurn(
          std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
    }
    ASSERT_EQ(db_.Open(PathOf("t.db")), 0);
    CVString check;
    Scalar(db_, "pragma integrity_check", &check);
    EXPECT_EQ(Narrow(check), "ok");
    for (const std::string& k : committed) {
      CVStatement find;
      ASSERT_EQ(db_.CompileStatement("select count(*) from t where key = ?", find), 0);
      find.Bind(1, CVString(k.c_str()));
      CVResultSet rows;
      ASSERT_EQ(find.ExecQuery(rows), 0);
      ASSERT_TRUE(rows.Next());
      EXPECT_EQ(rows.GetIntValue(0), 1) << k;
    }
    EXPECT_GE(committed.size(), 16u);
  }
}

// SQLite makes and finds the journal and the log by name whenever it needs
// them, long after the store opened: a link to a file outside planted
// there later is detached as well, never written, and every write succeeds.
TEST_F(SqliteWrapper, LinksPlantedBesideAnOpenStoreAreNeverWrittenThrough) {
  namespace fs = std::filesystem;
  fs::create_directories(dir_ / "outside");
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, std::string>> planted;  // suffix, outside content
  };
  const Case cases[] = {
      {"an empty journal", {{"-journal", ""}}},
      {"a journal starting with a zero byte", {{"-journal", std::string("\0\0\0\0JOUR", 8)}}},
      {"a log", {{"-wal", "PRECIOUS"}}},
      {"a log and its shared index", {{"-wal", "LOG"}, {"-shm", std::string(40000, 'S')}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db_.Close();
    for (const char* tail : {"", "-journal", "-wal", "-shm"})
      fs::remove(dir_ / ("t.db" + std::string(tail)));
    OpenWithTable();
    ASSERT_FALSE(HasFatalFailure());
    Insert("first", "v", 1);
    for (const auto& [tail, content] : c.planted) {
      const fs::path outside = dir_ / "outside" / (std::string("file") + tail);
      std::ofstream(outside, std::ios::binary | std::ios::trunc) << content;
      fs::create_hard_link(outside, dir_ / ("t.db" + std::string(tail)));
    }
    korva::log::CapturedLines lines;
    const std::string blob(3000, 'b');
    for (int i = 0; i < 10; ++i) Insert("more", blob.data(), static_cast<int>(blob.size()));
    EXPECT_EQ(Rows(db_), 11);
    for (const auto& [tail, content] : c.planted) {
      SCOPED_TRACE(tail);
      const fs::path outside = dir_ / "outside" / (std::string("file") + tail);
      EXPECT_EQ(FileBytes(outside), content);
      EXPECT_EQ(fs::hard_link_count(outside), 1u);
      EXPECT_TRUE(lines.contains("t.db" + std::string(tail) + " had another name (a hard link)"));
    }
    EXPECT_EQ(lines.lines().size(), c.planted.size());
    // What was written is the store's: it is all there after a reopen.
    ASSERT_EQ(db_.Close(), 0);
    ASSERT_EQ(db_.Open(PathOf("t.db")), 0);
    EXPECT_EQ(Rows(db_), 11);
  }
}

}  // namespace
