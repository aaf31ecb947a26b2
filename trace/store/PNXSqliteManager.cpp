#include "trace/store/PNXSqliteManager.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/base/log.h"
#include "platform/base/paths.h"
#include "platform/base/single_name.h"
#include "trace/store/wal_write_batch.h"

namespace {

constexpr std::string_view kTag = "trace.store";
// Statements kept prepared; past this many distinct texts the cache starts over.
constexpr std::size_t kCachedStatements = 64;
// The log is cut back to this size whenever a checkpoint has emptied it.
constexpr int kLogSizeLimit = 4 * 1024 * 1024;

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
      case korva::Value::Type::Bool:
        rc = sqlite3_bind_int64(stmt, index, *a.ifBool() ? 1 : 0);
        break;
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
    case SQLITE_INTEGER:
      return korva::Value(static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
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

// Binds and steps a prepared statement, handing each row to `row` until it
// answers false; the statement is reset afterwards, so it holds no
// transaction open.
bool step(sqlite3* db, sqlite3_stmt* stmt, const std::vector<korva::Value>& arguments,
          const std::function<bool(sqlite3_stmt*)>& row) {
  bool ok = sqlite3_bind_parameter_count(stmt) == static_cast<int>(arguments.size()) &&
            bindAll(stmt, arguments);
  if (!ok) {
    korva::log::error(kTag, "statement arguments do not match its placeholders");
  } else {
    for (;;) {
      const int rc = sqlite3_step(stmt);
      if (rc == SQLITE_ROW) {
        if (!row || row(stmt)) continue;
        break;
      }
      if (rc != SQLITE_DONE) {
        korva::log::error(kTag, std::string("statement failed: ") + sqlite3_errmsg(db));
        ok = false;
      }
      break;
    }
  }
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  return ok;
}

sqlite3_stmt* prepare(sqlite3* db, std::string_view sql, unsigned flags) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &stmt, nullptr) !=
      SQLITE_OK) {
    korva::log::error(kTag, std::string("statement not accepted: ") + sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    return nullptr;
  }
  return stmt;
}

// Prepares, binds and steps a statement once.
bool run(sqlite3* db, std::string_view sql, const std::vector<korva::Value>& arguments,
         const std::function<bool(sqlite3_stmt*)>& row) {
  sqlite3_stmt* stmt = prepare(db, sql, 0);
  if (stmt == nullptr) return false;
  const bool ok = step(db, stmt, arguments, row);
  sqlite3_finalize(stmt);
  return ok;
}

// The text answer of a one-row pragma, or nothing.
std::optional<std::string> pragma(sqlite3* db, const std::string& sql) {
  std::optional<std::string> answer;
  const bool ok = run(db, sql, {}, [&](sqlite3_stmt* stmt) {
    if (answer) return true;
    const auto* text = sqlite3_column_text(stmt, 0);
    answer = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    return true;
  });
  if (!ok) return std::nullopt;
  return answer ? answer : std::string();
}

#ifdef SYS_fchmodat2
constexpr long kFchmodat2 = SYS_fchmodat2;
#else
// Linux 6.6 has it; older headers lack its name. One number on every
// architecture the SDK is built for.
constexpr long kFchmodat2 = 452;
#endif

// Gives the file open on `fd`, a descriptor that only names it (O_PATH),
// the mode `mode`: the file itself, whatever stands at its name now. 0 or
// an errno. A kernel that knows the call does it by the descriptor alone;
// an older one, through the descriptor's own name under /proc.
int chmodByDescriptor(int fd, mode_t mode) {
  if (::syscall(kFchmodat2, fd, "", mode, AT_EMPTY_PATH) == 0) return 0;
  const int direct = errno;
  if (::chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), mode) == 0) return 0;
  // Without /proc the direct call's answer is the one that says why.
  return errno == ENOENT ? direct : errno;
}

