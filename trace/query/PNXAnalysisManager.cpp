/*
 * Turns stay-point and driving-behaviour requests into query parameters and sends them as GET
 * requests. Both methods take the same path: check the delegate and request, let output_refused
 * stop the call, set the shared keys, add the analysis's own optional keys, then the processing
 * option and coordinate type. The delegate's callback goes along to send_to with kServiceFailure
 * as the failure answer.
 */
#include "trace/query/PNXAnalysisManager.h"

#include "trace/query/query_operation.h"

namespace tracesdk::query {

namespace {

using Method = PNXAnalysisDelegate::Method;

// The keys both analyses start with.
QueryParameters analysis_parameters(const std::optional<std::string>& entityName,
                                    std::uint64_t serviceID, std::uint64_t startTime,
                                    std::uint64_t endTime) {
  QueryParameters p = PNXHTTPBaseManager::parameters();
  // An absent name leaves the key out, whereas an empty one is still sent.
  if (entityName) p.set("entity_name", *entityName);
  p.set("service_id", serviceID);
  set_time_span(p, startTime, endTime);
  return p;
}

void set_tail(QueryParameters& p, const std::shared_ptr<PNXQueryTrackProcessOption>& option,
              PNXCoordType outputCoordType) {
  if (option) {
    std::string text = analysis_process_option_text(*option);
    // An option that asks for nothing yields an empty text, and the key is then left out.
    if (!text.empty()) p.set("process_option", std::move(text));
  }
  set_output_coord_type(p, outputCoordType);
}

}  // namespace

std::string analysis_process_option_text(const PNXQueryTrackProcessOption& option) {
  std::string text;
  if (option.mapMatch) text = "need_mapmatch=1";
  if (auto mode = transport_mode_text(option.transportMode)) {
    // The comma is written only after a first part, so the text is need_mapmatch=1,
    // transport_mode=..., or both joined by a comma.
    text += (text.empty() ? "" : ",") + ("transport_mode=" + *mode);
  }
  return text;
}

PNXAnalysisManager& PNXAnalysisManager::defaultManager() {
  static PNXAnalysisManager* manager = new PNXAnalysisManager();
  return *manager;
}

void PNXAnalysisManager::analyzeStayPointWith(
    const PNXStayPointAnalysisRequest* request,
    const std::shared_ptr<PNXAnalysisDelegate>& delegate) {
  // Without a delegate that implements the callback nobody could receive the result, so nothing is
  // sent.
  if (!delegate || !request || !delegate->respondsTo(Method::onAnalyzeStayPoint)) return;
  const auto callback = &PNXAnalysisDelegate::onAnalyzeStayPoint;
  if (output_refused(*request, *delegate, callback)) return;
  QueryParameters p = analysis_parameters(request->entityName, request->serviceID,
                                          request->startTime, request->endTime);
  // Zero stands for not set: the key is omitted and no 0 is sent.
  if (request->stayTime != 0) p.set("stay_time", request->stayTime);
  if (request->stayRadius != 0) p.set("stay_radius", request->stayRadius);
  set_tail(p, request->processOption, request->outputCoordType);
  send_to(delegate, callback, HttpMethod::Get, "/analysis/staypoint", p, request->tag,
          FailureAnswer{kServiceFailure});
}

void PNXAnalysisManager::analyzeDrivingBehaviour(
    const PNXDrivingBehaviourAnalysisRequest* request,
    const std::shared_ptr<PNXAnalysisDelegate>& delegate) {
  if (!delegate || !request || !delegate->respondsTo(Method::onAnalyzeDrivingBehaviour)) return;
  const auto callback = &PNXAnalysisDelegate::onAnalyzeDrivingBehaviour;
  if (output_refused(*request, *delegate, callback)) return;
  QueryParameters p = analysis_parameters(request->entityName, request->serviceID,
                                          request->startTime, request->endTime);
  if (is_nonzero(request->speedingThreshold))
    p.set("speeding_threshold", request->speedingThreshold);
  if (const auto& option = request->thresholdOption) {
    if (is_nonzero(option->speedingThreshold))
      p.set("speeding_threshold", option->speedingThreshold);
    if (option->harshAccelerationThreshold > 0) {
      p.set("harsh_acceleration_threshold", option->harshAccelerationThreshold);
    }
    // Braking counts as negative here, so -3 is sent and 3 is dropped; acceleration and steering
    // are the reverse. Zero is left out for all three.
    if (option->harshBreakingThreshold < 0)
      p.set("harsh_breaking_threshold", option->harshBreakingThreshold);
    if (option->harshSteeringThreshold > 0)
      p.set("harsh_steering_threshold", option->harshSteeringThreshold);
  }
  set_tail(p, request->processOption, request->outputCoordType);
  send_to(delegate, callback, HttpMethod::Get, "/analysis/drivingbehavior", p, request->tag,
          FailureAnswer{kServiceFailure});
}

}  // namespace tracesdk::query
