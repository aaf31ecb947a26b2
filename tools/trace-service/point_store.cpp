/*
 * Keeps uploaded location records in one SQLite table and turns them back into StoredPoint values.
 * open() makes the connection and the table before a PointStore exists, so the other methods can
 * count on both. add() writes a pack as one transaction and lets the table's UNIQUE constraint
 * tell new records from repeats. The readers rebuild positions and custom pairs from the columns
 * add() filled, so a change to one side needs the same change on the other. They share one
 * connection, and each method that uses it holds mutex_ until it returns.
 */
#include "tools/trace-service/point_store.h"

#include <json-c/json.h>
#include <sqlite3.h>

#include <cmath>

#include "platform/base/single_name.h"

namespace korva::trace_service {

namespace {
// One row per uploaded location record.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS point (
  id          INTEGER PRIMARY KEY,  -- arrival order
  service_id  INTEGER NOT NULL,     -- service id of the login that uploaded it
  entity_name TEXT    NOT NULL,     -- the record's "_entity_name", else the login's entity
  loc_time    INTEGER NOT NULL,     -- record time stamp, UNIX seconds
  kind        INTEGER,              -- position block as sent; all NULL without a position
  radius      INTEGER,              -- metres
  direction   INTEGER,              -- direction byte as sent
  speed       INTEGER,              -- metres per second x 360
  altitude    INTEGER,              -- metres
  longitude   REAL,                 -- degrees
  latitude    REAL,                 -- degrees
  custom      TEXT    NOT NULL,     -- JSON array of [key, value] pairs in record order
  msg_no      INTEGER NOT NULL,     -- message number of the pack that carried it
  received_at INTEGER NOT NULL,     -- UNIX seconds at arrival
  record      BLOB    NOT NULL,     -- the record bytes as received
  UNIQUE (service_id, entity_name, record)
);
CREATE INDEX IF NOT EXISTS point_by_time ON point (service_id, entity_name, loc_time);
)sql";

constexpr double kUnitsPerDegree = 600000.0;

// Owns a prepared statement for one scope. A failed prepare leaves `s` null, which callers test
// before binding; finalizing null does nothing. Declared after the lock guard, it is finalized
// before the mutex is released.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  Stmt(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
  ~Stmt() { sqlite3_finalize(s); }
  explicit operator bool() const { return s != nullptr; }
};

// An array of pairs, unlike a JSON object, keeps repeated keys: (a,1), (a,2) becomes
// [["a","1"],["a","2"]]. Explicit lengths keep NUL bytes inside a key or value.
std::string custom_json(const std::vector<std::pair<std::string, std::string>>& pairs) {
  json_object* arr = json_object_new_array();
  for (const auto& [k, v] : pairs) {
    json_object* pair = json_object_new_array();
    json_object_array_add(pair, json_object_new_string_len(k.data(), static_cast<int>(k.size())));
    json_object_array_add(pair, json_object_new_string_len(v.data(), static_cast<int>(v.size())));
    json_object_array_add(arr, pair);
  }
  // The serialized text belongs to `arr`, so it is copied before the put below frees it. That
  // single put also frees the pairs, whose ownership passed to the array when they were added.
  std::string text = json_object_to_json_string_ext(arr, JSON_C_TO_STRING_PLAIN);
  json_object_put(arr);
  return text;
}

// Reverses custom_json(). Null text, text that does not parse and JSON that is not an array all
// give an empty list; an element that is not a two-item array is skipped.
std::vector<std::pair<std::string, std::string>> custom_pairs(const char* text) {
  std::vector<std::pair<std::string, std::string>> out;
  json_object* arr = text ? json_tokener_parse(text) : nullptr;
  if (arr && json_object_is_type(arr, json_type_array)) {
    for (std::size_t i = 0; i < json_object_array_length(arr); ++i) {
      json_object* pair = json_object_array_get_idx(arr, i);
      if (!json_object_is_type(pair, json_type_array) || json_object_array_length(pair) != 2)
        continue;
      auto str = [&](std::size_t j) {
        json_object* o = json_object_array_get_idx(pair, j);
        return std::string(json_object_get_string(o),
                           static_cast<std::size_t>(json_object_get_string_len(o)));
      };
      out.emplace_back(str(0), str(1));
    }
  }
  // Must follow the copies above, because the pairs and strings are borrowed from `arr`. Putting
  // null does nothing.
  json_object_put(arr);
  return out;
}

// Calls sqlite3_column_text before sqlite3_column_bytes, so the length is that of the UTF-8 text.
// NULL reads as an empty string.
std::string text_column(sqlite3_stmt* s, int col) {
  const auto* p = sqlite3_column_text(s, col);
  return p ? std::string(reinterpret_cast<const char*>(p),
                         static_cast<std::size_t>(sqlite3_column_bytes(s, col)))
           : std::string();
}
}  // namespace