// Makes sure `path` exists with the store's mode before SQLite opens it, and
// takes group and other access away from a file an earlier version made.
// Never through a descriptor that reads or writes it: closing one drops
// every lock this process holds on the file (another connection's of this
// process too). A file with another name (a hard link) is used as it is,
// as SQLite uses it: its mode is the other name's too, and only ever
// tightened.
korva::Result<void> ownerOnly(const std::filesystem::path& path, bool create) {
  if (create && ::mknod(path.c_str(), S_IFREG | PNXSqliteManager::kFileMode, 0) != 0 &&
      errno != EEXIST) {
    return korva::Error{std::string(std::strerror(errno))};
  }
  const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (!create && errno == ENOENT) return {};
    return korva::Error{std::string(std::strerror(errno))};
  }
  struct stat st {};
  int rc = ::fstat(fd, &st);
  if (rc == 0 && S_ISLNK(st.st_mode)) {
    rc = -1;
    errno = ELOOP;
  } else if (rc == 0 && S_ISDIR(st.st_mode)) {
    rc = -1;
    errno = EISDIR;
  } else if (rc == 0 && (st.st_mode & 077) != 0) {
    // The file itself, by its descriptor: whatever stands at the name now.
    errno = chmodByDescriptor(fd, st.st_mode & 0700);
    rc = errno == 0 ? 0 : -1;
  }
  const int err = errno;
  ::close(fd);
  if (rc != 0) return korva::Error{std::string(std::strerror(err))};
  return {};
}

}  // namespace

// Statements of one connection, prepared once per text. Used only under the
// store's serial queue.
class PNXStatementCache {
 public:
  explicit PNXStatementCache(sqlite3* db) : db_(db) {}
  ~PNXStatementCache() { clear(); }
  PNXStatementCache(const PNXStatementCache&) = delete;
  PNXStatementCache& operator=(const PNXStatementCache&) = delete;

  // The prepared statement for `sql`, or null (logged) when SQLite refuses it.
  sqlite3_stmt* get(std::string_view sql) {
    auto it = statements_.find(sql);
    if (it != statements_.end()) return it->second;
    if (statements_.size() >= kCachedStatements) clear();
    sqlite3_stmt* stmt = prepare(db_, sql, SQLITE_PREPARE_PERSISTENT);
    if (stmt != nullptr) statements_.emplace(std::string(sql), stmt);
    return stmt;
  }

  void clear() {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    statements_.clear();
  }

 private:
  // Looked up by the caller's text as it is, without a copy.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };

  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>> statements_;
};

namespace {

bool runCached(sqlite3* db, PNXStatementCache* cache, std::string_view sql,
               const std::vector<korva::Value>& arguments,
               const std::function<bool(sqlite3_stmt*)>& row) {
  if (cache == nullptr) return run(db, sql, arguments, row);
  sqlite3_stmt* stmt = cache->get(sql);
  return stmt != nullptr && step(db, stmt, arguments, row);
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
  return runCached(db_, statements_, sql, arguments, nullptr);
}

bool PNXDatabase::executeUpdateForEach(std::string_view sql, const std::vector<korva::Value>& fixed,
                                       const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return true;
  sqlite3_stmt* stmt = statements_ != nullptr ? statements_->get(sql) : prepare(db_, sql, 0);
  if (stmt == nullptr) return false;
  const int idIndex = static_cast<int>(fixed.size()) + 1;
  const bool bound = sqlite3_bind_parameter_count(stmt) == idIndex && bindAll(stmt, fixed);
  if (!bound) korva::log::error(kTag, "statement arguments do not match its placeholders");
  bool ok = bound;
  for (std::size_t i = 0; bound && i < ids.size(); ++i) {
    int rc = sqlite3_bind_int64(stmt, idIndex, ids[i]);
    if (rc == SQLITE_OK) {
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      }
    }
    if (rc != SQLITE_DONE) {
      korva::log::error(kTag, std::string("statement failed: ") + sqlite3_errmsg(db_));
      ok = false;
    }
    sqlite3_reset(stmt);
  }
  sqlite3_clear_bindings(stmt);
  if (statements_ == nullptr) sqlite3_finalize(stmt);
  return ok;
}

std::optional<PNXResultSet> PNXDatabase::executeQuery(std::string_view sql,
                                                      const std::vector<korva::Value>& arguments) {
  PNXResultSet set;
  const bool ok = runCached(db_, statements_, sql, arguments, [&set](sqlite3_stmt* stmt) {
    const int n = sqlite3_column_count(stmt);
    if (set.columns.empty()) {
      for (int i = 0; i < n; ++i) set.columns.emplace_back(sqlite3_column_name(stmt, i));
    }
    std::vector<korva::Value> row;
    row.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) row.push_back(columnValue(stmt, i));
    set.rows.push_back(std::move(row));
    return true;
  });
  if (!ok) return std::nullopt;
  return set;
}

