// The trace service's door for applications: account settings, starting and
// stopping the service, location settings, the gather and pack periods and
// the local store's size limit. Arguments are checked here; a bad one is
// answered at once, on the caller's thread, to the delegate given with the
// call. Everything else is answered later through PNXTraceDelegate.
//
// Never throws; never keeps the delegate alive (it is held weakly).
#pragma once
#include <KorvaTraceSDK/PNXServiceOption.h>
#include <KorvaTraceSDK/PNXTraceDelegate.h>

#include <cstdint>
#include <memory>

class PNXAction {
 public:
  // Made on first use, thread-safe.
  static PNXAction& sharedInstance();

  PNXAction(const PNXAction&) = delete;
  PNXAction& operator=(const PNXAction&) = delete;

  // Stores the account; false, storing nothing, without an option, a key or
  // a code, or with service id 0. May be called again at any time.
  bool initInfo(const PNXServiceOption* option);

  // Answers onStartService 2 when the option or its entity name is missing
  // or the name is not 1 to 128 letters, digits, "_", "-" or CJK ideographs
  // (and at most 255 bytes of UTF-8, what the login can carry).
  void startService(const PNXStartServiceOption* option,
                    const std::shared_ptr<PNXTraceDelegate>& delegate);
  void stopService(const std::shared_ptr<PNXTraceDelegate>& delegate);
  // Gathering while the service is in process: onStartGather 0 (or 3, 4),
  // 1 when already gathering, 2 without the service; onStopGather 6 when it
  // has ended, 7 when it was not running.
  void startGather(const std::shared_ptr<PNXTraceDelegate>& delegate);
  void stopGather(const std::shared_ptr<PNXTraceDelegate>& delegate);

  // For the location manager of the next gathering.
  void setLocationAttributeWithActivityType(std::int64_t activityType, double desiredAccuracy,
                                            double distanceFilter);

  // Both from 2 to 300 s, the pack interval a whole multiple of the gather
  // interval; otherwise onChangeGatherAndPackIntervals 1.
  void changeGatherAndPackIntervals(std::uint64_t gatherInterval, std::uint64_t packInterval,
                                    const std::shared_ptr<PNXTraceDelegate>& delegate);
  // At least 50 MB (and small enough to count in kilobytes); otherwise
  // onSetCacheMaxSize 2.
  void setCacheMaxSize(std::uint64_t megabytes, const std::shared_ptr<PNXTraceDelegate>& delegate);

  // Whether `name` is an entity name the service accepts.
  static bool isValidEntityName(const std::string& name);

 private:
  PNXAction() = default;
};
