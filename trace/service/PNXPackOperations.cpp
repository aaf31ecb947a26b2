#include "trace/service/PNXPackOperations.h"

#include <KorvaTraceSDK/PNXConstants.h>
#include <KorvaTraceSDK/PNXStaticData.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <span>

#include "platform/base/log.h"
#include "trace/service/PNXLocationProtocols.h"
#include "trace/service/PNXNetworkManager.h"
#include "trace/service/PNXSetupInfo.h"
#include "trace/service/PNXSocketManager.h"
#include "trace/store/PNXSqliteManager.h"

namespace {
constexpr std::string_view kTag = "trace.pack";
// The most payload one frame can carry.
constexpr std::size_t kFrameMaxPayload = 65515;
}  // namespace

namespace {

// The rows of one pack of `entity`, in id order: up to the row limit and
// below the pack capacity.
PNXPackBuild selectRows(PNXDatabase& db, const std::string& entity) {
  PNXPackBuild build;
  const std::uint64_t capacity = PNXStaticData::packedDataMaxCapacity();
  bool ok = db.executeQueryRows(
      "select id, location, msgNo from location where entity_name=? order by id limit ?",
      {korva::Value(entity), korva::Value(PNXSQLITESelectLimit)}, [&](const PNXRow& row) {
        if (!row.isData(1)) {
          build.wholeRange = false;
          return true;
        }
        const std::span<const std::uint8_t> record = row.data(1);
        const auto messageNo = static_cast<std::uint64_t>(row.integer(2));
        if (build.payload.size() + record.size() >= capacity) {
          // A record that alone reaches the capacity goes in a pack of its own.
          if (!build.payload.empty()) return false;
          build.payload.assign(record.begin(), record.end());
          build.rowIds.push_back(row.integer(0));
          build.messageNo = messageNo;
          return false;
        }
        build.payload.insert(build.payload.end(), record.begin(), record.end());
        build.rowIds.push_back(row.integer(0));
        build.messageNo = std::max(build.messageNo, messageNo);
        return true;
      });
  if (!ok) return PNXPackBuild{};
  return build;
}

// Gives the pack's rows its number. The entity's rows in the pack's id range
// are exactly the pack's rows (they were selected as its first rows in this
// transaction), so one range statement does it when none was left out.
void stampRows(PNXDatabase& db, const std::string& entity, const PNXPackBuild& build) {
  if (build.wholeRange) {
    db.executeUpdate("update location set msgNo = ? where entity_name = ? and id between ? and ?",
                     {korva::Value(build.messageNo), korva::Value(entity),
                      korva::Value(build.rowIds.front()), korva::Value(build.rowIds.back())});
    return;
  }
  // Row by row, like the acknowledgement's delete (see there).
  db.executeUpdateForEach("update location set msgNo = ? where id = ?",
                          {korva::Value(build.messageNo)}, build.rowIds);
}

}  // namespace

PNXPackBuild PNXPackOperation::selectPack(const std::string& entity) {
  PNXPackBuild build;
  if (PNXSqliteManager* store = PNXSqliteManager::defaultManager()) {
    store->inDatabase([&](PNXDatabase& db) { build = selectRows(db, entity); });
  }
  return build;
}

std::int64_t PNXPackOperation::countRows(const std::string& entity) {
  std::int64_t n = 0;
  if (PNXSqliteManager* store = PNXSqliteManager::defaultManager()) {
    store->inDatabase([&](PNXDatabase& db) {
      auto rows = db.executeQuery("select count(*) as count from location where entity_name = ?",
                                  {korva::Value(entity)});
      if (rows && !rows->empty()) n = rows->value(0, "count").toInteger();
    });
  }
  return n;
}

bool PNXPackOperation::hasMoreRows(const std::string& entity, std::int64_t n) {
  std::int64_t seen = 0;
  if (PNXSqliteManager* store = PNXSqliteManager::defaultManager()) {
    // Only reads: asks for the level the pack's commits use, so a drain does
    // not switch the connection's level (a statement of its own) twice a round.
    store->inDatabase(
        [&](PNXDatabase& db) {
          auto rows = db.executeQuery(
              "select count(*) as count from (select 1 from location where entity_name = ? limit "
              "?)",
              {korva::Value(entity), korva::Value(n + 1)});
          if (rows && !rows->empty()) seen = rows->value(0, "count").toInteger();
        },
        PNXSqliteManager::Sync::Normal);
  }
  return seen > n;
}

