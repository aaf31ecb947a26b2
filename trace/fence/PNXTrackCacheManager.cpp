/*
 * Summarises and deletes rows of the location table with SQL and hands the outcome to the delegate
 * as a status answer. Both operations take the same path: stop when the delegate is missing or
 * does not take the callback, answer status 1 when there is no store, run the statement inside
 * inDatabase, then deliver. Names and times are bound as arguments instead of being pasted into
 * the SQL text, and results leave the database callback through captured locals.
 */
#include "trace/fence/PNXTrackCacheManager.h"

#include <string>
#include <vector>

#include "trace/query/query_answer.h"
#include "trace/store/PNXSqliteManager.h"

namespace {

constexpr const char* kStoreFailure = "SDK缓存管理服务内部错误";
constexpr const char* kClearFailure = "清空客户端缓存数据时出现服务内部错误";
constexpr const char* kClearDone = "清空客户端缓存数据成功";
constexpr const char* kInfoDone = "查询客户端轨迹缓存信息成功";

using Method = PNXTrackDelegate::Method;

korva::Value answer(std::uint64_t status, const char* message, std::uint64_t tag) {
  return tracesdk::query::status_answer(status, message, tag);
}

}  // namespace

PNXTrackCacheManager& PNXTrackCacheManager::defaultManager() {
  // Created on first use and never deleted, so the reference stays valid even while other static
  // objects are being destroyed at exit.
  static PNXTrackCacheManager* manager = new PNXTrackCacheManager();
  return *manager;
}

void PNXTrackCacheManager::queryTrackCacheInfoWith(
    const PNXQueryTrackCacheInfoRequest& request,
    const std::shared_ptr<PNXTrackDelegate>& delegate) {
  if (!delegate || !delegate->respondsTo(Method::onQueryTrackCacheInfo)) return;
  PNXSqliteManager* store = PNXSqliteManager::defaultManager();
  if (store == nullptr) {
    tracesdk::query::deliver(*delegate, &PNXTrackDelegate::onQueryTrackCacheInfo,
                             answer(1, kStoreFailure, request.tag));
    return;
  }
  const std::string columns =
      "select ifnull(min(timestamp),0) as timestamp_min, ifnull(max(timestamp),0) as "
      "timestamp_max, "
      "count(*) as total_num, entity_name from location";
  std::string sql = columns + " group by entity_name";
  std::vector<korva::Value> arguments;
  // A list that is present but empty counts as no filter, so the summary then covers every entity
  // name. Otherwise the placeholders must match the arguments bound below in number: two names
  // need two of each.
  if (request.entityNames && !request.entityNames->empty()) {
    sql = columns + " where entity_name in (" +
          PNXSqliteManager::placeholders(request.entityNames->size()) + ") group by entity_name";
    for (const std::string& name : *request.entityNames) arguments.emplace_back(name);
  }
  korva::ValueArray entries;
  store->inDatabase([&](PNXDatabase& db) {
    auto rows = db.executeQuery(sql, arguments);
    if (!rows) return;
    for (std::size_t i = 0; i < rows->size(); ++i) {
      entries.emplace_back(korva::ValueDictionary{
          {"entity_name", rows->value(i, "entity_name").toText()},
          {"start_time", static_cast<std::int32_t>(rows->value(i, "timestamp_min").toInteger())},
          {"end_time", static_cast<std::int32_t>(rows->value(i, "timestamp_max").toInteger())},
          {"total", static_cast<std::int32_t>(rows->value(i, "total_num").toInteger())},
      });
    }
  });
  korva::Value result = answer(0, kInfoDone, request.tag);
  result["result"] = std::move(entries);
  tracesdk::query::deliver(*delegate, &PNXTrackDelegate::onQueryTrackCacheInfo, result);
}

void PNXTrackCacheManager::clearTrackCacheWith(const PNXClearTrackCacheRequest& request,
                                               const std::shared_ptr<PNXTrackDelegate>& delegate) {
  if (!delegate || !delegate->respondsTo(Method::onClearTrackCache)) return;
  auto reply = [&](std::uint64_t status, const char* message) {
    tracesdk::query::deliver(*delegate, &PNXTrackDelegate::onClearTrackCache,
                             answer(status, message, request.tag));
  };
  PNXSqliteManager* store = PNXSqliteManager::defaultManager();
  if (store == nullptr) return reply(1, kStoreFailure);

  // No options, or an empty list of them, selects the whole table.
  if (!request.options || request.options->empty()) {
    bool done = false;
    store->inDatabase([&](PNXDatabase& db) { done = db.executeUpdate("delete from location"); });
    return reply(done ? 0 : 1, done ? kClearDone : kClearFailure);
  }
  for (const auto& option : *request.options) {
    std::string sql = "delete from location where entity_name = ?";
    std::vector<korva::Value> arguments;
    // An option without a name binds an empty value. Taken as SQL null it equals nothing, so the
    // statement deletes no row instead of spreading to every entity.
    arguments.push_back(option && option->entityName ? korva::Value(*option->entityName)
                                                     : korva::Value());
    const std::uint64_t start = option ? option->startTime : 0;
    const std::uint64_t end = option ? option->endTime : 0;
    // Zero leaves that side of the time range open, and both limits are inclusive. Start 100 with
    // end 0 deletes the name's rows from 100 onwards; 100 with 200 deletes those from 100 to 200.
    if (start != 0) {
      sql += " and timestamp >= ?";
      arguments.emplace_back(start);
    }
    if (end != 0) {
      sql += " and timestamp <= ?";
      arguments.emplace_back(end);
    }
    bool done = false;
    store->inDatabase([&](PNXDatabase& db) { done = db.executeUpdate(sql, arguments); });
    // The first failure ends the request with status 1, and the options after it are not tried.
    if (!done) return reply(1, kClearFailure);
  }
  reply(0, kClearDone);
}