bool PNXDatabase::executeQueryRows(std::string_view sql, const std::vector<korva::Value>& arguments,
                                   const std::function<bool(const PNXRow&)>& row) {
  return runCached(db_, statements_, sql, arguments,
                   [&row](sqlite3_stmt* stmt) { return row(PNXRow(stmt)); });
}

std::int64_t PNXRow::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

bool PNXRow::isData(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_BLOB; }

std::span<const std::uint8_t> PNXRow::data(int column) const {
  // The pointer first, then the size: the size is the one of that form.
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
  return p != nullptr ? std::span<const std::uint8_t>(p, n) : std::span<const std::uint8_t>();
}

bool PNXDatabase::transaction(const std::function<void()>& body) {
  if (!executeUpdate("begin")) return false;
  bool finished = false;
  korva::log::runCatching(kTag, "a store transaction", [&] {
    body();
    finished = true;
  });
  if (!finished) {
    // A body cut short by an exception leaves a half-done change: undo it.
    if (sqlite3_get_autocommit(db_) == 0) executeUpdate("rollback");
    return false;
  }
  // An I/O error or a full disk may already have rolled everything back.
  if (sqlite3_get_autocommit(db_) != 0) {
    korva::log::error(kTag, "a store transaction was rolled back; nothing of it was kept");
    return false;
  }
  if (executeUpdate("commit")) return true;
  // Leave no transaction open on the shared connection.
  if (sqlite3_get_autocommit(db_) == 0) executeUpdate("rollback");
  return false;
}

std::int64_t PNXDatabase::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }
int PNXDatabase::changes() const { return sqlite3_changes(db_); }
std::string PNXDatabase::lastErrorMessage() const { return sqlite3_errmsg(db_); }

const std::vector<std::string_view>& PNXSqliteManager::createStatements() {
  static const std::vector<std::string_view> statements = {
      "create table if not exists location(id integer primary key autoincrement,entity_name text "
      "not null,"
      "location blob not null,timestamp integer not null,msgNo integer not null,unique(id) )",
      "create table if not exists push(id integer primary key autoincrement,time_flag integer not "
      "null,"
      "push_id integer not null,unique(id) )",
      "create table if not exists fence_entity(id integer primary key autoincrement,name text not "
      "null,"
      "shape integer not null,create_time integer not null,modify_time integer not null,"
      "monitored_object text not null,status integer not null,info blob not null,unique(id) )",
      "create table if not exists local_fence_alarm(id integer primary key autoincrement,fence_id "
      "integer not null,"
      "fence_name text not null,monitored_object text not null,action text not null,timestamp "
      "integer not null,"
      "alarm_point blob not null,pre_point blob not null,unique(id) )",
  };
  return statements;
}

