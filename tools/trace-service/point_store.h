// The simulator's SQLite store of uploaded points, per service and entity.
// The gateway writes it as packs arrive; the query side of the simulator reads
// it through the same class, so both agree on one schema. Values are bound,
// never spliced into SQL, and a point is stored once however often its pack is
// re-sent (a lost acknowledgement makes the client send it again).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/trace-service/messages.h"

struct sqlite3;

namespace korva::trace_service {

struct StoredPoint {
  std::int64_t id = 0;  // arrival order
  std::int64_t service_id = 0;
  std::string entity_name;
  std::uint32_t loc_time = 0;
  std::optional<Position> position;
  std::vector<std::pair<std::string, std::string>> custom;
  std::uint32_t msg_no = 0;
  std::int64_t received_at = 0;
  Bytes record;  // the location record as received
};

class PointStore {
 public:
  // Opens or creates the database at `path`; nullptr with `error` set when the
  // file cannot be opened or is not a database of this schema.
  static std::unique_ptr<PointStore> open(const std::string& path, std::string& error);
  ~PointStore();
  PointStore(const PointStore&) = delete;
  PointStore& operator=(const PointStore&) = delete;

  // Stores the records of one pack in one transaction; answers the indices of
  // the records that were new (repeats are skipped), or nullopt when the write
  // failed.
  std::optional<std::vector<std::size_t>> add(std::int64_t service_id,
                                              const std::string& login_entity,
                                              const std::vector<LocationRecord>& records,
                                              std::uint32_t msg_no, std::int64_t received_at,
                                              std::string& error);

  // Points of one entity with start <= loc_time <= end, by time then arrival.
  std::vector<StoredPoint> points(std::int64_t service_id, const std::string& entity_name,
                                  std::uint32_t start = 0, std::uint32_t end = UINT32_MAX) const;
  // Entities of a service that uploaded at least one point, by name.
  std::vector<std::string> entities(std::int64_t service_id) const;
  // When the entity's first point arrived (UNIX seconds); nothing when it
  // uploaded none.
  std::optional<std::int64_t> first_arrival(std::int64_t service_id,
                                            const std::string& entity_name) const;
  std::int64_t count() const;

 private:
  explicit PointStore(sqlite3* db) : db_(db) {}
  mutable std::mutex mutex_;
  sqlite3* db_;
};

}  // namespace korva::trace_service
