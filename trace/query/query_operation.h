// The steps every HTTPS query operation shares once its own checks passed:
// send, then hand the answer to the delegate's callback. The delegate is held
// until its answer has been delivered.
#pragma once
#include <memory>
#include <string>

#include "trace/query/PNXHTTPBaseManager.h"
#include "trace/query/query_answer.h"

namespace tracesdk::query {

inline constexpr const char* kOutputCoordTypeRefusal =
    "outputCoordType字段只能选择Korva经纬度或者国测局经纬度";

template <typename Delegate>
void send_to(const std::shared_ptr<Delegate>& delegate, void (Delegate::*callback)(korva::Data),
             HttpMethod method, std::string_view path, const QueryParameters& parameters,
             std::uint64_t tag, FailureAnswer failure) {
  PNXHTTPBaseManager::send(
      method, path, parameters, tag, failure,
      [delegate, callback](const korva::Value& answer) { deliver(*delegate, callback, answer); });
}

// A status-2 refusal, answered at once on the caller's thread.
template <typename Delegate>
void refuse(Delegate& delegate, void (Delegate::*callback)(korva::Data), const std::string& message,
            std::uint64_t tag) {
  deliver(delegate, callback, status_answer(2, message, tag));
}

// Queries whose answer holds positions refuse a WGS-84 output (code 1).
template <typename Request, typename Delegate>
bool output_refused(const Request& request, Delegate& delegate,
                    void (Delegate::*callback)(korva::Data)) {
  if (request.outputCoordType != 1) return false;
  refuse(delegate, callback, kOutputCoordTypeRefusal, request.tag);
  return true;
}

}  // namespace tracesdk::query
