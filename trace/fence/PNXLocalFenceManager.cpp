/*
 * Answers the client-side fence operations: it checks a request, reads or changes the fence tables
 * through the shared store, and delivers the outcome to the delegate callback of that operation.
 * Each operation first makes sure that the delegate implements its callback and does nothing at
 * all if not. Answers carry status 0 for success, 2 for a rejected argument and 1 for an internal
 * failure. Centres and custom points are converted to kr09ll before they are stored or compared,
 * so the calculator can work in one coordinate system. Store accesses are finished before an
 * answer is sent, and an update ends by evaluating the fences again.
 */
#include "trace/fence/PNXLocalFenceManager.h"

#include <cfloat>
#include <typeinfo>
#include <cmath>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "trace/coord/PNXCoordtrans.h"
#include "trace/fence/PNXLocalFenceCalculator.h"
#include "trace/query/query_answer.h"
#include "trace/store/PNXSqliteManager.h"

namespace {

using Method = PNXFenceDelegate::Method;
using Callback = void (PNXFenceDelegate::*)(korva::Data);

constexpr std::uint8_t kKr09 = 3;
constexpr std::uint64_t kWeek = 604800;

constexpr const char* kInternal = "SDK地理围栏服务内部错误";

// Written as a negation, so a coordinate that is not a number passes, since each comparison with
// it is false. Create and update catch such values later through finite.
bool inRange(korva::Coordinate c) {
  return !(c.latitude < -90 || c.latitude > 90 || c.longitude < -180 || c.longitude > 180);
}
bool validType(std::uint8_t type) { return type >= 1 && type <= 3; }
// Empty text and empty id lists count as not given, just like an absent value.
bool given(const std::optional<std::string>& text) { return text && !text->empty(); }
bool given(const std::optional<PNXFenceIDList>& ids) { return ids && !ids->empty(); }

// The answer of one operation, delivered once to its callback.
class Answer {
 public:
  Answer(const std::shared_ptr<PNXFenceDelegate>& delegate, Callback callback, std::uint64_t tag)
      : delegate_(delegate), callback_(callback), tag_(tag) {}
  void send(std::uint64_t status, const std::string& message, korva::ValueDictionary extra = {}) {
    korva::Value answer = tracesdk::query::status_answer(status, message, tag_);
    // Extra entries are set after the common ones, so an extra with the same key would replace the
    // common value.
    for (auto& [key, value] : extra) answer[key] = std::move(value);
    tracesdk::query::deliver(*delegate_, callback_, answer);
  }

