// The trace SDK's local store: "trace.sqlite" in the Documents folder with
// the location upload queue, recent pushes, client-side fences and their
// alarms, reached only through one serial queue over one connection.
//
// Every value goes into SQL as a bound parameter, never as text pasted into
// the statement; the only text a caller may add to a statement is a list of
// "?" placeholders (placeholders()). A block given to inDatabase must not call
// inDatabase again: that call is refused instead of hanging. Nothing here
// deletes the file or drops a table.
#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/dispatch.h"
#include "platform/base/result.h"
#include "platform/base/value.h"

struct sqlite3;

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

// The open connection as a block sees it. Only valid inside the block.
class PNXDatabase {
 public:
  explicit PNXDatabase(sqlite3* db) : db_(db) {}

  // Runs a statement that returns no rows; false (and a log line) on failure.
  bool executeUpdate(std::string_view sql, const std::vector<korva::Value>& arguments = {});
  // Runs a query; nothing (and a log line) on failure.
  std::optional<PNXResultSet> executeQuery(std::string_view sql, const std::vector<korva::Value>& arguments = {});
  // The row id of the last insert on this connection.
  std::int64_t lastInsertRowId() const;
  // Rows changed by the last update.
  int changes() const;
  // The last error's text.
  std::string lastErrorMessage() const;

 private:
  sqlite3* db_;
};

class PNXSqliteManager {
 public:
  static constexpr std::string_view kFileName = "trace.sqlite";

  // The process's store over Documents/trace.sqlite, or null when it cannot be
  // opened or its tables cannot be made. Made once; a failure is not retried.
  static PNXSqliteManager* defaultManager();

  // A store over `path` (the file is created when missing). Used by
  // defaultManager and by tools that inspect a copy of the file.
  static korva::Result<std::unique_ptr<PNXSqliteManager>> open(const std::filesystem::path& path);

  ~PNXSqliteManager();
  PNXSqliteManager(const PNXSqliteManager&) = delete;
  PNXSqliteManager& operator=(const PNXSqliteManager&) = delete;

  // Runs `block` on the store's serial queue and returns when it has run.
  // False, without running it, when called from inside another block.
  bool inDatabase(const std::function<void(PNXDatabase&)>& block);

  const std::shared_ptr<korva::DispatchQueue>& queue() const { return queue_; }
  const std::filesystem::path& path() const { return path_; }

  // "?,?,?" for `count` parameters (count >= 1).
  static std::string placeholders(std::size_t count);

  // The schema, in the order it is created.
  static const std::vector<std::string_view>& createStatements();

 private:
  PNXSqliteManager(sqlite3* db, std::filesystem::path path);

  sqlite3* db_;
  std::filesystem::path path_;
  std::shared_ptr<korva::DispatchQueue> queue_;
};