std::string PNXSqliteManager::placeholders(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

korva::Result<std::unique_ptr<PNXSqliteManager>> PNXSqliteManager::open(
    const std::filesystem::path& path) {
  if (path.empty()) return korva::Error{"the local store has no path"};
  const std::string name = path.filename().string();
  // SQLite gives the log the mode of the file itself; a log a crash left
  // behind, and a shared index an earlier version left, are tightened like
  // the file.
  if (auto made = ownerOnly(path, true); !made.ok()) {
    return korva::Error{"the local store " + name + " cannot be created: " + made.error()};
  }
  for (const char* suffix : {"-wal", "-shm"}) {
    if (auto kept = ownerOnly(path.string() + suffix, false); !kept.ok()) {
      return korva::Error{"the local store " + name + suffix + " cannot be used: " + kept.error()};
    }
  }
  sqlite3* db = nullptr;
  // No lock of SQLite's own around every call: the connection is only used
  // by the block whose turn it is (inDatabase), one thread at a time.
  // The log's writes go out one call per commit instead of two per page
  // (wal_write_batch.h); when that cannot be had, the layer below it, which
  // opens every file of the store under the rule for names
  // (platform/base/single_name.h).
  const char* layer = tracesdk::walWriteBatchVfs();
  if (layer == nullptr) layer = korva::files::sqliteVfs();
  if (layer == nullptr)
    return korva::Error{"the local store " + name + " cannot be opened: SQLite " +
                        "has no file layer for it"};
  const int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, layer);
  if (rc != SQLITE_OK) {
    std::string why = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return korva::Error{"the local store " + name + " cannot be opened: " + why};
  }
  auto fail = [&](const std::string& why) {
    sqlite3_close(db);
    return korva::Error{"the local store " + name + " cannot be used: " + why};
  };
  sqlite3_busy_timeout(db, 2000);
  // The process's one connection keeps the file locked from its first read
  // on: SQLite then keeps the log's index in this process's memory instead of
  // a shared "-shm" file, and a commit takes and drops no file locks. Set
  // before the first read, or the shared index would already be in use.
  if (!pragma(db, "pragma locking_mode=exclusive")) return fail(sqlite3_errmsg(db));
  // Reading the journal mode is the first read of the file: it also rolls a
  // log left by a crash forward.
  const auto mode = pragma(db, "pragma journal_mode=wal");
  if (!mode) return fail(sqlite3_errmsg(db));
  if (*mode != "wal") {
    korva::log::warning(kTag, "the local store cannot keep a write-ahead log here (journal mode " +
                                  *mode + "); every commit waits for the disk");
  }
  if (!pragma(db, "pragma synchronous=full") ||
      !pragma(db, "pragma journal_size_limit=" + std::to_string(kLogSizeLimit))) {
    return fail(sqlite3_errmsg(db));
  }
  for (std::string_view statement : createStatements()) {
    if (!run(db, statement, {}, nullptr)) return fail(sqlite3_errmsg(db));
  }
  // Start from an empty log: what a crash left is now in the file.
  if (*mode == "wal" && !pragma(db, "pragma wal_checkpoint(truncate)"))
    return fail(sqlite3_errmsg(db));
  return std::unique_ptr<PNXSqliteManager>(new PNXSqliteManager(db, path));
}

PNXSqliteManager::PNXSqliteManager(sqlite3* db, std::filesystem::path path)
    : db_(db), path_(std::move(path)), statements_(std::make_unique<PNXStatementCache>(db)) {}

PNXSqliteManager::~PNXSqliteManager() {
  // Let blocks that other threads started finish before the connection goes.
  std::unique_lock<std::mutex> lock(mutex_);
  const std::uint64_t ticket = nextTicket_++;
  turn_.wait(lock, [&] { return serving_ == ticket; });
  statements_.reset();
  sqlite3_close(db_);
}

namespace {
// The stores whose blocks this thread is running, innermost last.
thread_local std::vector<const PNXSqliteManager*> t_inside;
}  // namespace

bool PNXSqliteManager::inDatabase(const std::function<void(PNXDatabase&)>& block, Sync sync) {
  if (std::find(t_inside.begin(), t_inside.end(), this) != t_inside.end()) {
    korva::log::error(kTag, "a store block tried to use the store again from inside; refused");
    return false;
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t ticket = nextTicket_++;
    turn_.wait(lock, [&] { return serving_ == ticket; });
  }
  struct Turn {
    PNXSqliteManager& store;
    explicit Turn(PNXSqliteManager& s) : store(s) { t_inside.push_back(&s); }
    ~Turn() {
      t_inside.pop_back();
      {
        std::lock_guard<std::mutex> lock(store.mutex_);
        ++store.serving_;
      }
      store.turn_.notify_all();
    }
  } turn(*this);
  if (sync != sync_) {
    // Takes effect from the next commit on this connection.
    const char* sql = sync == Sync::Full ? "pragma synchronous=full" : "pragma synchronous=normal";
    if (runCached(db_, statements_.get(), sql, {}, nullptr)) sync_ = sync;
  }
  PNXDatabase db(db_, statements_.get());
  korva::log::runCatching(kTag, "a store block", [&] { block(db); });
  return true;
}

bool PNXSqliteManager::checkpoint() {
  bool ok = false;
  const bool ran = inDatabase([&](PNXDatabase&) {
    int logFrames = 0, copied = 0;
    ok = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logFrames, &copied) ==
         SQLITE_OK;
    if (!ok)
      korva::log::error(
          kTag, std::string("the store's log could not be checkpointed: ") + sqlite3_errmsg(db_));
  });
  return ran && ok;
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
