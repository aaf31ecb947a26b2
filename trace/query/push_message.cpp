/*
 * Parses the alarm text once and copies its fields into a new content object, which the returned
 * message then shares. The current point's keys lie at the top level beside the alarm's own, while
 * the previous point is a nested object of the same shape, so alarm_point reads both.
 */
#include "trace/query/push_message.h"

#include "platform/base/value.h"

namespace tracesdk::query {

namespace {

std::shared_ptr<PNXFenceAlarmLocationPoint> alarm_point(const korva::Value& object) {
  auto point = std::make_shared<PNXFenceAlarmLocationPoint>();
  const korva::Value* latitude = object.find("latitude");
  const korva::Value* longitude = object.find("longitude");
  // The coordinate is set only when both keys are present; with "latitude" alone it keeps its
  // default instead of becoming half a position.
  if (latitude && longitude) point->coordinate = {latitude->toDouble(), longitude->toDouble()};
  if (const auto* v = object.find("coord_type"))
    point->coordType = static_cast<std::uint8_t>(v->toInteger());
  if (const auto* v = object.find("time"))
    point->loctime = static_cast<std::uint64_t>(v->toInteger());
  if (const auto* v = object.find("create_time"))
    point->createTime = static_cast<std::uint64_t>(v->toInteger());
  if (const auto* v = object.find("radius")) point->radius = v->toDouble();
  return point;
}

}  // namespace

std::shared_ptr<PNXPushMessage> fence_alarm_push_message(std::uint8_t infoType,
                                                         std::string_view content) {
  // Text that does not parse and valid JSON of another kind, such as a bare list, both end here,
  // so callers must test the result for null.
  auto json = korva::Value::fromJson(content);
  if (!json || !json->ifDictionary()) return nullptr;
  const korva::Value& object = *json;
  auto alarm = std::make_shared<PNXPushMessageFenceAlarmContent>();
  if (const auto* v = object.find("fence_id")) alarm->fenceID = v->toUnsigned();
  if (const auto* v = object.find("fence"); v && v->ifText()) alarm->fenceName = *v->ifText();
  if (const auto* v = object.find("monitored_person"); v && v->ifText())
    alarm->monitoredObject = *v->ifText();
  if (const auto* v = object.find("action"))
    alarm->actionType = static_cast<std::uint8_t>(v->toInteger());
  alarm->currentPoint = alarm_point(object);
  if (const auto* pre = object.find("pre_point")) alarm->previousPoint = alarm_point(*pre);
  auto message = std::make_shared<PNXPushMessage>();
  message->type = infoType;
  message->content = alarm;
  return message;
}

}  // namespace tracesdk::query
