// The engine's thin layer over SQLite: one connection (CVDatabase), one
// compiled statement (CVStatement) and a row cursor (CVResultSet), with all SQL
// and text values as UTF-16 CVString. Results are SQLite's own codes (0 ok,
// 100 row, 101 done) plus 1001 (no connection) and 1002 (nothing compiled);
// truth answers are 1/0. Nothing throws or logs. Names that cannot be bound
// (tables, indexes) must be checked with IsSafeIdentifier before they are
// pasted into SQL text; values are always bound.
#pragma once

#include "engine/base/CVString.h"

struct sqlite3;
struct sqlite3_stmt;

namespace _korva_vi {

class CVStatement;
class CVResultSet;

// Results the wrapper adds to SQLite's codes.
constexpr int VSQL_NO_CONNECTION = 1001;
constexpr int VSQL_NOT_COMPILED = 1002;

// 1 when `name` is 1 to 64 ASCII letters, digits or "_" and does not start
// with a digit: a name that can stand unquoted in SQL text.
int IsSafeIdentifier(const CVString& name);

class CVDatabase {
 public:
  CVDatabase() = default;
  virtual ~CVDatabase();
  CVDatabase(const CVDatabase&) = delete;
  CVDatabase& operator=(const CVDatabase&) = delete;

  // 0 without opening when a connection is held already; else SQLite's code of
  // opening or creating the file (no connection is kept on failure). The
  // path of the folder is followed; a link at the file's own name is
  // refused (SQLITE_CANTOPEN, with a printed line), never followed. A store
  // whose file has another name (a hard link) is used as it is, one line
  // logged; a journal or log planted beside it with another name is not
  // written through where SQLite makes it afresh (platform/base/single_name.h).
  int Open(const CVString& path);
  // VSQL_NO_CONNECTION when closed; else the close code. The handle is cleared.
  int Close();
  int IsTableExists(const CVString& table);
  int IsColExists(const CVString& table, const CVString& column);
  int TransactionBegin();
  int TransactionCommit();
  int TransactionRollback();
  int IsThreadSafe();
  // An empty SQL text compiles nothing and answers 0.
  int CompileStatement(const CVString& sql, CVStatement& statement);

 private:
  friend class CVStatement;
  int Exec(const char* sql);

  sqlite3* m_pDb = nullptr;
};

class CVStatement {
 public:
  CVStatement() = default;
  virtual ~CVStatement();
  CVStatement(const CVStatement&) = delete;
  CVStatement& operator=(const CVStatement&) = delete;

  // Compiles the first statement of `sql`; a statement compiled earlier is
  // finalized first.
  int CompileSQL(CVDatabase& db, const CVString& sql);
  int BindNull(int position);
  // An empty string binds NULL.
  int Bind(int position, const CVString& text);
  int Bind(int position, int value);
  int Bind(int position, double value);
  // A null pointer binds NULL.
  int Bind(int position, const void* data, int bytes);
  // 1 when the statement ran to its end (then it is reset, bindings kept).
  int ExecUpdate();
  // 0 with `rows` attached when a row is ready (the statement is rewound);
  // otherwise the step's code (101: no row) and `rows` stays detached.
  int ExecQuery(CVResultSet& rows);
  // VSQL_NOT_COMPILED when nothing is compiled; else the finalize code.
  int Close();

 private:
  friend class CVResultSet;
  void Detach();

  sqlite3_stmt* m_pStmt = nullptr;
  CVResultSet* m_pRows = nullptr;  // the result set reading this statement
};

class CVResultSet {
 public:
  CVResultSet() = default;
  virtual ~CVResultSet();
  CVResultSet(const CVResultSet&) = delete;
  CVResultSet& operator=(const CVResultSet&) = delete;

  // 1 when a row is ready; 0 when detached, on error, or at the end (then the
  // statement is rewound so the next call starts at the first row again).
  int Next();
  int GetIntValue(int column);
  double GetDoubleValue(int column);
  // NULL gives an empty string; a detached set leaves `out` as it was.
  void GetStringValue(int column, CVString& out);
  // With a null `dest` or a value longer than `length`: stores the value's size
  // in `length` and returns it. Otherwise copies the value, stores its size and
  // returns 1. 0 when detached.
  int GetBlobValue(int column, void* dest, int& length);
  int GetColumnCount();
  // Counts every row from the first, then rewinds.
  int GetRowCount();
  void Close();

 private:
  friend class CVStatement;
  CVStatement* m_pStatement = nullptr;
};

}  // namespace _korva_vi
