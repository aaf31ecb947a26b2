/*
 * Translates fence requests into query parameters and sends them, one method per operation and
 * fence shape. Each method first checks that the request, the delegate and the wanted callback are
 * there, and returns without any answer if not. It then builds on the common parameters with the
 * small set_ helpers, most of which leave a key out when its value is unset, and ends in
 * send_fence, which posts creates, updates and deletes and uses GET for queries. Creates send a
 * shape's core geometry even when it is zero or missing, while updates send only what was filled
 * in.
 */
#include "trace/query/PNXServerFenceManager.h"

#include "trace/query/PNXEntityManager.h"
#include "trace/query/query_operation.h"

namespace tracesdk::query {

namespace {

using Method = PNXFenceDelegate::Method;
using Callback = void (PNXFenceDelegate::*)(korva::Data);

// An absent and an empty string both count as not given. Where the code tests the bare optional
// instead, an empty string is still sent as a value.
bool non_empty(const std::optional<std::string>& text) { return text && !text->empty(); }

// Starting point for each fence request. A service ID of 0 stands for unset and leaves the key
// out, unlike the track operations, which send "service_id" whatever its value.
QueryParameters fence_parameters(std::uint64_t serviceID) {
  QueryParameters p = PNXHTTPBaseManager::parameters();
  if (serviceID != 0) p.set("service_id", serviceID);
  return p;
}

// The conversion returns an optional, so a code that has no text form adds no "coord_type" key.
void set_coord_type(QueryParameters& p, PNXCoordType code) {
  if (auto text = coord_type_text(code)) p.set("coord_type", *text);
}

void set_denoise(QueryParameters& p, std::uint64_t accuracy) {
  if (accuracy != 0) p.set("denoise", accuracy);
}

// Joins the ids with commas and no spaces: 3, 7 and 12 become "3,7,12". The separator depends on
// the text built so far, so the first id gets none. A missing or empty list adds no key at all.
void set_fence_ids(QueryParameters& p, const std::optional<PNXFenceIDList>& ids) {
  if (!ids || ids->empty()) return;
  std::string text;
  for (auto id : *ids) text += (text.empty() ? "" : ",") + std::to_string(id);
  p.set("fence_ids", text);
}

// The list, status and alarm queries: the fences of a non-empty monitored
// object and of the given ids.
QueryParameters selection_parameters(const PNXFenceSelectionRequest& request) {
  QueryParameters p = fence_parameters(request.serviceID);
  if (non_empty(request.monitoredObject)) p.set("monitored_person", *request.monitoredObject);
  set_fence_ids(p, request.fenceIDs);
  return p;
}

// The key is set in either case: a missing list becomes an empty string. Callers that must not
// send an empty "vertexes", such as the updates, have to test the list before calling.
void set_vertexes(QueryParameters& p, const std::optional<PNXVertexList>& vertexes) {
  p.set("vertexes", vertexes ? coordinate_list_text(*vertexes) : std::string());
}

// Latitude and longitude each sent when not equal to 0.0 (NaN included).
void set_location_if_given(QueryParameters& p, korva::Coordinate c) {
  // The two values are tested separately, so latitude 0.0 with longitude 116.4 sends the longitude
  // alone. Negative zero compares equal to 0.0 and is left out too. The negated equality matters:
  // NaN equals nothing, so it passes the test.
  if (!(c.latitude == 0.0)) p.set("latitude", c.latitude);
  if (!(c.longitude == 0.0)) p.set("longitude", c.longitude);
}

// Gives each fence operation the same failure message. FailureAnswer's withTag keeps its default
// of true here, so a failed fence request still reports the caller's tag.
void send_fence(const std::shared_ptr<PNXFenceDelegate>& delegate, Callback callback,
                HttpMethod method, const char* path, const QueryParameters& p, std::uint64_t tag) {
  send_to(delegate, callback, method, path, p, tag, FailureAnswer{kFenceServiceFailure});
}

// Takes the request as a plain pointer because only its presence matters, which lets one function
// serve the different request types. Asking respondsTo up front means that no request is sent
// whose answer the delegate would not receive.
bool takes(const std::shared_ptr<PNXFenceDelegate>& delegate, const void* request, Method method) {
  return delegate && request && delegate->respondsTo(method);
}

// The request's fence as the shape the variant reads; the facade picked the
// variant by exact class, so a mismatch means a caller skipped the facade.
template <typename Fence, typename Request>
const Fence* shape(const Request* request) {
  // A null request, a missing fence and a fence of another shape all come out as nullptr, since
  // dynamic_cast of a null pointer is null. Callers therefore need only one test. The result is
  // borrowed from the request and is used only while the parameters are being filled.
  return request ? dynamic_cast<const Fence*>(request->fence.get()) : nullptr;
}

}  // namespace

PNXServerFenceManager& PNXServerFenceManager::defaultManager() {
  // Created on the first call, with initialization that is thread-safe by the language rules, and
  // never deleted, so the reference stays valid even while other static objects are destroyed at
  // exit.
  static PNXServerFenceManager* manager = new PNXServerFenceManager();
  return *manager;
}

void PNXServerFenceManager::createServerCircleFenceWith(const PNXCreateServerFenceRequest* request,
                                                        const Delegate& delegate) {
  const auto* fence = shape<PNXServerCircleFence>(request);
  // After this line the request can be dereferenced freely: a non-null fence already implies a
  // non-null request.
  if (!fence || !takes(delegate, request, Method::onCreateServerFence)) return;
  QueryParameters p = fence_parameters(request->serviceID);
  if (fence->fenceName) p.set("fence_name", *fence->fenceName);
  if (fence->monitoredObject) p.set("monitored_person", *fence->monitoredObject);
  // Centre and radius are set without a zero test, so a fence centred on the equator or the prime
  // meridian keeps both coordinates. The update variant cannot do this, because there zero means
  // unchanged input.
  p.set("latitude", fence->center.latitude);
  p.set("longitude", fence->center.longitude);
  p.set("radius", fence->radius);
  set_coord_type(p, fence->coordType);
  set_denoise(p, fence->denoiseAccuracy);
  send_fence(delegate, &PNXFenceDelegate::onCreateServerFence, HttpMethod::Post,
             "/fence/createcirclefence", p, request->tag);
}

void PNXServerFenceManager::createServerPolygonFenceWith(const PNXCreateServerFenceRequest* request,
                                                         const Delegate& delegate) {
  const auto* fence = shape<PNXServerPolygonFence>(request);
  if (!fence || !takes(delegate, request, Method::onCreateServerFence)) return;
  QueryParameters p = fence_parameters(request->serviceID);
  if (fence->fenceName) p.set("fence_name", *fence->fenceName);
  if (fence->monitoredObject) p.set("monitored_person", *fence->monitoredObject);
  // Set without a guard, so a creation request carries "vertexes" even when no list was given.
  set_vertexes(p, fence->vertexes);
  set_coord_type(p, fence->coordType);
  set_denoise(p, fence->denoiseAccuracy);
  send_fence(delegate, &PNXFenceDelegate::onCreateServerFence, HttpMethod::Post,
             "/fence/createpolygonfence", p, request->tag);
}

void PNXServerFenceManager::createServerPolylineFenceWith(
    const PNXCreateServerFenceRequest* request, const Delegate& delegate) {
  const auto* fence = shape<PNXServerPolylineFence>(request);
  if (!fence || !takes(delegate, request, Method::onCreateServerFence)) return;
  QueryParameters p = fence_parameters(request->serviceID);
  // An empty name is left out here and in the district variant, whereas the circle and polygon
  // variants send it as an empty value.
  if (non_empty(fence->fenceName)) p.set("fence_name", *fence->fenceName);
  if (fence->monitoredObject) p.set("monitored_person", *fence->monitoredObject);
  // An offset of 0 counts as not given and adds no key.
  if (fence->offset != 0) p.set("offset", std::to_string(fence->offset));
  set_vertexes(p, fence->vertexes);
  set_coord_type(p, fence->coordType);
  set_denoise(p, fence->denoiseAccuracy);
  send_fence(delegate, &PNXFenceDelegate::onCreateServerFence, HttpMethod::Post,
             "/fence/createpolylinefence", p, request->tag);
}

void PNXServerFenceManager::createServerDistrictFenceWith(
    const PNXCreateServerFenceRequest* request, const Delegate& delegate) {
  const auto* fence = shape<PNXServerDistrictFence>(request);
  if (!fence || !takes(delegate, request, Method::onCreateServerFence)) return;
  QueryParameters p = fence_parameters(request->serviceID);
  if (non_empty(fence->fenceName)) p.set("fence_name", *fence->fenceName);
  if (fence->monitoredObject) p.set("monitored_person", *fence->monitoredObject);
  // A district is described by its keyword in place of coordinates, so neither "vertexes" nor
  // "coord_type" is set. The keyword is skipped only when absent; an empty one is sent.
  if (fence->keyword) p.set("keyword", *fence->keyword);
  set_denoise(p, fence->denoiseAccuracy);
  send_fence(delegate, &PNXFenceDelegate::onCreateServerFence, HttpMethod::Post,
             "/fence/createdistrictfence", p, request->tag);
}

namespace {
// The keys every update starts with: only attributes that hold a value.
QueryParameters update_parameters(const PNXUpdateServerFenceRequest& request,
                                  const PNXBaseFence& fence) {
  // With fence ID 12, no name and an empty monitored object, the result holds the common
  // parameters, the service ID if nonzero, and "fence_id" 12. The name and object keys stay out,
  // so a request does not carry blank values for attributes the caller left alone.
  QueryParameters p = fence_parameters(request.serviceID);
  if (request.fenceID != 0) p.set("fence_id", request.fenceID);
  if (non_empty(fence.fenceName)) p.set("fence_name", *fence.fenceName);
  if (non_empty(fence.monitoredObject)) p.set("monitored_person", *fence.monitoredObject);
  return p;
}
}  // namespace

void PNXServerFenceManager::updateServerCircleFenceWith(const PNXUpdateServerFenceRequest* request,
                                                        const Delegate& delegate) {
  const auto* fence = shape<PNXServerCircleFence>(request);
  if (!fence || !takes(delegate, request, Method::onUpdateServerFence)) return;
  QueryParameters p = update_parameters(*request, *fence);
  // Centre and radius are each optional in an update, so a caller can send a new radius without
  // repeating the centre.
  set_location_if_given(p, fence->center);
  if (is_nonzero(fence->radius)) p.set("radius", fence->radius);
  set_coord_type(p, fence->coordType);
  set_denoise(p, fence->denoiseAccuracy);
  send_fence(delegate, &PNXFenceDelegate::onUpdateServerFence, HttpMethod::Post,
             "/fence/updatecirclefence", p, request->tag);
}

void PNXServerFenceManager::updateServerPolygonFenceWith(const PNXUpdateServerFenceRequest* request,
                                                         const Delegate& delegate) {
  const auto* fence = shape<PNXServerPolygonFence>(request);
  if (!fence || !takes(delegate, request, Method::onUpdateServerFence)) return;
  QueryParameters p = update_parameters(*request, *fence);
  // This guard is needed because set_vertexes would otherwise add an empty "vertexes" for a
  // missing list, and an update must mention the outline only when a new one is supplied.
  if (fence->vertexes && !fence->vertexes->empty()) set_vertexes(p, fence->vertexes);
  set_coord_type(p, fence->coordType);
  set_denoise(p, fence->denoiseAccuracy);
  send_fence(delegate, &PNXFenceDelegate::onUpdateServerFence, HttpMethod::Post,
             "/fence/updatepolygonfence", p, request->tag);
}

void PNXServerFenceManager::updateServerPolylineFenceWith(
    const PNXUpdateServerFenceRequest* request, const Delegate& delegate) {
  const auto* fence = shape<PNXServerPolylineFence>(request);
  if (!fence || !takes(delegate, request, Method::onUpdateServerFence)) return;
  QueryParameters p = update_parameters(*request, *fence);
  // Same guard as for polygons: an absent or empty list must not reach set_vertexes.
  if (fence->vertexes && !fence->vertexes->empty()) set_vertexes(p, fence->vertexes);
  set_coord_type(p, fence->coordType);
  set_denoise(p, fence->denoiseAccuracy);
  if (fence->offset != 0) p.set("offset", std::to_string(fence->offset));
  send_fence(delegate, &PNXFenceDelegate::onUpdateServerFence, HttpMethod::Post,
             "/fence/updatepolylinefence", p, request->tag);
}

void PNXServerFenceManager::updateServerDistrictFenceWith(
    const PNXUpdateServerFenceRequest* request, const Delegate& delegate) {
  const auto* fence = shape<PNXServerDistrictFence>(request);
  if (!fence || !takes(delegate, request, Method::onUpdateServerFence)) return;
  // The shared part reads only the base fence attributes; what is specific to a district is added
  // afterwards.
  QueryParameters p = update_parameters(*request, *fence);
  if (fence->keyword) p.set("keyword", *fence->keyword);
  set_denoise(p, fence->denoiseAccuracy);
  send_fence(delegate, &PNXFenceDelegate::onUpdateServerFence, HttpMethod::Post,
             "/fence/updatedistrictfence", p, request->tag);
}

void PNXServerFenceManager::deleteServerFenceWith(const PNXDeleteServerFenceRequest* request,
                                                  const Delegate& delegate) {
  if (!takes(delegate, request, Method::onDeleteServerFence)) return;
  QueryParameters p = fence_parameters(request->serviceID);
  // Tests presence only, so an empty monitored object is sent as an empty value. That is why this
  // method does not use selection_parameters, which would drop it.
  if (request->monitoredObject) p.set("monitored_person", *request->monitoredObject);
  set_fence_ids(p, request->fenceIDs);
  send_fence(delegate, &PNXFenceDelegate::onDeleteServerFence, HttpMethod::Post, "/fence/delete", p,
             request->tag);
}

void PNXServerFenceManager::queryServerFenceWith(const PNXQueryServerFenceRequest* request,
                                                 const Delegate& delegate) {
  if (!takes(delegate, request, Method::onQueryServerFence)) return;
  const Callback callback = &PNXFenceDelegate::onQueryServerFence;
  // Must follow takes(), because it dereferences both pointers, and must precede the send, because
  // a refused request already has its answer. Keeping the callback in one constant makes the
  // refusal and the service's answer arrive at the same delegate method.
  if (output_refused(*request, *delegate, callback)) return;
  QueryParameters p = selection_parameters(*request);
  set_output_coord_type(p, request->outputCoordType);
  send_fence(delegate, callback, HttpMethod::Get, "/fence/list", p, request->tag);
}

void PNXServerFenceManager::queryServerFenceStatusWith(
    const PNXQueryServerFenceStatusRequest* request, const Delegate& delegate) {
  if (!takes(delegate, request, Method::onQueryServerFenceStatus)) return;
  // No output coordinate type is read from this request, so there is no output check before
  // building the parameters.
  QueryParameters p = selection_parameters(*request);
  send_fence(delegate, &PNXFenceDelegate::onQueryServerFenceStatus, HttpMethod::Get,
             "/fence/querystatus", p, request->tag);
}

void PNXServerFenceManager::queryServerFenceStatusByCustomLocationWith(
    const PNXQueryServerFenceStatusByCustomLocationRequest* request, const Delegate& delegate) {
  if (!takes(delegate, request, Method::onQueryServerFenceStatusByCustomLocation)) return;
  QueryParameters p = selection_parameters(*request);
  set_location_if_given(p, request->customLocation);
  // Here "coord_type" describes the location passed in with the request, not the coordinates of
  // the answer.
  set_coord_type(p, request->coordType);
  send_fence(delegate, &PNXFenceDelegate::onQueryServerFenceStatusByCustomLocation, HttpMethod::Get,
             "/fence/querystatusbylocation", p, request->tag);
}

void PNXServerFenceManager::queryServerFenceHistoryAlarmWith(
    const PNXQueryServerFenceHistoryAlarmRequest* request, const Delegate& delegate) {
  if (!takes(delegate, request, Method::onQueryServerFenceHistoryAlarm)) return;
  const Callback callback = &PNXFenceDelegate::onQueryServerFenceHistoryAlarm;
  if (output_refused(*request, *delegate, callback)) return;
  QueryParameters p = selection_parameters(*request);
  // The time span and output type narrow the same object and fence selection that the list and
  // status queries use.
  set_time_span(p, request->startTime, request->endTime);
  set_output_coord_type(p, request->outputCoordType);
  send_fence(delegate, callback, HttpMethod::Get, "/fence/historyalarm", p, request->tag);
}

void PNXServerFenceManager::batchQueryServerFenceHistoryAlarmWith(
    const PNXBatchQueryServerFenceHistoryAlarmRequest* request, const Delegate& delegate) {
  if (!takes(delegate, request, Method::onBatchQueryServerFenceHistoryAlarm)) return;
  const Callback callback = &PNXFenceDelegate::onBatchQueryServerFenceHistoryAlarm;
  if (output_refused(*request, *delegate, callback)) return;
  // Starts from fence_parameters instead of selection_parameters: this query names no object and
  // no fence ids, only a service and a time span.
  QueryParameters p = fence_parameters(request->serviceID);
  set_time_span(p, request->startTime, request->endTime);
  set_output_coord_type(p, request->outputCoordType);
  // Page index and size are independent, and 0 leaves the key out: index 2 with size 0 sends
  // "page_index" alone.
  if (request->pageIndex != 0) p.set("page_index", request->pageIndex);
  if (request->pageSize != 0) p.set("page_size", request->pageSize);
  send_fence(delegate, callback, HttpMethod::Get, "/fence/batchhistoryalarm", p, request->tag);
}

}  // namespace tracesdk::query
