/*
 * Runs SQL through SQLite's C interface: a connection compiles text into a statement, values are
 * bound to it, and it is then run as an update or a query. A query links the statement and a
 * result set by a pointer on each side, and both step the same SQLite statement, so there is one
 * shared cursor. Whichever side closes first clears the link, after which the other reads as
 * detached. The expected order is open, compile, bind, execute, then Next before the column
 * getters.
 */
#include "engine/system/storage/CVDatabase.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/base/CVCMMap.h"
#include "engine/system/CVLog.h"
#include "platform/base/single_name.h"

namespace _korva_vi {

namespace {
// The prepare and bind calls pass -1 as the length, so SQLite reads these units up to the first
// zero unit and ignores whatever follows it.
const void* Units(const CVString& s) { return static_cast<const unsigned short*>(s); }
}  // namespace

int IsSafeIdentifier(const CVString& name) {
  const int n = name.GetLength();
  if (n < 1 || n > 64) return 0;
  for (int i = 0; i < n; ++i) {
    const unsigned short c = name.GetAt(i);
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    // A digit is refused only at index 0: "t1" passes, "1t" does not. Letters outside ASCII fail
    // both tests.
    if (!letter && !(digit && i > 0)) return 0;
  }
  return 1;
}

// ---------------------------------------------------------------- CVDatabase

CVDatabase::~CVDatabase() { Close(); }

int CVDatabase::Open(const CVString& path) {
  // The new path is not compared with the open one, so switching to another file needs Close
  // first.
  if (m_pDb != nullptr) return 0;
  if (path.IsEmpty()) return SQLITE_CANTOPEN;
  // The folder's path is followed as configured (a link above the data
  // folder is fine) and resolved first; SQLite then refuses a link in what
  // is left, the database's own name (and its journal's).
  const std::string utf8 = CVCMMap::ToUtf8(path);
  // "/data/kv/a.db" splits into "/data/kv" and "a.db", a bare "a.db" takes the folder ".", and
  // "/a.db" keeps "/" as its folder. A path ending in "/" leaves an empty leaf and is refused
  // below.
  const std::size_t slash = utf8.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : utf8.substr(0, slash == 0 ? 1 : slash);
  const std::string leaf = slash == std::string::npos ? utf8 : utf8.substr(slash + 1);
  char resolved[PATH_MAX];
  if (leaf.empty() || ::realpath(folder.c_str(), resolved) == nullptr) return SQLITE_CANTOPEN;
  // Only the root resolves to a single character, so testing resolved[1] avoids building "//a.db".
  const std::string inFolder = std::string(resolved) + (resolved[1] != 0 ? "/" : "") + leaf;
  // Every file SQLite opens for the store (the database, its journal, its
  // log, its shared index, whenever it opens them) goes through the layer
  // that never follows a link and never splits a store with a second name
  // (platform/base/single_name.h).
  const char* layer = korva::files::sqliteVfs();
  if (layer == nullptr) return SQLITE_CANTOPEN;
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(inFolder.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, layer);
  if (rc != SQLITE_OK) {
    // SQLite may hand back a handle even when opening fails, so it is closed here. The lstat only
    // decides whether the log line is printed; it looks at the name itself and does not follow it.
    struct stat st {};
    if (::lstat(inFolder.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      CVLog::Log(CVString("storage: ") + path + " is a link; not opened");
    sqlite3_close_v2(db);
    return rc;
  }
  m_pDb = db;
  return rc;
}

int CVDatabase::Close() {
  if (m_pDb == nullptr) return VSQL_NO_CONNECTION;
  // The v2 form never leaves the handle half-closed when statements remain.
  const int rc = sqlite3_close_v2(m_pDb);
  m_pDb = nullptr;
  return rc;
}

int CVDatabase::IsTableExists(const CVString& table) {
  if (m_pDb == nullptr || table.IsEmpty()) return 0;
  CVStatement statement;
  if (CompileStatement("select [sql] from sqlite_master where [type] = 'table' and name = ?",
                       statement) != 0) {
    return 0;
  }
  statement.Bind(1, table);
  CVResultSet rows;
  if (statement.ExecQuery(rows) != 0) return 0;
  return rows.GetRowCount() > 0 ? 1 : 0;
}

int CVDatabase::IsColExists(const CVString& table, const CVString& column) {
  if (m_pDb == nullptr || table.IsEmpty()) return 0;
  CVStatement statement;
  if (CompileStatement("select name from pragma_table_info(?)", statement) != 0) return 0;
  statement.Bind(1, table);
  CVResultSet rows;
  if (statement.ExecQuery(rows) != 0) return 0;
  // Counting rewinds the statement, so the loop below still starts at the first column.
  if (rows.GetRowCount() < 1) return 0;
  while (rows.Next()) {
    CVString name;
    rows.GetStringValue(0, name);
    if (name.Compare(column) == 0 && name.GetLength() == column.GetLength()) {
      rows.Close();
      return 1;
    }
  }
  return 0;
}

int CVDatabase::Exec(const char* sql) {
  if (m_pDb == nullptr) return SQLITE_MISUSE;
  return sqlite3_exec(m_pDb, sql, nullptr, nullptr, nullptr);
}

// SQLite does not nest transactions: a second begin before commit or rollback returns an error
// code.
int CVDatabase::TransactionBegin() { return Exec("begin transaction"); }
int CVDatabase::TransactionCommit() { return Exec("commit transaction"); }
int CVDatabase::TransactionRollback() { return Exec("rollback transaction"); }
int CVDatabase::IsThreadSafe() { return sqlite3_threadsafe() != 0 ? 1 : 0; }

int CVDatabase::CompileStatement(const CVString& sql, CVStatement& statement) {
  // Answering 0 here leaves the statement as it was, including one compiled earlier, so 0 alone
  // does not prove that this text was compiled.
  if (sql.IsEmpty()) return 0;
  return statement.CompileSQL(*this, sql);
}

// ---------------------------------------------------------------- CVStatement

CVStatement::~CVStatement() { Close(); }

void CVStatement::Detach() {
  if (m_pRows != nullptr) {
    m_pRows->m_pStatement = nullptr;
    m_pRows = nullptr;
  }
}

int CVStatement::CompileSQL(CVDatabase& db, const CVString& sql) {
  Close();
  if (db.m_pDb == nullptr) return SQLITE_MISUSE;
  if (sql.IsEmpty()) return SQLITE_MISUSE;
  sqlite3_stmt* stmt = nullptr;
  // The tail pointer is null, so SQL after the first statement is silently dropped.
  const int rc = sqlite3_prepare16_v2(db.m_pDb, Units(sql), -1, &stmt, nullptr);
  m_pStmt = rc == SQLITE_OK ? stmt : nullptr;
  if (rc != SQLITE_OK) sqlite3_finalize(stmt);
  // A text of only comments or blanks compiles to no statement at all.
  return rc == SQLITE_OK && stmt == nullptr ? SQLITE_MISUSE : rc;
}

int CVStatement::BindNull(int position) { return sqlite3_bind_null(m_pStmt, position); }

int CVStatement::Bind(int position, const CVString& text) {
  if (text.IsEmpty()) return sqlite3_bind_null(m_pStmt, position);
  // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's string may be gone before the
  // statement runs. Positions count from 1.
  return sqlite3_bind_text16(m_pStmt, position, Units(text), -1, SQLITE_TRANSIENT);
}

int CVStatement::Bind(int position, int value) {
  return sqlite3_bind_int(m_pStmt, position, value);
}

int CVStatement::Bind(int position, double value) {
  return sqlite3_bind_double(m_pStmt, position, value);
}

int CVStatement::Bind(int position, const void* data, int bytes) {
  if (data == nullptr) return sqlite3_bind_null(m_pStmt, position);
  // A negative size is stored as a zero-length blob, which is distinct from the NULL bound for a
  // null pointer.
  return sqlite3_bind_blob(m_pStmt, position, data, bytes < 0 ? 0 : bytes, SQLITE_TRANSIENT);
}

int CVStatement::ExecUpdate() {
  if (m_pStmt == nullptr) return 0;
  // A statement that yields a row stops at SQLITE_ROW and so answers 0; this call suits SQL that
  // returns no rows.
  if (sqlite3_step(m_pStmt) != SQLITE_DONE) return 0;
  sqlite3_reset(m_pStmt);
  return 1;
}

int CVStatement::ExecQuery(CVResultSet& rows) {
  rows.Close();
  if (m_pStmt == nullptr) return SQLITE_MISUSE;
  const int rc = sqlite3_step(m_pStmt);
  if (rc != SQLITE_ROW) return rc;
  // The first step only tests for a row, and the reset undoes it. With two rows, Next then answers
  // 1, 1 and 0; without the reset the first row would be skipped.
  const int reset = sqlite3_reset(m_pStmt);
  Detach();
  rows.m_pStatement = this;
  m_pRows = &rows;
  return reset;
}

int CVStatement::Close() {
  if (m_pStmt == nullptr) return VSQL_NOT_COMPILED;
  // The result set must be unlinked before the finalize, or its next call would use a freed
  // statement.
  Detach();
  const int rc = sqlite3_finalize(m_pStmt);
  m_pStmt = nullptr;
  return rc;
}

// ---------------------------------------------------------------- CVResultSet

CVResultSet::~CVResultSet() { Close(); }

void CVResultSet::Close() {
  if (m_pStatement == nullptr) return;
  // The reset ends the read, which an unfinished query would otherwise hold open, and leaves the
  // statement ready to run again with its bindings kept.
  sqlite3_reset(m_pStatement->m_pStmt);
  m_pStatement->m_pRows = nullptr;
  m_pStatement = nullptr;
}

int CVResultSet::Next() {
  if (m_pStatement == nullptr) return 0;
  const int rc = sqlite3_step(m_pStatement->m_pStmt);
  if (rc == SQLITE_ROW) return 1;
  if (rc == SQLITE_DONE) sqlite3_reset(m_pStatement->m_pStmt);
  return 0;
}

// Columns count from 0, unlike bind positions. SQLite converts other types, and NULL reads as 0.
int CVResultSet::GetIntValue(int column) {
  return m_pStatement == nullptr ? 0 : sqlite3_column_int(m_pStatement->m_pStmt, column);
}

double CVResultSet::GetDoubleValue(int column) {
  return m_pStatement == nullptr ? 0.0 : sqlite3_column_double(m_pStatement->m_pStmt, column);
}

void CVResultSet::GetStringValue(int column, CVString& out) {
  if (m_pStatement == nullptr) return;
  // The text belongs to SQLite and stays valid only until the statement is stepped, reset or
  // finalized.
  const void* text = sqlite3_column_text16(m_pStatement->m_pStmt, column);
  if (text == nullptr) {
    out.Empty();
    return;
  }
  out = static_cast<const unsigned short*>(text);
}

int CVResultSet::GetBlobValue(int column, void* dest, int& length) {
  if (m_pStatement == nullptr) return 0;
  const void* blob = sqlite3_column_blob(m_pStatement->m_pStmt, column);
  // The size is asked after the blob, since fetching the blob may convert the value and change its
  // length.
  const int size = sqlite3_column_bytes(m_pStatement->m_pStmt, column);
  if (dest == nullptr || size > length) {
    length = size;
    return size;
  }
  // SQLite returns a null pointer for a zero-length blob, so the copy is skipped.
  if (size > 0) std::memcpy(dest, blob, static_cast<std::size_t>(size));
  length = size;
  return 1;
}

int CVResultSet::GetColumnCount() {
  return m_pStatement == nullptr ? 0 : sqlite3_column_count(m_pStatement->m_pStmt);
}

// Runs the whole query again and loses the current row. With the cursor on row 2 of 3 it answers
// 3, and Next must be called before a column is read.
int CVResultSet::GetRowCount() {
  if (m_pStatement == nullptr) return 0;
  sqlite3_stmt* stmt = m_pStatement->m_pStmt;
  sqlite3_reset(stmt);
  int count = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) ++count;
  sqlite3_reset(stmt);
  return count;
}

}  // namespace _korva_vi
