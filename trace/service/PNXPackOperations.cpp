#include "trace/service/PNXPackOperations.h"

#include <KorvaTraceSDK/PNXConstants.h>
#include <KorvaTraceSDK/PNXStaticData.h>

#include <algorithm>
#include <chrono>
#include <set>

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
  auto rows = db.executeQuery("select * from location where entity_name=? order by id limit ?",
                              {korva::Value(entity), korva::Value(PNXSQLITESelectLimit)});
  if (!rows) return build;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const korva::Value& bytes = rows->value(i, "location");
    const korva::Data* record = bytes.ifData();
    if (record == nullptr) continue;
    if (build.payload.size() + record->size() >= capacity) {
      // A record that alone reaches the capacity goes in a pack of its own.
      if (!build.payload.empty()) break;
      build.payload = *record;
      build.rowIds.push_back(rows->value(i, "id").toInteger());
      build.messageNo = static_cast<std::uint64_t>(rows->value(i, "msgNo").toInteger());
      break;
    }
    build.payload.insert(build.payload.end(), record->begin(), record->end());
    build.rowIds.push_back(rows->value(i, "id").toInteger());
    build.messageNo =
        std::max(build.messageNo, static_cast<std::uint64_t>(rows->value(i, "msgNo").toInteger()));
  }
  return build;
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
    store->inDatabase([&](PNXDatabase& db) {
      auto rows = db.executeQuery(
          "select count(*) as count from (select 1 from location where entity_name = ? limit ?)",
          {korva::Value(entity), korva::Value(n + 1)});
      if (rows && !rows->empty()) seen = rows->value(0, "count").toInteger();
    });
  }
  return seen > n;
}

bool PNXPackOperation::pack(const std::string& entity) {
  PNXSqliteManager* store = PNXSqliteManager::defaultManager();
  if (store == nullptr) return false;
  PNXPackBuild build;
  // The rows take the pack's number before the frame leaves: an
  // acknowledgement that comes back at once still finds them. Losing this
  // commit to a power cut only means the rows go out again under their old
  // numbers, so it need not wait for the disk.
  store->inDatabase(
      [&](PNXDatabase& db) {
        build = selectRows(db, entity);
        if (build.rowIds.empty()) return;
        if (build.rowIds.size() == 1 && build.payload.size() > kFrameMaxPayload) return;
        std::vector<korva::Value> args{korva::Value(build.messageNo)};
        for (std::int64_t id : build.rowIds) args.emplace_back(id);
        db.executeUpdate("update location set msgNo = ? where id in (" +
                             PNXSqliteManager::placeholders(build.rowIds.size()) + ")",
                         args);
      },
      PNXSqliteManager::Sync::Normal);
  if (build.rowIds.empty()) return false;
  if (build.rowIds.size() == 1 && build.payload.size() > kFrameMaxPayload) {
    korva::log::error(kTag, "a stored record of " + std::to_string(build.payload.size()) +
                                " bytes can never be sent; dropped");
    store->inDatabase([&](PNXDatabase& db) {
      db.executeUpdate("delete from location where id = ?", {korva::Value(build.rowIds.front())});
    });
    return true;
  }
  auto acknowledged = std::make_shared<korva::DispatchSemaphore>(0);
  {
    std::lock_guard<std::mutex> guard(ackMutex_);
    ackWait_ = acknowledged;
  }
  auto frame =
      PNXPackProtocol::frameForPack(build.payload, build.messageNo, build.rowIds, acknowledged);
  if (inProcessOfPacking_) {
    PNXSocketManager::defaultManager().write(std::move(frame));
    acknowledged->wait(std::chrono::seconds(PNXSemaphoreWaitOverTime));
  }
  PNXPackProtocol::stopWaiting(build.messageNo, acknowledged);
  std::lock_guard<std::mutex> guard(ackMutex_);
  ackWait_.reset();
  return true;
}

void PNXPackOperation::stop() {
  inProcessOfPacking_ = false;
  waitSema_.signal();
  std::lock_guard<std::mutex> guard(ackMutex_);
  if (ackWait_) ackWait_->signal();
}

void PNXPackOperation::main() {
  while (inProcessOfPacking_) {
    const std::string entity = PNXStaticData::entityName();
    pack(entity);
    const std::uint64_t g = PNXSetupInfo::gatherInterval();
    const std::uint64_t p = PNXSetupInfo::packInterval();
    const bool backlog = g > 0 && hasMoreRows(entity, static_cast<std::int64_t>(2 * (p / g)));
    if (!inProcessOfPacking_) break;
    if (backlog && PNXNetworkManager::defaultManager().status()) continue;
    waitSema_.wait(std::chrono::seconds(static_cast<std::int64_t>(p)));
  }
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
  for (const std::string& entity : entities) {
    if (!inProcessOfPacking_) return;
    // A round that takes nothing cannot make progress: leave the rest.
    while (pack(entity)) {
      if (!inProcessOfPacking_) return;
      if (!hasMoreRows(entity, 0)) break;
    }
  }
}
