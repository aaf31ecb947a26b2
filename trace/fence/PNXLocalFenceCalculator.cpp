/*
 * Turns fence rows into value dictionaries, works out on which side of a circle a point lies, and
 * raises an alarm when that side has changed. calculateStatus drives the work: it takes the
 * current and previous positions, loads the entity's fences through fenceDescription and
 * fenceInfo, and compares each fresh relation with the status kept in the row. That column carries
 * the last relation from one evaluation to the next, so a crossing is a difference between stored
 * and fresh status, not between the two positions. The previous position has to exist, but it is
 * otherwise used just to accompany the alarm.
 */
#include "trace/fence/PNXLocalFenceCalculator.h"

#include <cfloat>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include <KorvaTraceSDK/PNXStaticData.h>

#include "trace/coord/PNXCoordtrans.h"
#include "trace/service/PNXCategories.h"
#include "trace/service/PNXNotifications.h"

namespace {

constexpr std::uint8_t kWgs84 = 1;
constexpr std::uint8_t kKr09 = 3;
constexpr std::int64_t kLocalFenceAlarm = 4;  // push-message type

// Re-entrant: a delegate told of an alarm may update a fence, which evaluates
// again on the same thread.
std::recursive_mutex& evaluationMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// A zero in either coordinate counts as no position, which makes calculateStatus stop before it
// reads a fence.
bool hasPosition(const PNXLocation& location) {
  return location.latitude != 0 && location.longitude != 0;
}

korva::Coordinate toKr09(const PNXLocation& location) {
  return PNXCoordtrans::coordtrans({location.latitude, location.longitude}, kWgs84, kKr09);
}

double rounded6(double value) {
  return PNXDecimalNumber::decimalNumberWithDouble(value, 6).value_or(value);
}

// The stored form of one alarm position: compact JSON bytes.
korva::Value storedAlarmPoint(const PNXLocation& location) {
  korva::Coordinate kr = toKr09(location);
  korva::Value point(korva::ValueDictionary{
      {"latitude", rounded6(kr.latitude)},
      {"longitude", rounded6(kr.longitude)},
      {"loc_time", location.loctime},
      {"create_time", location.loctime},
      {"coord_type", "kr09ll"},
      {"radius", location.accuracy},
  });
  auto json = point.toJson(korva::Value::JsonStyle::Compact);
  // An empty value fills the point's place in the alarm row, so the alarm itself is still
  // inserted.
  if (!json) return korva::Value();
  return korva::Value(korva::Data(json->begin(), json->end()));
}

// The alarm as the trace manager turns it into a push message.
korva::ValueDictionary pushedPoint(const PNXLocation& location) {
  // Unlike the stored form, the coordinates go out unrounded, the coordinate type is the number 3
  // instead of "kr09ll", and the location time sits under "time" instead of "loc_time".
  korva::Coordinate kr = toKr09(location);
  return {
      {"latitude", kr.latitude},
      {"longitude", kr.longitude},
      {"coord_type", kKr09},
      {"time", location.loctime},
      {"create_time", location.loctime},
      {"radius", static_cast<double>(location.accuracy)},
  };
}

// Expects a fence built by fenceDescription, which sets id, name and monitored_object for each
// row; the lookups below are dereferenced without a check.
void reportAlarm(const korva::Value& fence, std::uint64_t actionType, const PNXLocation& current,
                 const PNXLocation& previous) {
  korva::ValueDictionary content = pushedPoint(current);
  content["fence_id"] = fence.find("id")->toInteger();
  content["fence"] = fence.find("name")->toText();
  content["monitored_person"] = fence.find("monitored_object")->toText();
  content["action"] = actionType;
  content["pre_point"] = pushedPoint(previous);
  auto text = korva::Value(std::move(content)).toJson(korva::Value::JsonStyle::Compact);
  if (!text) return;
  PNXPostServiceAction(PNXServiceAction::FenceAlarm,
                       {{"info_type", kLocalFenceAlarm}, {"info_content", *text}});
}

}  // namespace

std::optional<korva::Value> PNXLocalFenceCalculator::fenceInfo(const korva::Value& column) {
  std::string_view text;
  if (const korva::Data* data = column.ifData()) {
    // The view borrows the column's bytes, so the column has to outlive the parse.
    text = std::string_view(reinterpret_cast<const char*>(data->data()), data->size());
  } else if (const std::string* s = column.ifText()) {
    text = *s;
  } else {
    return std::nullopt;
  }
  auto info = korva::Value::fromJson(text);
  if (!info) return std::nullopt;
  return std::move(*info);
}

std::optional<korva::Value> PNXLocalFenceCalculator::fenceDescription(const PNXResultSet& rows,
                                                                      std::size_t row) {
  auto info = fenceInfo(rows.value(row, "info"));
  if (!info) return std::nullopt;
  korva::Value fence(korva::ValueDictionary{
      {"id", static_cast<std::int32_t>(rows.value(row, "id").toInteger())},
      {"name", rows.value(row, "name").toText()},
      {"status", rows.value(row, "status").toInteger()},
      {"shape", rows.value(row, "shape").toInteger()},
      {"monitored_object", rows.value(row, "monitored_object").toText()},
  });
  // Circle keys exist just for shape 0. A key missing from the info becomes 0.0, and a radius of 0
  // places each point outside.
  if (rows.value(row, "shape").toInteger() == 0) {
    for (const char* key : {"latitude", "longitude", "radius", "denoiseAccuracy"}) {
      const korva::Value* v = info->find(key);
      fence[key] = v != nullptr ? v->toDouble() : 0.0;
    }
  }
  return fence;
}

