/*
 * Sends track uploads and track queries to the query API. Both uploads take a point's keys from
 * point_fields: the single upload lays them out as separate parameters, the batch packs them as
 * JSON objects into one "point_list". Each operation returns silently when the delegate, the
 * request or the callback is lacking; some then refuse bad input through the delegate, and only
 * after that is anything sent. Failed uploads are answered without a tag, failed queries with one.
 */
#include "trace/query/PNXTrackManager.h"

#include <typeinfo>
#include <utility>
#include <vector>

#include "trace/query/query_operation.h"

namespace tracesdk::query {

namespace {

using Method = PNXTrackDelegate::Method;

// The point keys in the order they are set, without "service_id" and the
// custom data.
std::vector<std::pair<std::string, korva::Value>> point_fields(const PNXCustomTrackPoint& point) {
  // The entity name must stay first: addTrackPointWith looks for it at the front in order to place
  // "service_id" right after it. Zero numbers count as unset and yield no entry.
  std::vector<std::pair<std::string, korva::Value>> fields;
  if (point.entityName) fields.emplace_back("entity_name", korva::Value(*point.entityName));
  if (is_nonzero(point.coordinate.latitude))
    fields.emplace_back("latitude", point.coordinate.latitude);
  if (is_nonzero(point.coordinate.longitude))
    fields.emplace_back("longitude", point.coordinate.longitude);
  if (point.loctime != 0) fields.emplace_back("loc_time", korva::Value(point.loctime));
  if (auto text = coord_type_text(point.coordType)) fields.emplace_back("coord_type_input", *text);
  if (is_nonzero(point.speed)) fields.emplace_back("speed", point.speed);
  if (point.direction != 0) fields.emplace_back("direction", korva::Value(point.direction));
  if (is_nonzero(point.height)) fields.emplace_back("height", point.height);
  if (is_nonzero(point.radius)) fields.emplace_back("radius", point.radius);
  return fields;
}

void set_process_option(QueryParameters& p,
                        const std::shared_ptr<PNXQueryTrackProcessOption>& option) {
  // Both a missing option and one whose text comes out empty leave "process_option" out.
  if (!option) return;
  std::string text = track_process_option_text(*option);
  if (!text.empty()) p.set("process_option", std::move(text));
}

// The keys the distance and history queries share, in their order.
template <typename Request>
QueryParameters span_parameters(const Request& request) {
  QueryParameters p = PNXHTTPBaseManager::parameters();
  if (request.entityName) p.set("entity_name", *request.entityName);
  p.set("service_id", request.serviceID);
  set_time_span(p, request.startTime, request.endTime);
  // The option is read only when processing is requested; with isProcessed false, a filled
  // processOption has no effect on the request.
  if (request.isProcessed) {
    p.set("is_processed", std::uint64_t{1});
    set_process_option(p, request.processOption);
  }
  if (auto text = supplement_mode_text(request.supplementMode)) p.set("supplement_mode", *text);
  return p;
}

}  // namespace

std::string track_process_option_text(const PNXQueryTrackProcessOption& option) {
  std::vector<std::string> parts;
  // Denoising is mentioned only when switched off, the other settings only when they hold
  // something. With denoise off, map matching on, threshold 20 and no transport mode text, the
  // result is "need_denoise=0,need_mapmatch=1,radius_threshold=20"; with denoise on and the rest
  // unset it is empty.
  if (!option.denoise) parts.emplace_back("need_denoise=0");
  if (option.mapMatch) parts.emplace_back("need_mapmatch=1");
  if (option.radiusThreshold != 0)
    parts.push_back("radius_threshold=" + std::to_string(option.radiusThreshold));
  if (auto mode = transport_mode_text(option.transportMode))
    parts.push_back("transport_mode=" + *mode);
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : ",") + part;
  return text;
}

PNXTrackManager& PNXTrackManager::defaultManager() {
  static PNXTrackManager* manager = new PNXTrackManager();
  return *manager;
}

void PNXTrackManager::addTrackPointWith(const PNXAddCustomTrackPointRequest* request,
                                        const std::shared_ptr<PNXTrackDelegate>& delegate) {
  if (!delegate || !request || !delegate->respondsTo(Method::onAddCustomTrackPoint)) return;
  const auto callback = &PNXTrackDelegate::onAddCustomTrackPoint;
  // The refusal reaches the delegate through the same callback as a real answer, which is why
  // respondsTo is checked beforehand.
  if (!request->customTrackPoint) {
    refuse(*delegate, callback, "customTrackPoint为空", request->tag);
    return;
  }
  const PNXCustomTrackPoint& point = *request->customTrackPoint;
  QueryParameters p = parameters();
  auto fields = point_fields(point);
  auto field = fields.begin();
  // A value without a text form (a number that is not finite) is left out.
  auto set_field = [&p](const std::pair<std::string, korva::Value>& f) {
    if (auto text = parameter_text(f.second)) p.set(f.first, std::move(*text));
  };
  // The end test guards the dereference, since a point with nothing set gives no fields. The
  // iterator then moves past the name, so the loop below does not set it again.
  if (field != fields.end() && field->first == "entity_name") set_field(*field++);
  p.set("service_id", request->serviceID);
  for (; field != fields.end(); ++field) set_field(*field);
  // Custom data is merged after the point's own keys are in place.
  if (point.customData) p.merge(*point.customData);
  send_to(delegate, callback, HttpMethod::Post, "/track/addpoint", p, request->tag,
          FailureAnswer{kServiceFailure, false});
}