std::unique_ptr<PointStore> PointStore::open(const std::string& path, std::string& error) {
  sqlite3* db = nullptr;
  // Every file of the store opened under the rule for names the SDKs keep
  // (platform/base/single_name.h): no link followed, a store with a second
  // name never split.
  const char* layer = korva::files::sqliteVfs();
  // Passing null on to sqlite3_open_v2 would select SQLite's default file layer and drop the
  // naming rule, so a missing layer is refused here.
  if (layer == nullptr) {
    error = "cannot open " + path + ": SQLite has no file layer for it";
    return nullptr;
  }
  if (sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      layer) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. It carries the error message and
    // still has to be closed; it is null when memory ran out.
    error = "cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return nullptr;
  }
  // Milliseconds to wait for a lock held by another connection before a call fails as busy.
  sqlite3_busy_timeout(db, 5000);
  char* msg = nullptr;
  // SQLite reads the file lazily, so a file that is not a database is found out here and not at
  // open. An existing table is left as it is.
  if (sqlite3_exec(db, kSchema, nullptr, nullptr, &msg) != SQLITE_OK) {
    error = "cannot use " + path + " as the point store: " + (msg ? msg : "unknown error");
    sqlite3_free(msg);
    sqlite3_close(db);
    return nullptr;
  }
  // The constructor is private, so std::make_unique cannot reach it. From here the object owns the
  // connection.
  return std::unique_ptr<PointStore>(new PointStore(db));
}

PointStore::~PointStore() { sqlite3_close(db_); }

