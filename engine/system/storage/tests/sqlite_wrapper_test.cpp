#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/system/storage/CVDatabase.h"
#include "storage_fixture.h"

using namespace _korva_vi;
using storage_test::Narrow;
using storage_test::Wide;

namespace {

class SqliteWrapper : public storage_test::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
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

// A hard link at the database's name, or at its journal's, to a file
// outside the data folder: the store is not opened, so nothing is written
// through it, and the refusal is printed.
TEST_F(SqliteWrapper, ADatabaseWithASecondNameIsNeverOpened) {
  namespace fs = std::filesystem;
  fs::create_directories(dir_ / "outside");
  fs::create_directories(dir_ / "cache");
  std::ofstream(dir_ / "outside/precious", std::ios::binary) << "PRECIOUS";
  for (const char* name : {"cache/linked.db", "cache/journaled.db-journal"}) {
    SCOPED_TRACE(name);
    fs::create_hard_link(dir_ / "outside/precious", dir_ / name);
    const std::string db = std::string(name).substr(0, std::string(name).find(".db") + 3);
    CVDatabase store;
    testing::internal::CaptureStdout();
    EXPECT_EQ(store.Open(PathOf(db)), 14);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "storage: " + (dir_ / db).string() + " has another name (a hard link); not opened\n");
    CVStatement never;
    EXPECT_NE(store.CompileStatement("create table x (a)", never), 0);
    std::ifstream in(dir_ / "outside/precious", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "PRECIOUS");
  }
}

}  // namespace