 private:
  // A reference, not a shared owner: an Answer must not outlive the delegate argument of the
  // method that created it.
  const std::shared_ptr<PNXFenceDelegate>& delegate_;
  Callback callback_;
  std::uint64_t tag_;
};

// Selection by ids and monitored object, as a where clause and its arguments.
struct Selection {
  std::string where;
  std::vector<korva::Value> arguments;
};

// With neither ids nor object the clause stays empty and the statement covers the whole table. Ids
// 7 and 9 with object "car" give " where id in (?,?) AND monitored_object = ?" and the arguments
// 7, 9, "car". idColumn is pasted into the SQL text, so pass a fixed column name and never request
// data.
Selection selection(const std::optional<PNXFenceIDList>& ids,
                    const std::optional<std::string>& object, const char* idColumn = "id") {
  Selection s;
  if (given(ids)) {
    s.where = std::string(" where ") + idColumn + " in (" +
              PNXSqliteManager::placeholders(ids->size()) + ")";
    // One argument for each placeholder, added ahead of the object because binding follows the
    // order of the question marks.
    for (std::uint64_t id : *ids) s.arguments.emplace_back(id);
    if (given(object)) {
      s.where += " AND monitored_object = ?";
      s.arguments.emplace_back(*object);
    }
  } else if (given(object)) {
    s.where = " where monitored_object = ?";
    s.arguments.emplace_back(*object);
  }
  return s;
}

std::optional<korva::Data> compactJson(const korva::Value& value) {
  auto text = value.toJson(korva::Value::JsonStyle::Compact);
  if (!text) return std::nullopt;
  return korva::Data(text->begin(), text->end());
}

// JSON has no form for NaN or infinity, so callers test their numbers before they write the info.
bool finite(std::initializer_list<double> values) {
  for (double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

korva::ValueArray statusEntries(const PNXResultSet& rows) {
  korva::ValueArray entries;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    entries.emplace_back(
        korva::ValueDictionary{{"fence_id", rows.value(i, "id").toInteger()},
                               {"monitored_status", rows.value(i, "status").toInteger()}});
  }
  return entries;
}

}  // namespace

PNXLocalFenceManager& PNXLocalFenceManager::defaultManager() {
  // Created on first use and never deleted, so the reference stays valid while other static
  // objects are destroyed at exit.
  static PNXLocalFenceManager* manager = new PNXLocalFenceManager();
  return *manager;
}

void PNXLocalFenceManager::createLocalCircleFenceWith(
    const PNXCreateLocalFenceRequest& request, const std::shared_ptr<PNXFenceDelegate>& delegate) {
  if (!delegate || !delegate->respondsTo(Method::onCreateLocalFence)) return;
  auto fence = std::dynamic_pointer_cast<PNXLocalCircleFence>(request.fence);
  if (!fence) return;
  const PNXLocalCircleFence& circle = *fence;
  // The cast above also accepts subclasses; the typeid comparison limits the operation to exactly
  // PNXLocalCircleFence. Any other fence returns without an answer.
  if (typeid(circle) != typeid(PNXLocalCircleFence)) return;
  Answer answer(delegate, &PNXFenceDelegate::onCreateLocalFence, request.tag);
  if (!inRange(fence->center)) return answer.send(2, "圆心坐标的经纬度范围错误");
  if (fence->radius < 0) return answer.send(2, "radius不能为负数");
  if (!given(fence->monitoredObject)) {
    return answer.send(2, "客户端围栏的被监控对象，monitoredObject属性必须为非空字符串");
  }
  if (!validType(fence->coordType)) return answer.send(2, "客户端围栏的坐标类型不合法");
  PNXSqliteManager* store = PNXSqliteManager::defaultManager();
  if (store == nullptr) return answer.send(1, kInternal);

  const std::string name = fence->fenceName.value_or("");
  korva::Coordinate centre = PNXCoordtrans::coordtrans(fence->center, fence->coordType, kKr09);
  korva::Value info(korva::ValueDictionary{{"latitude", centre.latitude},
                                           {"longitude", centre.longitude},
                                           {"radius", fence->radius},
                                           {"denoiseAccuracy", fence->denoiseAccuracy}});
  // Tests the converted centre, so it covers bad input that passed inRange as well as a conversion
  // that gave no usable number. Both end as status 1.
  auto infoBytes =
      finite({centre.latitude, centre.longitude, fence->radius}) ? compactJson(info) : std::nullopt;
  if (!infoBytes) return answer.send(1, kInternal);

  const auto now = static_cast<std::int64_t>(korva::Clock::unixSeconds());
  std::optional<std::int64_t> id;
  store->inDatabase([&](PNXDatabase& db) {
    // Values are bound by column position: an empty key, name, shape 0, creation and modification
    // time, monitored object, status 2 and the info bytes. Status 2 is PNXFenceRelationUnknown, so
    // the first evaluation settles the relation without raising an alarm.
    if (db.executeUpdate("insert into fence_entity values(?,?,?,?,?,?,?,?)",
                         {korva::Value(), korva::Value(name), korva::Value(0), korva::Value(now),
                          korva::Value(now), korva::Value(*fence->monitoredObject), korva::Value(2),
                          korva::Value(*infoBytes)})) {
      // Read in the same store access as the insert, so that the id belongs to this row. It stays
      // empty when the insert fails, which is how the failure is noticed below.
      id = db.lastInsertRowId();
    }
  });
  if (!id) return answer.send(1, kInternal);
  answer.send(0, "创建客户端圆形地理围栏成功", {{"fence_id", *id}});
}

// Merges the request into the stored fence: name, object, centre, radius or denoise accuracy left
// empty or zero keep their stored values. The row is read in one store access and written in a
// second, with the merge in between.
void PNXLocalFenceManager::updateLocalCircleFenceWith(
    const PNXUpdateLocalFenceRequest& request, const std::shared_ptr<PNXFenceDelegate>& delegate) {
  if (!delegate || !delegate->respondsTo(Method::onUpdateLocalFence)) return;
  auto fence = std::dynamic_pointer_cast<PNXLocalCircleFence>(request.fence);
  if (!fence) return;
  const PNXLocalCircleFence& circle = *fence;
  if (typeid(circle) != typeid(PNXLocalCircleFence)) return;
  Answer answer(delegate, &PNXFenceDelegate::onUpdateLocalFence, request.tag);
  if (fence->radius < 0) return answer.send(2, "圆形地理围栏的半径radius不能为负数");
  if (!inRange(fence->center)) return answer.send(2, "圆形地理围栏的经纬度范围错误");
  if (!validType(fence->coordType)) return answer.send(2, "客户端围栏的坐标类型不合法");
  PNXSqliteManager* store = PNXSqliteManager::defaultManager();
  if (store == nullptr) return answer.send(1, kInternal);

  bool found = false;
  std::optional<korva::Value> info;
  std::string storedName;
  std::string storedObject;
  std::int64_t shape = 0;
  store->inDatabase([&](PNXDatabase& db) {
    auto rows =
        db.executeQuery("select * from fence_entity where id = ?", {korva::Value(request.fenceID)});
    if (!rows || rows->empty()) return;
    found = true;
    // Everything needed later is copied out here, because the rows are gone once the lambda ends.
    info = PNXLocalFenceCalculator::fenceInfo(rows->value(0, "info"));
    storedName = rows->value(0, "name").toText();
    storedObject = rows->value(0, "monitored_object").toText();
    shape = rows->value(0, "shape").toInteger();
  });
  if (!found) {
    return answer.send(2,
                       "fenceID为 " + std::to_string(request.fenceID) + " 的客户端地理围栏不存在");
  }
  // The order of these checks decides the answer: a missing row gives 2, unreadable info gives 1,
  // and a fence that is not a circle gives 2.
  if (!info) return answer.send(1, kInternal);
  if (shape != 0) return answer.send(2, "客户端地理围栏的形状不能改变");

  const std::string name = given(fence->fenceName) ? *fence->fenceName : storedName;
  const std::string object = given(fence->monitoredObject) ? *fence->monitoredObject : storedObject;
  // Starting from the stored dictionary keeps the keys this method does not touch. Info that is
  // valid JSON but not a dictionary is replaced by an empty one.
  korva::Value newInfo = info->ifDictionary() ? *info : korva::Value(korva::ValueDictionary{});
  // The centre is replaced as a pair, and just when both coordinates differ from zero. The test
  // uses the caller's values, before conversion.
  if (std::fabs(fence->center.latitude) > DBL_EPSILON &&
      std::fabs(fence->center.longitude) > DBL_EPSILON) {
    korva::Coordinate centre = PNXCoordtrans::coordtrans(fence->center, fence->coordType, kKr09);
    newInfo["latitude"] = centre.latitude;
    newInfo["longitude"] = centre.longitude;
  }
  // Radius 0 means no change: a stored radius of 300 stays 300, and 150 replaces it.
  if (std::fabs(fence->radius) > DBL_EPSILON) newInfo["radius"] = fence->radius;
  if (fence->denoiseAccuracy != 0) newInfo["denoiseAccuracy"] = fence->denoiseAccuracy;
  auto number = [&newInfo](const char* key) {
    const korva::Value* v = newInfo.find(key);
    return v != nullptr ? v->toDouble() : 0.0;
  };
  // Checks the merged numbers rather than the request, so kept values are covered too. A missing
  // key reads as 0.0 and passes.
  auto infoBytes = finite({number("latitude"), number("longitude"), number("radius")})
                       ? compactJson(newInfo)
                       : std::nullopt;
  if (!infoBytes) return answer.send(1, kInternal);

  const auto now = static_cast<std::int64_t>(korva::Clock::unixSeconds());
  bool updated = false;
  store->inDatabase([&](PNXDatabase& db) {
    updated = db.executeUpdate(
        "update fence_entity set modify_time = ?, name = ?, monitored_object = ?, info = ? where "
        "id = ?",
        {korva::Value(now), korva::Value(name), korva::Value(object), korva::Value(*infoBytes),
         korva::Value(request.fenceID)});
  });
  if (updated) {
    answer.send(0, "更新客户端圆形地理围栏成功");
  } else {
    answer.send(1, "更新客户端地理围栏时出现服务内部错误");
  }
  // Runs after a failed write too, but not after the early returns above. The update leaves the
  // status column alone, so if a fence with status 0 is moved off the device, this call finds 1
  // and raises an exit alarm although the device stood still. That alarm follows the answer, on
  // the same thread.
  PNXLocalFenceCalculator::calculateStatus();
}

void PNXLocalFenceManager::deleteLocalFenceWith(const PNXDeleteLocalFenceRequest& request,
                                                const std::shared_ptr<PNXFenceDelegate>& delegate) {
  if (!delegate || !delegate->respondsTo(Method::onDeleteLocalFence)) return;
  Answer answer(delegate, &PNXFenceDelegate::onDeleteLocalFence, request.tag);
  PNXSqliteManager* store = PNXSqliteManager::defaultManager();
  if (store == nullptr) return answer.send(1, kInternal);
  // A request without ids and without an object selects each row, so it deletes all client-side
  // fences.
  Selection s = selection(request.fenceIDs, request.monitoredObject);
  bool deleted = false;
  store->inDatabase([&](PNXDatabase& db) {
    // The answer reflects whether the statement ran, not how many rows matched; the count is not
    // looked at.
    deleted = db.executeUpdate("delete from fence_entity" + s.where, s.arguments);
  });
  if (deleted) {
    answer.send(0, "删除客户端地理围栏成功");
  } else {
    answer.send(1, "删除客户端地理围栏时出现服务内部错误");
  }
}

// Returns the stored definitions without evaluating them. Rows of another shape are listed as
// well, but without centre, radius and denoise accuracy.
void PNXLocalFenceManager::queryLocalFenceWith(const PNXQueryLocalFenceRequest& request,
                                               const std::shared_ptr<PNXFenceDelegate>& delegate) {
  if (!delegate || !delegate->respondsTo(Method::onQueryLocalFence)) return;
  Answer answer(delegate, &PNXFenceDelegate::onQueryLocalFence, request.tag);
  PNXSqliteManager* store = PNXSqliteManager::defaultManager();
  if (store == nullptr) return answer.send(1, kInternal);
  Selection s = selection(request.fenceIDs, request.monitoredObject);
  korva::ValueArray fences;
  bool unreadable = false;
  store->inDatabase([&](PNXDatabase& db) {
    auto rows = db.executeQuery("select * from fence_entity" + s.where, s.arguments);
    if (!rows) return;
    for (std::size_t i = 0; i < rows->size(); ++i) {
      auto info = PNXLocalFenceCalculator::fenceInfo(rows->value(i, "info"));
      if (!info) {
        // One row with unreadable info ends the loop and turns the whole query into an internal
        // error; entries gathered so far are dropped. The answer itself waits until the store
        // access is over.
        unreadable = true;
        return;
      }
      const std::int64_t shape = rows->value(i, "shape").toInteger();
      korva::Value entry(korva::ValueDictionary{
          {"id", rows->value(i, "id").toInteger()},
          {"name", rows->value(i, "name").toText()},
          {"shape", shape},
          {"create_time", static_cast<std::int32_t>(rows->value(i, "create_time").toInteger())},
          {"modify_time", static_cast<std::int32_t>(rows->value(i, "modify_time").toInteger())},
          {"monitored_object", rows->value(i, "monitored_object").toText()},
      });
      if (shape == 0) {
        auto number = [&info](const char* key) {
          const korva::Value* v = info->find(key);
          return v != nullptr ? v->toDouble() : 0.0;
        };
        entry["latitude"] = number("latitude");
        entry["longitude"] = number("longitude");
        entry["radius"] = number("radius");
        // The stored key is denoiseAccuracy, while the answer spells it denoise_accuracy.
        entry["denoise_accuracy"] = number("denoiseAccuracy");
      }
      fences.push_back(std::move(entry));
    }
  });
  if (unreadable) return answer.send(1, kInternal);
  // Counted before the array is moved into the answer.
  const auto size = static_cast<std::int64_t>(fences.size());
  answer.send(0, "查询客户端地理围栏成功", {{"size", size}, {"fences", std::move(fences)}});
}

// Reports the relation saved by the last evaluation and computes nothing, so a fence that has not
// been evaluated yet shows 2. The info column is not read here, so unreadable info does not fail
// this query.
void PNXLocalFenceManager::queryLocalFenceStatusWith(
    const PNXQueryLocalFenceStatusRequest& request,
    const std::shared_ptr<PNXFenceDelegate>& delegate) {
  if (!delegate || !delegate->respondsTo(Method::onQueryLocalFenceStatus)) return;
  Answer answer(delegate, &PNXFenceDelegate::onQueryLocalFenceStatus, request.tag);
  if (!given(request.monitoredObject)) {
    return answer.send(2, "查询被监控对象与客户端地理围栏的位置关系，必须指定monitoredObject属性");
  }
  PNXSqliteManager* store = PNXSqliteManager::defaultManager();
  if (store == nullptr) return answer.send(1, kInternal);
  Selection s = selection(request.fenceIDs, request.monitoredObject);
  korva::ValueArray statuses;
  store->inDatabase([&](PNXDatabase& db) {
    if (auto rows = db.executeQuery("select * from fence_entity" + s.where, s.arguments))
      statuses = statusEntries(*rows);
  });
  const auto size = static_cast<std::int64_t>(statuses.size());
  answer.send(0, "查询监控对象和客户端地理围栏的位置关系成功",
              {{"size", size}, {"monitored_statuses", std::move(statuses)}});
}

// Computes each relation for the given point instead of reading the status column. Nothing is
// written back and no alarm is raised, and the fence's denoise accuracy plays no part.
void PNXLocalFenceManager::queryLocalFenceStatusByCustomLocationWith(
    const PNXQueryLocalFenceStatusByCustomLocationRequest& request,
    const std::shared_ptr<PNXFenceDelegate>& delegate) {
  if (!delegate || !delegate->respondsTo(Method::onQueryLocalFenceStatusByCustomLocation)) return;
  Answer answer(delegate, &PNXFenceDelegate::onQueryLocalFenceStatusByCustomLocation, request.tag);
  if (!given(request.monitoredObject)) {
    return answer.send(
        2, "根据指定的位置，查询被监控对象与客户端地理围栏的位置关系，必须指定monitoredObject属性");
  }
  if (!inRange(request.customLocation)) return answer.send(2, "自定义位置坐标的经纬度范围错误");
  if (!validType(request.coordType)) return answer.send(2, "自定义位置坐标的坐标类型不合法");
  PNXSqliteManager* store = PNXSqliteManager::defaultManager();
  if (store == nullptr) return answer.send(1, kInternal);
  // Converted once, outside the loop, to the kr09ll form that pointRelationshipWithFence expects.
  const korva::Coordinate point =
      PNXCoordtrans::coordtrans(request.customLocation, request.coordType, kKr09);
  Selection s = selection(request.fenceIDs, request.monitoredObject);
  korva::ValueArray statuses;
  bool unreadable = false;
  store->inDatabase([&](PNXDatabase& db) {
    auto rows = db.executeQuery("select * from fence_entity" + s.where, s.arguments);
    if (!rows) return;
    for (std::size_t i = 0; i < rows->size(); ++i) {
      auto fence = PNXLocalFenceCalculator::fenceDescription(*rows, i);
      if (!fence) {
        unreadable = true;
        return;
      }
      // For a fence that is not a circle the relation is 2, so it still appears in the list.
      statuses.emplace_back(korva::ValueDictionary{
          {"fence_id", rows->value(i, "id").toInteger()},
          {"monitored_status",
           PNXLocalFenceCalculator::pointRelationshipWithFence(point, *fence)}});
    }
  });
  if (unreadable) return answer.send(1, kInternal);
  const auto size = static_cast<std::int64_t>(statuses.size());
  answer.send(0, "查询监控对象和客户端地理围栏的位置关系成功",
              {{"size", size}, {"monitored_statuses", std::move(statuses)}});
}

void PNXLocalFenceManager::queryLocalFenceHistoryAlarmWith(
    const PNXQueryLocalFenceHistoryAlarmRequest& request,
    const std::shared_ptr<PNXFenceDelegate>& delegate) {
  if (!delegate || !delegate->respondsTo(Method::onQueryLocalFenceHistoryAlarm)) return;
  Answer answer(delegate, &PNXFenceDelegate::onQueryLocalFenceHistoryAlarm, request.tag);
  if (!given(request.monitoredObject)) {
    return answer.send(2, "查询客户端地理围栏的历史报警信息，必须指定monitoredObject属性");
  }
  // Both limits are allowed: with a clock of 1700000000, times from 1699395200 to 1700000000 pass.
  // The clock is read again on each call.
  auto outsideWeek = [](std::uint64_t t) {
    const std::uint64_t now = korva::Clock::unixSeconds();
    return t < now - kWeek || t > now;
  };
  // Zero means the time was not given, so it skips the window check and gets a default further
  // down.
  if (request.startTime != 0 && outsideWeek(request.startTime)) {
    return answer.send(
        2,
        "查询客户端地理围栏的历史报警信息，若指定startTime，该时间戳必须在7天前到当前时间的范围内");
  }
  if (request.endTime != 0 && outsideWeek(request.endTime)) {
    return answer.send(
        2,
        "查询客户端地理围栏的历史报警信息，若指定endTime，该时间戳必须在7天前到当前时间的范围内");
  }
  if (request.startTime != 0 && request.endTime != 0 && request.endTime < request.startTime) {
    return answer.send(2, "查询客户端地理围栏的历史报警信息，endTime的值不能小于startTime的值");
  }
  PNXSqliteManager* store = PNXSqliteManager::defaultManager();
  if (store == nullptr) return answer.send(1, kInternal);
  const std::uint64_t end = request.endTime != 0 ? request.endTime : korva::Clock::unixSeconds();
  // The default start is counted back from the chosen end, not from now. With an end of two days
  // ago and no start, the search begins nine days ago, earlier than an explicit startTime may lie.
  const std::uint64_t start = request.startTime != 0 ? request.startTime : end - kWeek;
  Selection s = selection(request.fenceIDs, request.monitoredObject, "fence_id");
  // Appending with AND depends on a clause already being there, which the monitoredObject check
  // above guarantees. Start and end are added last to match their placeholders, and both limits
  // are inclusive.
  s.where += " AND timestamp >= ? AND timestamp <= ?";
  s.arguments.emplace_back(start);
  s.arguments.emplace_back(end);
  korva::ValueArray alarms;
  store->inDatabase([&](PNXDatabase& db) {
    auto rows = db.executeQuery("select * from local_fence_alarm" + s.where, s.arguments);
    if (!rows) return;
    for (std::size_t i = 0; i < rows->size(); ++i) {
      korva::Value entry(
          korva::ValueDictionary{{"fence_id", rows->value(i, "fence_id").toInteger()},
                                 {"fence_name", rows->value(i, "fence_name").toText()},
                                 {"monitored_object", rows->value(i, "monitored_object").toText()},
                                 {"action", rows->value(i, "action").toText()}});
      // A position that cannot be read is left out of its entry and the alarm is still listed,
      // unlike fence info, where one unreadable row fails the query.
      if (auto point = PNXLocalFenceCalculator::fenceInfo(rows->value(i, "alarm_point")))
        entry["alarm_point"] = *point;
      if (auto point = PNXLocalFenceCalculator::fenceInfo(rows->value(i, "pre_point")))
        entry["pre_point"] = *point;
      alarms.push_back(std::move(entry));
    }
  });
  const auto size = static_cast<std::int64_t>(alarms.size());
  answer.send(0, "查询客户端地理围栏的历史报警信息成功",
              {{"size", size}, {"alarms", std::move(alarms)}});
}