bool PNXPackOperation::pack(const std::string& entity) {
  PNXSqliteManager* store = PNXSqliteManager::defaultManager();
  if (store == nullptr) return false;
  PNXPackBuild build;
  beyondPack_.reset();
  // The last pack's rows go and the next pack's rows take its number in one
  // commit, before the frame leaves: an acknowledgement that comes back at
  // once still finds them. Losing this commit to a power cut only means rows
  // go out again under their old numbers, so it need not wait for the disk.
  store->inDatabase(
      [&](PNXDatabase& db) {
        db.transaction([&] {
          if (acked_) PNXPackProtocol::deleteAcknowledged(db, *acked_);
          build = selectRows(db, entity);
          if (build.rowIds.empty()) return;
          if (build.rowIds.size() == 1 && build.payload.size() > kFrameMaxPayload) return;
          stampRows(db, entity, build);
          // The backlog check after this round: when more than its threshold
          // lie beyond this pack already, it need not look again (rows only
          // come after them, and only acknowledgements of packs before them
          // go), which saves the drain a block and a statement each round.
          if (backlogThreshold_) {
            auto rows = db.executeQuery(
                "select count(*) from (select 1 from location where entity_name = ? and id > ? "
                "limit ?)",
                {korva::Value(entity), korva::Value(build.rowIds.back()),
                 korva::Value(*backlogThreshold_ + 1)});
            if (rows && !rows->empty())
              beyondPack_ = {entity, *backlogThreshold_,
                             rows->rows[0][0].toInteger() > *backlogThreshold_};
          }
        });
      },
      PNXSqliteManager::Sync::Normal);
  // Not kept for another try when the commit failed: the rows stay stored and
  // go out again, and the gateway keeps a repeated pack once.
  acked_.reset();
  if (build.rowIds.empty()) return false;
  if (build.rowIds.size() == 1 && build.payload.size() > kFrameMaxPayload) {
    korva::log::error(kTag, "a stored record of " + std::to_string(build.payload.size()) +
                                " bytes can never be sent; dropped");
    store->inDatabase([&](PNXDatabase& db) {
      db.executeUpdate("delete from location where id = ?", {korva::Value(build.rowIds.front())});
    });
    return true;
  }
  auto acknowledged = std::make_shared<PNXPackProtocol::Waiter>(true);
  {
    std::lock_guard<std::mutex> guard(ackMutex_);
    ackWait_ = acknowledged;
  }
  auto frame =
      PNXPackProtocol::frameForPack(build.payload, build.messageNo, build.rowIds, acknowledged);
  if (inProcessOfPacking_) {
    PNXSocketManager::defaultManager().write(std::move(frame));
    acknowledged->acknowledged.wait(std::chrono::seconds(PNXSemaphoreWaitOverTime));
  }
  acked_ = PNXPackProtocol::stopWaiting(build.messageNo, acknowledged);
  // Handed over only when the number carried this pack alone: its rows.
  if (acked_ && build.wholeRange) acked_->entity = entity;
  std::lock_guard<std::mutex> guard(ackMutex_);
  ackWait_.reset();
  return true;
}

void PNXPackOperation::deleteAcknowledged() {
  if (!acked_) return;
  if (PNXSqliteManager* store = PNXSqliteManager::defaultManager()) {
    store->inDatabase(
        [&](PNXDatabase& db) {
          db.transaction([&] { PNXPackProtocol::deleteAcknowledged(db, *acked_); });
        },
        PNXSqliteManager::Sync::Normal);
  }
  acked_.reset();
}

bool PNXPackOperation::hasMoreRowsAfterDelete(const std::string& entity, std::int64_t n) const {
  if (beyondPack_ && beyondPack_->more && beyondPack_->threshold == n &&
      beyondPack_->entity == entity)
    return true;
  // The rows left for deleting are still stored and are all `entity`'s.
  const auto waiting = acked_ ? static_cast<std::int64_t>(acked_->rows.size()) : 0;
  return hasMoreRows(entity, n + waiting);
}

void PNXPackOperation::stop() {
  inProcessOfPacking_ = false;
  waitSema_.signal();
  std::lock_guard<std::mutex> guard(ackMutex_);
  if (ackWait_) ackWait_->acknowledged.signal();
}

void PNXPackOperation::main() {
  // The periods come from the settings file. While a backlog drains, rounds
  // follow each other at once, and reading the file each round would cost
  // more than the round's own work: then it is read once a second.
  std::uint64_t g = 0, p = 0;
  std::optional<std::chrono::steady_clock::time_point> periodsRead;
  while (inProcessOfPacking_) {
    const std::string entity = PNXStaticData::entityName();
    pack(entity);
    const auto now = std::chrono::steady_clock::now();
    if (!periodsRead || now - *periodsRead >= std::chrono::seconds(1)) {
      g = PNXSetupInfo::gatherInterval();
      p = PNXSetupInfo::packInterval();
      periodsRead = now;
    }
    // Also what the next pack counts beyond itself against.
    if (g > 0)
      backlogThreshold_ = static_cast<std::int64_t>(2 * (p / g));
    else
      backlogThreshold_.reset();
    const bool backlog = g > 0 && hasMoreRowsAfterDelete(entity, *backlogThreshold_);
    if (!inProcessOfPacking_) break;
    if (backlog && PNXNetworkManager::defaultManager().status()) continue;
    deleteAcknowledged();
    waitSema_.wait(std::chrono::seconds(static_cast<std::int64_t>(p)));
    periodsRead.reset();
  }
  deleteAcknowledged();
}

void PNXLegacyCachePackOperation::main() {
  std::set<std::string> entities;
  if (PNXSqliteManager* store = PNXSqliteManager::defaultManager()) {
    store->inDatabase([&](PNXDatabase& db) {
      auto rows = db.executeQuery("select distinct entity_name from location");
      if (!rows) return;
      for (std::size_t i = 0; i < rows->size(); ++i)
        entities.insert(rows->value(i, "entity_name").toText());
    });
  }
  entities.erase(PNXStaticData::entityName());
  backlogThreshold_ = 0;
  for (const std::string& entity : entities) {
    if (!inProcessOfPacking_) break;
    // A round that takes nothing cannot make progress: leave the rest.
    while (pack(entity)) {
      if (!inProcessOfPacking_ || !hasMoreRowsAfterDelete(entity, 0)) break;
    }
  }
  deleteAcknowledged();
}
