// The trace store against raw SQLite: inserting a gathered record and
// deleting an acknowledged pack of 50 rows (one statement over the pack's id
// range in one commit, as the drain does it), with the store's own statements,
// schema and journal mode (write-ahead log; the insert's commit waits for the
// disk, synchronous full, the delete's does not, synchronous normal). The
// reference prepares each statement once and binds it directly: the limit.
// Each pair runs on disk (where every commit waits for the disk) and on a
// RAM file system (where only the CPU cost is left).
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/compare.h"
#include "trace/service/PNXLocationProtocols.h"
#include "trace/store/PNXSqliteManager.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPack = 50;
const std::string kEntity = "bench-car-1";
constexpr const char* kInsert = "insert into location values(?,?,?,?,?)";
constexpr const char* kDelete =
    "delete from location where entity_name = ? and msgNo = ? and id between ? and ?";

// A location record of typical size (what one gather tick stores).
std::vector<std::uint8_t> record() {
  std::vector<std::uint8_t> r(64);
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return r;
}

fs::path scratch(const fs::path& root, const std::string& name) {
  fs::create_directories(root);
  const fs::path path = root / name;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(path.string() + suffix);
  return path;
}

// Raw SQLite with the store's schema, locking and journal mode and
// statements, prepared once; commits wait for the disk as `synchronous` says
// ("full", "normal").
class RawStore {
 public:
  RawStore(const fs::path& path, const std::string& synchronous) {
    ok_ = sqlite3_open_v2(path.c_str(), &db_,
                          SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                          nullptr) == SQLITE_OK;
    ok_ = ok_ && sqlite3_exec(db_,
                              ("pragma locking_mode=exclusive; pragma journal_mode=wal; "
                               "pragma synchronous=" +
                               synchronous)
                                  .c_str(),
                              nullptr, nullptr, nullptr) == SQLITE_OK;
    for (std::string_view statement : PNXSqliteManager::createStatements()) {
      ok_ = ok_ && sqlite3_exec(db_, std::string(statement).c_str(), nullptr, nullptr, nullptr) ==
                       SQLITE_OK;
    }
    ok_ = ok_ && sqlite3_prepare_v2(db_, kInsert, -1, &insert_, nullptr) == SQLITE_OK;
    ok_ = ok_ && sqlite3_prepare_v2(db_, kDelete, -1, &delete_, nullptr) == SQLITE_OK;
  }
  ~RawStore() {
    sqlite3_finalize(insert_);
    sqlite3_finalize(delete_);
    sqlite3_close(db_);
  }
  bool ok() const { return ok_; }

  std::int64_t insert(const std::vector<std::uint8_t>& rec, std::int64_t now) {
    sqlite3_bind_null(insert_, 1);
    sqlite3_bind_text(insert_, 2, kEntity.data(), static_cast<int>(kEntity.size()), SQLITE_STATIC);
    sqlite3_bind_blob(insert_, 3, rec.data(), static_cast<int>(rec.size()), SQLITE_STATIC);
    sqlite3_bind_int64(insert_, 4, now);
    sqlite3_bind_int64(insert_, 5, now);
    const bool done = sqlite3_step(insert_) == SQLITE_DONE;
    sqlite3_reset(insert_);
    return done ? sqlite3_last_insert_rowid(db_) : -1;
  }
  bool remove(std::int64_t msgNo, const std::vector<std::int64_t>& ids) {
    bool done = sqlite3_exec(db_, "begin", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_bind_text(delete_, 1, kEntity.data(), static_cast<int>(kEntity.size()), SQLITE_STATIC);
    sqlite3_bind_int64(delete_, 2, msgNo);
    sqlite3_bind_int64(delete_, 3, ids.front());
    sqlite3_bind_int64(delete_, 4, ids.back());
    done = sqlite3_step(delete_) == SQLITE_DONE &&
           sqlite3_changes(db_) == static_cast<int>(ids.size()) && done;
    sqlite3_reset(delete_);
    return sqlite3_exec(db_, "commit", nullptr, nullptr, nullptr) == SQLITE_OK && done;
  }
  std::int64_t rows() {
    std::int64_t n = -1;
    sqlite3_exec(
        db_, "select count(*) from location",
        [](void* out, int, char** values, char**) {
          *static_cast<std::int64_t*>(out) = std::atoll(values[0]);
          return 0;
        },
        &n, nullptr);
    return n;
  }
  void exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* delete_ = nullptr;
  bool ok_ = false;
};

// Our side: exactly the statements the gather step and the acknowledgement run.
bool ourInsert(PNXSqliteManager& store, const std::vector<std::uint8_t>& rec, std::int64_t now) {
  bool ok = false;
  store.inDatabase([&](PNXDatabase& db) {
    ok = db.executeUpdate(kInsert, {korva::Value(), korva::Value(kEntity), korva::Value(rec),
                                    korva::Value(now), korva::Value(now)});
  });
  return ok;
}

bool ourDelete(PNXSqliteManager& store, std::int64_t msgNo, const std::vector<std::int64_t>& ids) {
  const PNXPackProtocol::AckedPack pack{static_cast<std::uint64_t>(msgNo), ids, kEntity};
  bool ok = false;
  store.inDatabase(
      [&](PNXDatabase& db) {
        ok = db.transaction([&] { ok = PNXPackProtocol::deleteAcknowledged(db, pack); }) && ok;
      },
      PNXSqliteManager::Sync::Normal);
  return ok;
}

std::int64_t ourRows(PNXSqliteManager& store) {
  std::int64_t n = -1;
  store.inDatabase([&](PNXDatabase& db) {
    auto rows = db.executeQuery("select count(*) from location");
    if (rows && !rows->empty()) n = rows->rows[0][0].toInteger();
  });
  return n;
}

// Times one insert per iteration.
template <class Insert>
void timeInserts(benchmark::State& state, Insert insert) {
  const auto rec = record();
  std::int64_t now = 1700000000;
  for (auto _ : state) {
    if (!insert(rec, ++now)) {
      state.SkipWithError("insert failed");
      break;
    }
  }
}

// Each round stores a pack's 50 rows (untimed, in one transaction) with
// `fill`, then times the commit that deletes them on acknowledgement. The
// untimed part also checks that the last round left no row behind.
template <class Fill, class Remove, class Rows>
void timeAckDeletes(benchmark::State& state, Fill fill, Remove remove, Rows rows) {
  const auto rec = record();
  std::int64_t msgNo = 1700000000;
  for (auto _ : state) {
    state.PauseTiming();
    if (rows() != 0) {
      state.SkipWithError("a delete left rows behind");
      break;
    }
    const std::vector<std::int64_t> ids = fill(rec, ++msgNo);
    state.ResumeTiming();
    if (!remove(msgNo, ids)) {
      state.SkipWithError("delete failed");
      break;
    }
  }
}

void registerPairs(const fs::path& root, const std::string& where) {
  const auto configure = [](auto* b) {
    b->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.5);
  };

