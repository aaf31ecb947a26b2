// What the trace service tells the application: results of start, stop,
// gathering and setting calls as integer codes, pushed messages and alarms,
// and the question for custom data to attach to each location record.
//
// Every method is optional; the defaults do nothing. A delegate that wants
// the service to treat a method as absent (no push objects built for it, no
// custom data asked for) says so in respondsTo(). Calls arrive on the
// service's threads, never on the caller's, except where a call's own
// argument check answers at once.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/base/value.h"

class PNXPushMessage;

class PNXTraceDelegate {
 public:
  enum class Method {
    onStartService,
    onStopService,
    onStartGather,
    onStopGather,
    onGetPushMessage,
    onGetCustomData,
    onChangeGatherAndPackIntervals,
    onSetCacheMaxSize,
  };

  virtual ~PNXTraceDelegate() = default;

  // Whether the delegate takes `method`; every method by default.
  virtual bool respondsTo(Method method) const {
    (void)method;
    return true;
  }

  virtual void onStartService(std::uint64_t code) { (void)code; }
  virtual void onStopService(std::uint64_t code) { (void)code; }
  virtual void onStartGather(std::uint64_t code) { (void)code; }
  virtual void onStopGather(std::uint64_t code) { (void)code; }
  virtual void onGetPushMessage(const std::shared_ptr<PNXPushMessage>& message) { (void)message; }
  // Extra key/value pairs for one location record; nothing for none.
  virtual std::optional<korva::ValueDictionary> onGetCustomData() { return std::nullopt; }
  virtual void onChangeGatherAndPackIntervals(std::uint64_t code) { (void)code; }
  virtual void onSetCacheMaxSize(std::uint64_t code) { (void)code; }
};