// All or nothing: one failed record undoes the pack. If the second of three records is already
// stored, the answer is {0, 2}; an empty pack gives an empty list, which differs from nullopt.
std::optional<std::vector<std::size_t>> PointStore::add(std::int64_t service_id,
                                                        const std::string& login_entity,
                                                        const std::vector<LocationRecord>& records,
                                                        std::uint32_t msg_no,
                                                        std::int64_t received_at,
                                                        std::string& error) {
  std::lock_guard lock(mutex_);
  // Reads the message before the rollback, which would replace it. When BEGIN itself failed there
  // is nothing to roll back, and that second error is ignored.
  auto fail = [&]() -> std::optional<std::vector<std::size_t>> {
    error = sqlite3_errmsg(db_);
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return std::nullopt;
  };
  // Takes the write lock at once, so a wait for another writer happens here and not halfway
  // through the inserts.
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return fail();
  // A record that breaks the UNIQUE constraint is skipped without an error. msg_no and received_at
  // are outside that constraint, so a pack re-sent under another message number still counts as a
  // repeat.
  Stmt ins(db_,
           "INSERT OR IGNORE INTO point (service_id, entity_name, loc_time, kind, radius, "
           "direction, speed,"
           " altitude, longitude, latitude, custom, msg_no, received_at, record)"
           " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
  if (!ins) return fail();
  std::vector<std::size_t> added;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const LocationRecord& rec = records[i];
    // A stepped statement must be reset before it takes new values. Bindings survive the reset, so
    // without the clear a record with no position would inherit the previous record's.
    sqlite3_reset(ins.s);
    sqlite3_clear_bindings(ins.s);
    // The fallback is per record, so one pack can store points under several entity names.
    const std::string entity = rec.entity_name().value_or(login_entity);
    const std::string custom = custom_json(rec.custom);
    sqlite3_bind_int64(ins.s, 1, service_id);
    sqlite3_bind_text(ins.s, 2, entity.data(), static_cast<int>(entity.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(ins.s, 3, rec.time);
    // Parameters left unbound are stored as NULL; points() recognises a missing position by a NULL
    // kind.
    if (rec.position) {
      const Position& p = *rec.position;
      sqlite3_bind_int(ins.s, 4, p.kind);
      sqlite3_bind_int(ins.s, 5, p.radius);
      sqlite3_bind_int(ins.s, 6, p.direction);
      sqlite3_bind_int(ins.s, 7, p.speed);
      sqlite3_bind_int(ins.s, 8, p.altitude);
      sqlite3_bind_double(ins.s, 9, p.longitude_degrees());
      sqlite3_bind_double(ins.s, 10, p.latitude_degrees());
    }
    sqlite3_bind_text(ins.s, 11, custom.data(), static_cast<int>(custom.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(ins.s, 12, msg_no);
    sqlite3_bind_int64(ins.s, 13, received_at);
    sqlite3_bind_blob(ins.s, 14, rec.raw.data(), static_cast<int>(rec.raw.size()),
                      SQLITE_TRANSIENT);
    if (sqlite3_step(ins.s) != SQLITE_DONE) return fail();
    // The count is 1 after an insert and 0 when the row was ignored.
    if (sqlite3_changes(db_) > 0) added.push_back(i);
  }
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fail();
  return added;
}

std::vector<StoredPoint> PointStore::points(std::int64_t service_id, const std::string& entity_name,
                                            std::uint32_t start, std::uint32_t end) const {
  std::lock_guard lock(mutex_);
  std::vector<StoredPoint> out;
  Stmt q(db_,
         "SELECT id, loc_time, kind, radius, direction, speed, altitude, longitude, latitude, "
         "custom, msg_no,"
         " received_at, record FROM point WHERE service_id = ?1 AND entity_name = ?2"
         " AND loc_time BETWEEN ?3 AND ?4 ORDER BY loc_time, id");
  // A query that cannot be prepared gives the same empty list as an entity without points.
  if (!q) return out;
  sqlite3_bind_int64(q.s, 1, service_id);
  sqlite3_bind_text(q.s, 2, entity_name.data(), static_cast<int>(entity_name.size()),
                    SQLITE_TRANSIENT);
  sqlite3_bind_int64(q.s, 3, start);
  sqlite3_bind_int64(q.s, 4, end);
  while (sqlite3_step(q.s) == SQLITE_ROW) {
    StoredPoint p;
    p.id = sqlite3_column_int64(q.s, 0);
    p.service_id = service_id;
    p.entity_name = entity_name;
    p.loc_time = static_cast<std::uint32_t>(sqlite3_column_int64(q.s, 1));
    if (sqlite3_column_type(q.s, 2) != SQLITE_NULL) {
      Position pos;
      pos.kind = static_cast<std::uint8_t>(sqlite3_column_int(q.s, 2));
      pos.radius = static_cast<std::uint16_t>(sqlite3_column_int(q.s, 3));
      pos.direction = static_cast<std::uint8_t>(sqlite3_column_int(q.s, 4));
      pos.speed = static_cast<std::uint16_t>(sqlite3_column_int(q.s, 5));
      pos.altitude = static_cast<std::int16_t>(sqlite3_column_int(q.s, 6));
      // Rounds because the product can land just under the whole number, and a plain cast would
      // then lose one unit.
      pos.longitude =
          static_cast<std::int32_t>(std::llround(sqlite3_column_double(q.s, 7) * kUnitsPerDegree));
      pos.latitude =
          static_cast<std::int32_t>(std::llround(sqlite3_column_double(q.s, 8) * kUnitsPerDegree));
      p.position = pos;
    }
    p.custom = custom_pairs(reinterpret_cast<const char*>(sqlite3_column_text(q.s, 9)));
    p.msg_no = static_cast<std::uint32_t>(sqlite3_column_int64(q.s, 10));
    p.received_at = sqlite3_column_int64(q.s, 11);
    // The blob pointer holds until the next step, so the bytes are copied within this pass.
    const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(q.s, 12));
    p.record.assign(blob, blob + sqlite3_column_bytes(q.s, 12));
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<std::string> PointStore::entities(std::int64_t service_id) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  Stmt q(db_, "SELECT DISTINCT entity_name FROM point WHERE service_id = ?1 ORDER BY entity_name");
  if (!q) return out;
  sqlite3_bind_int64(q.s, 1, service_id);
  while (sqlite3_step(q.s) == SQLITE_ROW) out.push_back(text_column(q.s, 0));
  return out;
}

std::optional<std::int64_t> PointStore::first_arrival(std::int64_t service_id,
                                                      const std::string& entity_name) const {
  std::lock_guard lock(mutex_);
  Stmt q(db_, "SELECT min(received_at) FROM point WHERE service_id = ?1 AND entity_name = ?2");
  if (!q) return std::nullopt;
  sqlite3_bind_int64(q.s, 1, service_id);
  sqlite3_bind_text(q.s, 2, entity_name.data(), static_cast<int>(entity_name.size()),
                    SQLITE_TRANSIENT);
  // min() over no rows still yields one row, holding NULL, so the type check is what detects an
  // entity without points.
  if (sqlite3_step(q.s) != SQLITE_ROW || sqlite3_column_type(q.s, 0) == SQLITE_NULL)
    return std::nullopt;
  return sqlite3_column_int64(q.s, 0);
}

// Counts across all services; a failed query also answers 0.
std::int64_t PointStore::count() const {
  std::lock_guard lock(mutex_);
  Stmt q(db_, "SELECT count(*) FROM point");
  return q && sqlite3_step(q.s) == SQLITE_ROW ? sqlite3_column_int64(q.s, 0) : 0;
}

}  // namespace korva::trace_service
