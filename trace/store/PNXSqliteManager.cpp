#include "trace/store/PNXSqliteManager.h"

#include <sqlite3.h>

#include <mutex>

#include "platform/base/log.h"
#include "platform/base/paths.h"

namespace {

constexpr std::string_view kTag = "trace.store";

const korva::Value& nullValue() {
  static const korva::Value v;
  return v;
}

bool bindAll(sqlite3_stmt* stmt, const std::vector<korva::Value>& arguments) {
  int index = 1;
  for (const korva::Value& a : arguments) {
    int rc = SQLITE_OK;
    switch (a.type()) {
      case korva::Value::Type::Null: rc = sqlite3_bind_null(stmt, index); break;
      case korva::Value::Type::Bool: rc = sqlite3_bind_int64(stmt, index, *a.ifBool() ? 1 : 0); break;
      case korva::Value::Type::Integer: rc = sqlite3_bind_int64(stmt, index, *a.ifInteger()); break;
      // SQLite integers are signed 64-bit; above that a number is stored as
      // a real, as SQLite itself stores such an integer literal.
      case korva::Value::Type::Unsigned: rc = sqlite3_bind_double(stmt, index, a.toDouble()); break;
      case korva::Value::Type::Double: rc = sqlite3_bind_double(stmt, index, *a.ifDouble()); break;
      case korva::Value::Type::Text: {
        const std::string& s = *a.ifText();
        rc = sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
      case korva::Value::Type::Data: {
        const korva::Data& d = *a.ifData();
        // An empty blob is still a blob, not NULL ("not null" columns take it).
        rc = d.empty() ? sqlite3_bind_zeroblob(stmt, index, 0)
                       : sqlite3_bind_blob64(stmt, index, d.data(), d.size(), SQLITE_TRANSIENT);
        break;
      }
      case korva::Value::Type::Array:
      case korva::Value::Type::Dictionary: rc = SQLITE_MISMATCH; break;
    }
    if (rc != SQLITE_OK) return false;
    ++index;
  }
  return true;
}

korva::Value columnValue(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: return korva::Value(static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT: return korva::Value(sqlite3_column_double(stmt, i));
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      return korva::Value(std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, i));
      const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
      return korva::Value(korva::Data(p, p + n));
    }
    default: return korva::Value();
  }
}

// Prepares, binds and steps a statement, handing each row to `row`.
bool run(sqlite3* db, std::string_view sql, const std::vector<korva::Value>& arguments,
         const std::function<void(sqlite3_stmt*)>& row) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    korva::log::error(kTag, std::string("statement not accepted: ") + sqlite3_errmsg(db));
    return false;
  }
  bool ok = sqlite3_bind_parameter_count(stmt) == static_cast<int>(arguments.size()) && bindAll(stmt, arguments);
  if (!ok) {
    korva::log::error(kTag, "statement arguments do not match its placeholders");
  } else {
    for (;;) {
      const int rc = sqlite3_step(stmt);
      if (rc == SQLITE_ROW) {
        if (row) row(stmt);
        continue;
      }
      if (rc != SQLITE_DONE) {
        korva::log::error(kTag, std::string("statement failed: ") + sqlite3_errmsg(db));
        ok = false;
      }
      break;
    }
  }
  sqlite3_finalize(stmt);
  return ok;
}

}  // namespace

const korva::Value& PNXResultSet::value(std::size_t row, std::string_view column) const {
  if (row >= rows.size()) return nullValue();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] == column && i < rows[row].size()) return rows[row][i];
  }
  return nullValue();
}

bool PNXDatabase::executeUpdate(std::string_view sql, const std::vector<korva::Value>& arguments) {
  return run(db_, sql, arguments, nullptr);
}

std::optional<PNXResultSet> PNXDatabase::executeQuery(std::string_view sql, const std::vector<korva::Value>& arguments) {
  PNXResultSet set;
  const bool ok = run(db_, sql, arguments, [&set](sqlite3_stmt* stmt) {
    const int n = sqlite3_column_count(stmt);
    if (set.columns.empty()) {
      for (int i = 0; i < n; ++i) set.columns.emplace_back(sqlite3_column_name(stmt, i));
    }
    std::vector<korva::Value> row;
    row.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) row.push_back(columnValue(stmt, i));
    set.rows.push_back(std::move(row));
  });
  if (!ok) return std::nullopt;
  return set;
}

std::int64_t PNXDatabase::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }
int PNXDatabase::changes() const { return sqlite3_changes(db_); }
std::string PNXDatabase::lastErrorMessage() const { return sqlite3_errmsg(db_); }

const std::vector<std::string_view>& PNXSqliteManager::createStatements() {
  static const std::vector<std::string_view> statements = {
      "create table if not exists location(id integer primary key autoincrement,entity_name text not null,"
      "location blob not null,timestamp integer not null,msgNo integer not null,unique(id) )",
      "create table if not exists push(id integer primary key autoincrement,time_flag integer not null,"
      "push_id integer not null,unique(id) )",
      "create table if not exists fence_entity(id integer primary key autoincrement,name text not null,"
      "shape integer not null,create_time integer not null,modify_time integer not null,"
      "monitored_object text not null,status integer not null,info blob not null,unique(id) )",
      "create table if not exists local_fence_alarm(id integer primary key autoincrement,fence_id integer not null,"
      "fence_name text not null,monitored_object text not null,action text not null,timestamp integer not null,"
      "alarm_point blob not null,pre_point blob not null,unique(id) )",
  };
  return statements;
}

std::string PNXSqliteManager::placeholders(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

korva::Result<std::unique_ptr<PNXSqliteManager>> PNXSqliteManager::open(const std::filesystem::path& path) {
  if (path.empty()) return korva::Error{"the local store has no path"};
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                 nullptr);
  if (rc != SQLITE_OK) {
    std::string why = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return korva::Error{"the local store " + path.filename().string() + " cannot be opened: " + why};
  }
  for (std::string_view statement : createStatements()) {
    if (!run(db, statement, {}, nullptr)) {
      std::string why = sqlite3_errmsg(db);
      sqlite3_close(db);
      return korva::Error{"the local store " + path.filename().string() + " cannot be used: " + why};
    }
  }
  return std::unique_ptr<PNXSqliteManager>(new PNXSqliteManager(db, path));
}

PNXSqliteManager::PNXSqliteManager(sqlite3* db, std::filesystem::path path)
    : db_(db), path_(std::move(path)), queue_(korva::DispatchQueue::serial("trace.store")) {}

PNXSqliteManager::~PNXSqliteManager() {
  // Let blocks queued from other threads finish before the connection goes.
  queue_->sync([] {});
  sqlite3_close(db_);
}

bool PNXSqliteManager::inDatabase(const std::function<void(PNXDatabase&)>& block) {
  if (queue_->isCurrent()) {
    korva::log::error(kTag, "a store block tried to use the store again from inside; refused");
    return false;
  }
  return queue_->sync([this, &block] {
    PNXDatabase db(db_);
    block(db);
  });
}

PNXSqliteManager* PNXSqliteManager::defaultManager() {
  static PNXSqliteManager* instance = [] {
    auto opened = open(korva::paths::documents() / kFileName);
    if (!opened.ok()) {
      korva::log::error(kTag, opened.error() + "; the trace service runs without its local store");
      return static_cast<PNXSqliteManager*>(nullptr);
    }
    // Lives for the whole process, like the file it stands for.
    return std::move(opened.value()).release();
  }();
  return instance;
}