void PNXTrackManager::batchAddTrackPointWith(const PNXBatchAddCustomTrackPointRequest* request,
                                             const std::shared_ptr<PNXTrackDelegate>& delegate) {
  if (!delegate || !request || !delegate->respondsTo(Method::onBatchAddCustomTrackPoint)) return;
  const auto callback = &PNXTrackDelegate::onBatchAddCustomTrackPoint;
  if (!request->customTrackPoints || request->customTrackPoints->empty()) {
    refuse(*delegate, callback, "customTrackPoints为空", request->tag);
    return;
  }
  QueryParameters p = parameters();
  // The service ID is sent once for the whole batch; each point object carries its own entity
  // name.
  p.set("service_id", request->serviceID);
  korva::ValueArray list;
  for (const auto& point : *request->customTrackPoints) {
    const PNXCustomTrackPoint* item = point.get();
    // The null test comes first so that typeid is not applied through a null pointer. One bad
    // element refuses the whole batch: the list is still local here, so no earlier point has been
    // sent.
    if (!item || typeid(*item) != typeid(PNXCustomTrackPoint)) {
      refuse(*delegate, callback, "customTrackPoints数组的元素应该为PNXCustomTrackPoint *类型",
             request->tag);
      return;
    }
    korva::Value object{korva::ValueDictionary{}};
    // The fields are a fresh temporary, bound by non-const reference so that their values can be
    // moved out.
    for (auto& [key, value] : point_fields(*point)) object[key] = std::move(value);
    if (point->customData) {
      // Written after the point's fields, so a custom key named "speed" replaces the point's own
      // speed.
      for (const auto& [key, value] : *point->customData) object[key] = value;
    }
    list.push_back(std::move(object));
  }
  if (auto json = korva::Value(std::move(list)).toJson(korva::Value::JsonStyle::Compact)) {
    p.set("point_list", std::move(*json));
  }
  send_to(delegate, callback, HttpMethod::Post, "/track/addpoints", p, request->tag,
          FailureAnswer{kServiceFailure, false});
}

void PNXTrackManager::queryTrackLatestPointWith(const PNXQueryTrackLatestPointRequest* request,
                                                const std::shared_ptr<PNXTrackDelegate>& delegate) {
  if (!delegate || !request || !delegate->respondsTo(Method::onQueryTrackLatestPoint)) return;
  const auto callback = &PNXTrackDelegate::onQueryTrackLatestPoint;
  if (output_refused(*request, *delegate, callback)) return;
  QueryParameters p = parameters();
  if (request->entityName) p.set("entity_name", *request->entityName);
  p.set("service_id", request->serviceID);
  // Unlike the distance and history queries, this one passes the option on without an isProcessed
  // flag.
  set_process_option(p, request->processOption);
  set_output_coord_type(p, request->outputCoordType);
  send_to(delegate, callback, HttpMethod::Get, "/track/getlatestpoint", p, request->tag,
          FailureAnswer{kServiceFailure});
}

void PNXTrackManager::queryTrackDistanceWith(const PNXQueryTrackDistanceRequest* request,
                                             const std::shared_ptr<PNXTrackDelegate>& delegate) {
  if (!delegate || !request || !delegate->respondsTo(Method::onQueryTrackDistance)) return;
  // Distance needs nothing beyond the shared span keys; no output coordinate type is involved, so
  // there is no output check.
  QueryParameters p = span_parameters(*request);
  send_to(delegate, &PNXTrackDelegate::onQueryTrackDistance, HttpMethod::Get, "/track/getdistance",
          p, request->tag, FailureAnswer{kServiceFailure});
}

void PNXTrackManager::queryHistoryTrackWith(const PNXQueryHistoryTrackRequest* request,
                                            const std::shared_ptr<PNXTrackDelegate>& delegate) {
  if (!delegate || !request || !delegate->respondsTo(Method::onQueryHistoryTrack)) return;
  const auto callback = &PNXTrackDelegate::onQueryHistoryTrack;
  // Checked before the parameters are built, because a refused request is already answered and
  // must not be sent as well.
  if (output_refused(*request, *delegate, callback)) return;
  QueryParameters p = span_parameters(*request);
  set_output_coord_type(p, request->outputCoordType);
  // Sort order and paging are added only when set, so an index and size of 0 leave both page keys
  // out.
  if (auto text = sort_type_text(request->sortType)) p.set("sort_type", *text);
  if (request->pageIndex != 0) p.set("page_index", request->pageIndex);
  if (request->pageSize != 0) p.set("page_size", request->pageSize);
  send_to(delegate, callback, HttpMethod::Get, "/track/gettrack", p, request->tag,
          FailureAnswer{kServiceFailure});
}

}  // namespace tracesdk::query
