// The trace SDK's local store: "trace.sqlite" in the Documents folder with
// the location upload queue, recent pushes, client-side fences and their
// alarms, reached only through serial blocks over one connection. A block
// runs on its caller's thread once the blocks that came before it have run
// (arrival order); no thread hand-off, so a statement costs what SQLite takes.
//
// Every value goes into SQL as a bound parameter, never as text pasted into
// the statement; the only text a caller may add to a statement is a list of
// "?" placeholders (placeholders()). A block given to inDatabase must not call
// inDatabase again: that call is refused instead of hanging. Nothing here
// deletes the file or drops a table.
//
// The file runs in write-ahead-log mode (docs/trace-service-core.md): its log
// ("trace.sqlite-wal") sits beside it, both readable by the owner only. The
// one connection holds the file exclusively while it is open (no other
// connection, in this process or another, can read it meanwhile), so the
// log's index stays in memory and no "-shm" file exists. A log left by a
// crash is folded back in at open, and the log is checkpointed as it grows,
// so it stays small during a long drain. Commits wait for the disk unless
// the block asks for Sync::Normal (see inDatabase).
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/base/value.h"

struct sqlite3;
struct sqlite3_stmt;
class PNXStatementCache;

// Rows of one query, columns in statement order. Integers, doubles, texts and
// blobs (data) come back as those value types, NULL as null.
class PNXResultSet {
 public:
  std::vector<std::string> columns;
  std::vector<std::vector<korva::Value>> rows;

  std::size_t size() const { return rows.size(); }
  bool empty() const { return rows.empty(); }
  // The named column of a row; null when there is no such column.
  const korva::Value& value(std::size_t row, std::string_view column) const;
};

// One row of a query as SQLite holds it, read in place without copying into
// values. Only valid inside the callback that receives it.
class PNXRow {
 public:
  explicit PNXRow(sqlite3_stmt* stmt) : stmt_(stmt) {}
  // The column as an integer (SQLite's conversion for other types).
  std::int64_t integer(int column) const;
  // Whether the column holds a blob.
  bool isData(int column) const;
  // The column's bytes (a blob's, or a text's without a terminator).
  std::span<const std::uint8_t> data(int column) const;

 private:
  sqlite3_stmt* stmt_;
};

// The open connection as a block sees it. Only valid inside the block.
class PNXDatabase {
 public:
  explicit PNXDatabase(sqlite3* db, PNXStatementCache* statements = nullptr)
      : db_(db), statements_(statements) {}

  // Runs a statement that returns no rows; false (and a log line) on failure.
  bool executeUpdate(std::string_view sql, const std::vector<korva::Value>& arguments = {});
  // Runs `sql` once for each of `ids`, bound as `fixed` followed by the id:
  // one prepared statement, bound and stepped per id. False (and a log line)
  // when any run failed; the others still run.
  bool executeUpdateForEach(std::string_view sql, const std::vector<korva::Value>& fixed,
                            const std::vector<std::int64_t>& ids);
  // Runs a query; nothing (and a log line) on failure.
  std::optional<PNXResultSet> executeQuery(std::string_view sql,
                                           const std::vector<korva::Value>& arguments = {});
  // Runs a query and hands each row to `row` as it is stepped, until `row`
  // answers false; false (and a log line) on failure. For hot paths that
  // read a few columns of many rows: nothing is copied that `row` does not.
  bool executeQueryRows(std::string_view sql, const std::vector<korva::Value>& arguments,
                        const std::function<bool(const PNXRow&)>& row);
  // The row id of the last insert on this connection.
  std::int64_t lastInsertRowId() const;
  // Rows changed by the last update.
  int changes() const;
  // The last error's text.
  std::string lastErrorMessage() const;

  // Runs `body` as one transaction: its statements share one commit. A
  // statement that fails inside does not stop the others (each one's own
  // effect is undone by SQLite as usual); what was not undone is committed.
  // False when nothing could be committed (begin or commit failed, or SQLite
  // rolled the whole transaction back, or `body` threw and its changes were
  // undone); the log says why. Not nested.
  bool transaction(const std::function<void()>& body);

 private:
  sqlite3* db_;
  PNXStatementCache* statements_;
};

class PNXSqliteManager {
 public:
  static constexpr std::string_view kFileName = "trace.sqlite";
  // The store's file mode; the log and shared index get the same.
  static constexpr unsigned kFileMode = 0600;

  // How a block's commits reach the disk. Full: a commit returns once it is
  // on the disk, so it survives a power cut. Normal: a commit survives the
  // process dying at any moment, but a power cut may take back the last
  // commits before the next checkpoint.
  enum class Sync { Full, Normal };

  // The process's store over Documents/trace.sqlite, or null when it cannot be
  // opened or its tables cannot be made. Made once; a failure is not retried.
  static PNXSqliteManager* defaultManager();

  // A store over `path` (the file is created when missing). Used by
  // defaultManager and by tools that inspect a copy of the file.
  static korva::Result<std::unique_ptr<PNXSqliteManager>> open(const std::filesystem::path& path);

  ~PNXSqliteManager();
  PNXSqliteManager(const PNXSqliteManager&) = delete;
  PNXSqliteManager& operator=(const PNXSqliteManager&) = delete;

  // Runs `block` on this thread after the blocks that came before it, one at
  // a time, and returns when it has run; its commits follow `sync`. False,
  // without running it, when called from inside another block of this store.
  // Any thread.
  bool inDatabase(const std::function<void(PNXDatabase&)>& block, Sync sync = Sync::Full);

  // Copies the write-ahead log into the file and empties it, so the file
  // alone holds every committed row; false (and a log line) when it could
  // not. Any thread, not from inside a block.
  bool checkpoint();

  const std::filesystem::path& path() const { return path_; }

  // "?,?,?" for `count` parameters (count >= 1).
  static std::string placeholders(std::size_t count);

  // The schema, in the order it is created.
  static const std::vector<std::string_view>& createStatements();

 private:
  PNXSqliteManager(sqlite3* db, std::filesystem::path path);

  sqlite3* db_;
  std::filesystem::path path_;
  // Turns in arrival order: a caller takes the next ticket and waits until
  // it is served. Guarded by mutex_.
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t nextTicket_ = 0;
  std::uint64_t serving_ = 0;
  // Touched only by the block whose turn it is.
  Sync sync_ = Sync::Full;
  std::unique_ptr<PNXStatementCache> statements_;
};
