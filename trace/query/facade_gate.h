// The first two steps of every facade operation: no answer at all to a
// delegate that is missing or does not take the operation's callback, and a
// status-2 refusal with tag 0 for a missing request. Answers true when the
// operation may go on.
#pragma once
#include <memory>

#include "trace/query/query_answer.h"

namespace tracesdk::query {

inline constexpr const char* kMissingRequest = "request对象为空";
inline constexpr const char* kMissingRequestOrFence = "request对象或fence对象为空";

template <typename Delegate, typename Request>
bool pass_facade_gate(const Request* request, const std::shared_ptr<Delegate>& delegate,
                      typename Delegate::Method method, void (Delegate::*callback)(korva::Data),
                      const char* missingMessage = kMissingRequest) {
  if (!delegate || !delegate->respondsTo(method)) return false;
  if (!request) {
    deliver(*delegate, callback, status_answer(2, missingMessage, 0));
    return false;
  }
  return true;
}

}  // namespace tracesdk::query