  korva::bench::both(
      korva::bench::compare(
          "store_insert_" + where, "one 64-byte record per commit, " + where, "raw SQLite",
          [root](benchmark::State& state) {
            auto opened = PNXSqliteManager::open(scratch(root, "ours-insert.sqlite"));
            if (!opened.ok()) return state.SkipWithError("store not opened");
            PNXSqliteManager& store = *opened.value();
            timeInserts(state, [&](const auto& rec, std::int64_t now) {
              return ourInsert(store, rec, now);
            });
          },
          [root](benchmark::State& state) {
            RawStore raw(scratch(root, "raw-insert.sqlite"), "full");
            if (!raw.ok()) return state.SkipWithError("raw store not opened");
            timeInserts(state, [&](const auto& rec, std::int64_t now) {
              return raw.insert(rec, now) >= 0;
            });
          }),
      configure);

  korva::bench::both(
      korva::bench::compare(
          "store_ack_delete_" + where, "50 rows of a pack in one commit, " + where, "raw SQLite",
          [root](benchmark::State& state) {
            auto opened = PNXSqliteManager::open(scratch(root, "ours-delete.sqlite"));
            if (!opened.ok()) return state.SkipWithError("store not opened");
            PNXSqliteManager& store = *opened.value();
            auto fill = [&](const auto& rec, std::int64_t msgNo) {
              std::vector<std::int64_t> ids;
              store.inDatabase([&](PNXDatabase& db) {
                db.executeUpdate("begin");
                for (int i = 0; i < kPack; ++i) {
                  db.executeUpdate(kInsert,
                                   {korva::Value(), korva::Value(kEntity), korva::Value(rec),
                                    korva::Value(msgNo), korva::Value(msgNo)});
                  ids.push_back(db.lastInsertRowId());
                }
                db.executeUpdate("commit");
              });
              return ids;
            };
            timeAckDeletes(
                state, fill,
                [&](std::int64_t msgNo, const auto& ids) { return ourDelete(store, msgNo, ids); },
                [&] { return ourRows(store); });
          },
          [root](benchmark::State& state) {
            RawStore raw(scratch(root, "raw-delete.sqlite"), "normal");
            if (!raw.ok()) return state.SkipWithError("raw store not opened");
            auto fill = [&](const auto& rec, std::int64_t msgNo) {
              std::vector<std::int64_t> ids;
              raw.exec("begin");
              for (int i = 0; i < kPack; ++i) ids.push_back(raw.insert(rec, msgNo));
              raw.exec("commit");
              return ids;
            };
            timeAckDeletes(
                state, fill,
                [&](std::int64_t msgNo, const auto& ids) { return raw.remove(msgNo, ids); },
                [&] { return raw.rows(); });
          }),
      configure);
}

// The RAM folder goes when the program ends.
struct RamFolder {
  fs::path path = fs::path("/dev/shm") / ("korva-store-bench-" + std::to_string(::getpid()));
  ~RamFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

const bool registered = [] {
  const char* home = std::getenv("KORVA_HOME");
  registerPairs(fs::path(home != nullptr ? home : "/tmp") / "store-bench", "disk");
  static RamFolder ram;
  if (fs::is_directory(ram.path.parent_path())) registerPairs(ram.path, "ram");
  return true;
}();

}  // namespace
