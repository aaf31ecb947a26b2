// The trace service's process-wide manager: the points where the service's
// parts hand over to each other and to the application. It holds the serial
// queue on which query answers complete and the application's delegate
// (weakly), which every asynchronous answer goes through. (Packs wait for
// their acknowledgements by message number: PNXLocationProtocols.h.)
//
// It never calls a delegate that has gone away or that says it does not take
// the method.
//
// Lock promise. Answers that follow from a check of the state are given with
// `lock_` held, so nobody sees an answer before the state it reports: every
// onStartService answer (from startService and from the service
// notifications), every onStopService answer (stopService holds the lock
// throughout, including while it waits for the operations to end), and the
// onStartGather codes 1 and 2 and onStopGather code 7 answered at once by
// startGather/stopGather. The lock is recursive, so a delegate may call the
// manager back from such an answer on the same thread (start, stop, interval
// and cache changes). Given without the lock: the gather operation's reports
// (onStartGather with its action, onStopGather 6), the interval and cache
// answers, push messages and onGetCustomData. A delegate must not wait from
// inside a locked answer for another thread that calls the manager.
#pragma once
#include <KorvaTraceSDK/PNXTraceDelegate.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/base/dispatch.h"
#include "platform/base/notification_center.h"
#include "platform/base/operation_queue.h"
#include "platform/base/value.h"

class PNXHeartbeatOperation;
class PNXOvertimeDetectOperation;
class PNXKeepAliveOperation;
class PNXGatherOperation;
class PNXPackOperation;
class PNXLegacyCachePackOperation;

// Label of the serial answer queue (serial, whatever the name says).
inline constexpr std::string_view PNXDispatchConcurrentQueueName =
    "com.korva.lumatra.concurrent.queue";

class PNXTraceManager {
 public:
  // Made on first use, thread-safe; never destroyed.
  static PNXTraceManager& sharedInstance();
  // The answer queue if the manager exists yet, else null; query code falls
  // back to the main queue then.
  static std::shared_ptr<korva::DispatchQueue> answerQueueIfCreated();

  PNXTraceManager(const PNXTraceManager&) = delete;
  PNXTraceManager& operator=(const PNXTraceManager&) = delete;

  const std::shared_ptr<korva::DispatchQueue>& answerQueue() const { return answerQueue_; }

  std::shared_ptr<PNXTraceDelegate> delegate() const;
  void setDelegate(const std::weak_ptr<PNXTraceDelegate>& delegate);

  // Calls `call` with the stored delegate when it is alive and takes
  // `method`; false when nobody was called.
  bool callDelegate(PNXTraceDelegate::Method method,
                    const std::function<void(PNXTraceDelegate&)>& call) const;

  // What the delegate's onGetCustomData gives, or nothing without such a
  // delegate.
  std::optional<korva::ValueDictionary> getCustomData() const;

  // The service state machine. States: 0 idle, 1 connecting, 2 running,
  // 3 stopping. Start and stop store their delegate before any check; the
  // interval and cache calls answer the delegate they are given.
  std::uint64_t serviceState() const;
  bool inProcessOfService() const;
  void startService(const std::string& entityName,
                    const std::shared_ptr<PNXTraceDelegate>& delegate);
  void stopService(const std::shared_ptr<PNXTraceDelegate>& delegate);
  bool inProcessOfGather() const;
  void startGather(const std::shared_ptr<PNXTraceDelegate>& delegate);
  void stopGather(const std::shared_ptr<PNXTraceDelegate>& delegate);
  void changeGatherAndPackIntervals(std::uint64_t gatherInterval, std::uint64_t packInterval,
                                    const std::shared_ptr<PNXTraceDelegate>& delegate);
  void setCacheMaxSize(std::uint64_t megabytes, const std::shared_ptr<PNXTraceDelegate>& delegate);
  // The answer to a service notification (actions 0 to 5; others are ignored).
  void handleServiceCallback(const korva::Notification& notification);
  void handleGatherCallback(const korva::Notification& notification);

 private:
  PNXTraceManager();
  void answerStart(std::uint64_t code);

  // Guards the state, the flags and the operations; recursive because
  // answers given under it may come back into the manager.
  mutable std::recursive_mutex lock_;
  std::uint64_t serviceState_ = 0;
  bool inProcessOfService_ = false;
  bool inProcessOfGather_ = false;
  bool registered_ = false;
  std::atomic<bool> gatherRegistered_{false};
  std::unique_ptr<korva::OperationQueue> opQueue_;
  std::shared_ptr<PNXHeartbeatOperation> heartbeatOperation_;
  std::shared_ptr<PNXOvertimeDetectOperation> overtimeDetectOperation_;
  std::shared_ptr<PNXKeepAliveOperation> keepAliveOperation_;
  std::shared_ptr<PNXGatherOperation> gatherOperation_;
  std::shared_ptr<PNXPackOperation> packOperation_;
  std::shared_ptr<PNXLegacyCachePackOperation> legacyCachePackOperation_;

  std::shared_ptr<korva::DispatchQueue> answerQueue_;
  mutable std::mutex delegateMutex_;
  std::weak_ptr<PNXTraceDelegate> delegate_;
};