std::uint64_t PNXLocalFenceCalculator::isPointInCircle(korva::Coordinate point,
                                                       korva::Coordinate center, double radius) {
  // No distance counts as outside. The comparison is strict: with radius 100, a distance of 99.9
  // gives 0, while 100 gives 1.
  std::optional<double> distance = korva::geodesicDistance(center, point);
  if (!distance) return PNXFenceRelationOutside;
  return radius > *distance ? PNXFenceRelationInside : PNXFenceRelationOutside;
}

std::uint64_t PNXLocalFenceCalculator::pointRelationshipWithFence(korva::Coordinate point,
                                                                  const korva::Value& fence) {
  const korva::Value* shape = fence.find("shape");
  // Other shapes carry no circle keys in their description, so they are answered as unknown (2)
  // before the geometry is tried. A description without a shape is treated as a circle.
  if (shape != nullptr && shape->toInteger() != 0) return PNXFenceRelationUnknown;
  auto number = [&fence](const char* key) {
    const korva::Value* v = fence.find(key);
    return v != nullptr ? v->toDouble() : 0.0;
  };
  return isPointInCircle(point, {number("latitude"), number("longitude")}, number("radius"));
}

void PNXLocalFenceCalculator::calculateStatus() {
  // Held to the end of the method, alarms included, so evaluations on other threads wait until
  // this one has reported.
  std::lock_guard lock(evaluationMutex());
  const PNXLocation current = PNXStaticData::currentLocation();
  const PNXLocation previous = PNXStaticData::previousLocation();
  if (!hasPosition(current) || !hasPosition(previous)) return;
  const korva::Coordinate point = toKr09(current);
  PNXSqliteManager* store = PNXSqliteManager::defaultManager();
  if (store == nullptr) return;

  // Descriptions are collected first and worked on after the store access has ended, because the
  // loop below opens accesses of its own and reports alarms.
  std::vector<korva::Value> fences;
  const std::string entity = PNXStaticData::entityName();
  store->inDatabase([&](PNXDatabase& db) {
    auto rows = db.executeQuery("select * from fence_entity where monitored_object = ?",
                                {korva::Value(entity)});
    if (!rows) return;
    for (std::size_t i = 0; i < rows->size(); ++i) {
      if (auto fence = fenceDescription(*rows, i)) fences.push_back(std::move(*fence));
    }
  });

  for (const korva::Value& fence : fences) {
    const double denoise =
        fence.find("denoiseAccuracy") != nullptr ? fence.find("denoiseAccuracy")->toDouble() : 0;
    // A fix less accurate than the fence tolerates is ignored and the stored status stays as it
    // was: with denoiseAccuracy 50, an accuracy of 80 skips the fence and 30 evaluates it. A value
    // of 0 turns the filter off.
    if (std::fabs(denoise) > DBL_EPSILON && static_cast<double>(current.accuracy) > denoise)
      continue;
    const std::int64_t before = fence.find("status")->toInteger();
    const std::uint64_t now = pointRelationshipWithFence(point, fence);
    if (before == static_cast<std::int64_t>(now)) continue;
    const std::int64_t id = fence.find("id")->toInteger();
    // The new status is written before the alarm goes out, so an evaluation started by the
    // delegate reads the updated row.
    store->inDatabase([&](PNXDatabase& db) {
      db.executeUpdate("update fence_entity set status = ? where id = ?",
                       {korva::Value(now), korva::Value(id)});
    });
    const char* action = nullptr;
    std::uint64_t actionType = 0;
    if (before == PNXFenceRelationInside && now == PNXFenceRelationOutside) {
      action = "exit";
      actionType = 2;
    } else if (before == PNXFenceRelationOutside && now == PNXFenceRelationInside) {
      action = "enter";
      actionType = 1;
    } else {
      // Changes to or from unknown update the row without an alarm. A new fence stored with status
      // 2 whose first evaluation gives 0 ends here; a later 1 is then an exit.
      continue;
    }
    // Values are bound by position, so their order has to match the columns of local_fence_alarm.
    // The empty first value stands in the key's place.
    std::vector<korva::Value> alarm{korva::Value(),
                                    korva::Value(id),
                                    *fence.find("name"),
                                    *fence.find("monitored_object"),
                                    korva::Value(action),
                                    korva::Value(current.loctime),
                                    storedAlarmPoint(current),
                                    storedAlarmPoint(previous)};
    store->inDatabase([&](PNXDatabase& db) {
      db.executeUpdate("insert into local_fence_alarm values(?,?,?,?,?,?,?,?)", alarm);
    });
    reportAlarm(fence, actionType, current, previous);
  }
}
