// The trace service's internal events: notification names on the default
// notification centre and the action codes in their "action" user-info.
// Observers run synchronously on the posting thread.
#pragma once
#include <cstdint>
#include <string_view>

#include "platform/base/value.h"

inline constexpr std::string_view PNXNotifyTraceManagerNotification =
    "PNXNotifyTraceManagerNotification";
inline constexpr std::string_view PNXGatherOperationResultNotification =
    "PNXGatherOperationResultNotification";
inline constexpr std::string_view PNXLocalFenceCalculateNotification =
    "PNXLocalFenceCalculateNotification";
inline constexpr std::string_view PNXNetworkDidChangeNotification =
    "PNXNetworkDidChangeNotification";

// "action" of PNXNotifyTraceManagerNotification.
enum class PNXServiceAction : std::uint64_t {
  ConnectionFailed = 0,  // could not start, timed out, refused, or dropped with an error
  ConnectRefused = 1,    // the gateway's connect answer was not 1
  LoginRefused = 2,
  LoginAccepted = 3,
  PushArrived = 4,
  FenceAlarm = 5,
};

// "action" of PNXGatherOperationResultNotification.
enum class PNXGatherAction : std::uint64_t {
  Started = 0,
  LocationServicesDisabled = 3,
  NotAuthorizedAlways = 4,
  Ended = 6,
};

// Posts PNXNotifyTraceManagerNotification with {"action": action} and any
// extra user-info entries.
void PNXPostServiceAction(PNXServiceAction action, korva::ValueDictionary extra = {});
