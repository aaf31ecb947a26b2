/*
 * Runs the service as a state machine driven from two sides: the application starts and stops it,
 * and notifications report how that went. startService opens the connection; the pack, heartbeat
 * and legacy-cache operations are made once action 3 arrives, and stopService ends them and waits
 * for the queue to empty. Gathering has its own flag and observer and needs a started service.
 * State, flags and operations share one recursive lock, while the delegate has a separate mutex so
 * that code which must not take the first can still reach it.
 */
#include "trace/service/PNXTraceManager.h"

#include <KorvaTraceSDK/PNXStaticData.h>

#include <atomic>
#include <limits>

#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/notification_center.h"
#include "trace/query/push_message.h"
#include "trace/service/PNXGatherOperation.h"
#include "trace/service/PNXNotifications.h"
#include "trace/service/PNXPackOperations.h"
#include "trace/service/PNXServiceOperations.h"
#include "trace/service/PNXSetupInfo.h"
#include "trace/service/PNXSocketManager.h"
#include "trace/store/PNXSqliteManager.h"

namespace {
std::atomic<PNXTraceManager*> g_created{nullptr};
}  // namespace

void PNXPostServiceAction(PNXServiceAction action, korva::ValueDictionary extra) {
  // Overwrites an "action" entry the caller may have put in `extra`, so the handler reads the code
  // given here.
  extra["action"] = korva::Value(static_cast<std::uint64_t>(action));
  korva::NotificationCenter::defaultCenter().post(std::string(PNXNotifyTraceManagerNotification),
                                                  nullptr, korva::Value(std::move(extra)));
}

PNXTraceManager& PNXTraceManager::sharedInstance() {
  // Never destroyed: operations and socket events may reach it during exit.
  static PNXTraceManager* instance = [] {
    auto* m = new PNXTraceManager();
    // Published only after the constructor is done, so answerQueueIfCreated() sees either null or
    // a manager whose queue exists. It reads this pointer rather than calling sharedInstance(),
    // which would create the manager.
    g_created.store(m);
    return m;
  }();
  return *instance;
}

std::shared_ptr<korva::DispatchQueue> PNXTraceManager::answerQueueIfCreated() {
  PNXTraceManager* m = g_created.load();
  return m != nullptr ? m->answerQueue_ : nullptr;
}

PNXTraceManager::PNXTraceManager()
    : answerQueue_(korva::DispatchQueue::serial(std::string(PNXDispatchConcurrentQueueName))) {
  opQueue_ = std::make_unique<korva::OperationQueue>("trace.operations");
}

std::shared_ptr<PNXTraceDelegate> PNXTraceManager::delegate() const {
  std::lock_guard<std::mutex> guard(delegateMutex_);
  // Hands out a strong reference, or null once the application has dropped its delegate. The mutex
  // is released on return, so the delegate may call setDelegate() from inside an answer.
  return delegate_.lock();
}

void PNXTraceManager::setDelegate(const std::weak_ptr<PNXTraceDelegate>& delegate) {
  std::lock_guard<std::mutex> guard(delegateMutex_);
  delegate_ = delegate;
}

bool PNXTraceManager::callDelegate(PNXTraceDelegate::Method method,
                                   const std::function<void(PNXTraceDelegate&)>& call) const {
  // The local strong reference keeps the delegate alive until `call` returns, even if its owner
  // lets go meanwhile.
  const auto d = delegate();
  if (!d || !d->respondsTo(method)) return false;
  call(*d);
  return true;
}

std::optional<korva::ValueDictionary> PNXTraceManager::getCustomData() const {
  std::optional<korva::ValueDictionary> data;
  callDelegate(PNXTraceDelegate::Method::onGetCustomData,
               [&data](PNXTraceDelegate& d) { data = d.onGetCustomData(); });
  return data;
}

namespace {

constexpr std::string_view kTag = "trace.service";
constexpr std::uint64_t kAlarmKeepSeconds = 604800;  // seven days

using Method = PNXTraceDelegate::Method;

// Answers the delegate passed with the request, not the stored one, so interval and cache changes
// leave the stored delegate as it was.
void answer(const std::shared_ptr<PNXTraceDelegate>& d, Method method,
            const std::function<void(PNXTraceDelegate&)>& call) {
  if (d && d->respondsTo(method)) call(*d);
}

}  // namespace

std::uint64_t PNXTraceManager::serviceState() const {
  // stopService holds this lock from its check to its answer, so another thread asking during a
  // stop waits and gets the state after it; state 3 is seen only by calls made on the stopping
  // thread itself.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return serviceState_;
}

bool PNXTraceManager::inProcessOfService() const {
  // True from the moment startService is accepted, so also while the service is still connecting
  // in state 1.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return inProcessOfService_;
}

void PNXTraceManager::answerStart(std::uint64_t code) {
  callDelegate(Method::onStartService, [code](PNXTraceDelegate& d) { d.onStartService(code); });
}

void PNXTraceManager::startService(const std::string& entityName,
                                   const std::shared_ptr<PNXTraceDelegate>& delegate) {
  // Even a start that is refused below replaces the stored delegate, which then gets the refusal
  // and the later answers.
  setDelegate(delegate);
  std::lock_guard<std::recursive_mutex> guard(lock_);
  switch (serviceState_) {
    case 0: break;
    case 1: answerStart(6); return;
    case 2: answerStart(7); return;
    default: answerStart(10); return;
  }
  // Checked before anything is registered or queued, so a start refused for want of a store leaves
  // state 0 and nothing to undo.
  if (PNXSqliteManager::defaultManager() == nullptr) {
    inProcessOfService_ = false;
    answerStart(3);
    return;
  }
  PNXStaticData::setEntityName(entityName);
  // Actions 1 and 2 bring the state back to 0 without removing the observer. The flag keeps the
  // next start from registering a second one, which would have the manager handle a notification
  // twice.
  if (!registered_) {
    korva::NotificationCenter::defaultCenter().addObserver(
        this, std::string(PNXNotifyTraceManagerNotification), nullptr,
        [this](const korva::Notification& n) { handleServiceCallback(n); });
    registered_ = true;
  }
  inProcessOfService_ = true;
  // Set before connect(), so that a report handled during that call already finds state 1; action
  // 0 in another state would answer 4 instead of 1.
  serviceState_ = 1;
  PNXSocketManager::defaultManager().connect();
  // May still be there from a start that failed, in which case it is kept; only stopService clears
  // it.
  if (!overtimeDetectOperation_) {
    overtimeDetectOperation_ = std::make_shared<PNXOvertimeDetectOperation>();
    opQueue_->addOperation(overtimeDetectOperation_);
  }
  if (PNXStaticData::keepAlive() && !keepAliveOperation_) {
    keepAliveOperation_ = std::make_shared<PNXKeepAliveOperation>();
    opQueue_->addOperation(keepAliveOperation_);
  }
}

void PNXTraceManager::stopService(const std::shared_ptr<PNXTraceDelegate>& delegate) {
  setDelegate(delegate);
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto answerStop = [this](std::uint64_t code) {
    callDelegate(Method::onStopService, [code](PNXTraceDelegate& d) { d.onStopService(code); });
  };
  if (serviceState_ == 0) {
    answerStop(9);
    return;
  }
  // A stop is carried out only from state 2. While connecting it is refused with 6 and the
  // connection attempt goes on.
  if (serviceState_ != 2) {
    answerStop(6);
    return;
  }
  // From here a login handled on this thread is ignored, so it cannot queue new operations while
  // the old ones are being ended.
  serviceState_ = 3;
  if (gatherOperation_ && !gatherOperation_->isFinished()) {
    gatherOperation_->stop();
    gatherOperation_.reset();
  }
  if (packOperation_) packOperation_->stop();
  packOperation_.reset();
  if (heartbeatOperation_) heartbeatOperation_->stop();
  heartbeatOperation_.reset();
  if (overtimeDetectOperation_) overtimeDetectOperation_->stop();
  overtimeDetectOperation_.reset();
  if (legacyCachePackOperation_ && !legacyCachePackOperation_->isFinished())
    legacyCachePackOperation_->stop();
  legacyCachePackOperation_.reset();
  // A keep-alive operation that ended by itself stays, so later starts make no other.
  if (keepAliveOperation_ && !keepAliveOperation_->isFinished()) {
    keepAliveOperation_->stop();
    keepAliveOperation_.reset();
  }
  // Waits with `lock_` held. An operation must therefore be able to finish without taking that
  // lock on its own thread, or this wait would never return.
  opQueue_->waitUntilAllOperationsAreFinished();
  // The gather operation has ended; its completion block may not have run
  // yet, and a start-gather right after this stop must see no gathering.
  inProcessOfGather_ = false;
  serviceState_ = 0;
  // Removed before the socket is closed, so that what the close reports no longer reaches
  // handleServiceCallback.
  korva::NotificationCenter::defaultCenter().removeObserver(this,
                                                            PNXNotifyTraceManagerNotification);
  registered_ = false;
  PNXSocketManager::defaultManager().close();
  // Settled before the answer: a delegate that starts again from it must not
  // have its start undone afterwards.
  inProcessOfService_ = false;
  answerStop(8);
}

bool PNXTraceManager::inProcessOfGather() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return inProcessOfGather_;
}

void PNXTraceManager::startGather(const std::shared_ptr<PNXTraceDelegate>& delegate) {
  setDelegate(delegate);
  auto answerGather = [this](std::uint64_t code) {
    callDelegate(Method::onStartGather, [code](PNXTraceDelegate& d) { d.onStartGather(code); });
  };
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Tested before the service flag: a gathering that already runs answers 1 whatever the service
    // does. The service test passes in state 1 too, so gathering may begin before the login.
    if (inProcessOfGather_) {
      answerGather(1);
      return;
    }
    if (!inProcessOfService_) {
      answerGather(2);
      return;
    }
  }
  std::shared_ptr<PNXGatherOperation> operation;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // The observer is added before the operation is queued, so its first report is not missed. It
    // stays until the Ended report removes it.
    if (!gatherRegistered_) {
      korva::NotificationCenter::defaultCenter().addObserver(
          this, std::string(PNXGatherOperationResultNotification), nullptr,
          [this](const korva::Notification& n) { handleGatherCallback(n); });
      gatherRegistered_ = true;
    }
    operation = std::make_shared<PNXGatherOperation>();
    gatherOperation_ = operation;
    // The flag is cleared when the operation completes, not by the Ended report. Capturing `this`
    // relies on the manager never being destroyed.
    operation->setCompletionBlock([this] {
      std::lock_guard<std::recursive_mutex> inner(lock_);
      inProcessOfGather_ = false;
    });
    // Set before the operation is queued; set afterwards, it could overwrite the false left by an
    // operation that finished at once.
    inProcessOfGather_ = true;
  }
  opQueue_->addOperation(operation);
}

void PNXTraceManager::stopGather(const std::shared_ptr<PNXTraceDelegate>& delegate) {
  setDelegate(delegate);
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Nothing is answered here for a running gathering: its Ended report brings onStopGather 6
  // through handleGatherCallback. Code 7 is for when there is nothing to stop.
  if (inProcessOfGather_ && gatherOperation_) {
    gatherOperation_->stop();
    return;
  }
  callDelegate(Method::onStopGather, [](PNXTraceDelegate& d) { d.onStopGather(7); });
}

void PNXTraceManager::handleGatherCallback(const korva::Notification& notification) {
  const korva::Value* value = notification.userInfo.find("action");
  const std::int64_t action = value != nullptr ? value->toInteger(-1) : -1;
  // Runs without the manager's lock: a stop holds it while it waits for the
  // gather operation, which reports its end through here.
  if (action == static_cast<std::int64_t>(PNXGatherAction::Ended)) {
    korva::NotificationCenter::defaultCenter().removeObserver(this,
                                                              PNXGatherOperationResultNotification);
    // Written without `lock_`, which is why this flag is atomic. Clearing it lets the next
    // startGather register again.
    gatherRegistered_ = false;
    callDelegate(Method::onStopGather, [](PNXTraceDelegate& d) { d.onStopGather(6); });
    return;
  }
  // Drops a notification without an action, which was read as -1. The other values go to the
  // delegate unchanged as onStartGather codes.
  if (action < 0) return;
  callDelegate(Method::onStartGather, [action](PNXTraceDelegate& d) {
    d.onStartGather(static_cast<std::uint64_t>(action));
  });
}

void PNXTraceManager::changeGatherAndPackIntervals(
    std::uint64_t gatherInterval, std::uint64_t packInterval,
    const std::shared_ptr<PNXTraceDelegate>& delegate) {
  PNXStaticData::setPackInterval(packInterval);
  PNXStaticData::setGatherInterval(gatherInterval);
  // Into an existing file only; a failed write leaves the in-memory values in force.
  (void)PNXSetupInfo::merge(
      {{std::string(PNXSetupInfo::kPackInterval), korva::Value(packInterval)},
       {std::string(PNXSetupInfo::kGatherInterval), korva::Value(gatherInterval)}},
      false);
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // changeInterval() is given no values, so the new intervals have to be in PNXStaticData before
    // this call.
    if (inProcessOfGather_ && gatherOperation_) gatherOperation_->changeInterval();
  }
  answer(delegate, Method::onChangeGatherAndPackIntervals,
         [](PNXTraceDelegate& d) { d.onChangeGatherAndPackIntervals(0); });
}

void PNXTraceManager::setCacheMaxSize(std::uint64_t megabytes,
                                      const std::shared_ptr<PNXTraceDelegate>& delegate) {
  // Without a store the size is not saved and the answer is 1. Otherwise it is saved multiplied by
  // 1024, so 50 is written as 51200.
  if (PNXSqliteManager::defaultManager() == nullptr) {
    answer(delegate, Method::onSetCacheMaxSize,
           [](PNXTraceDelegate& d) { d.onSetCacheMaxSize(1); });
    return;
  }
  (void)PNXSetupInfo::merge(
      {{std::string(PNXSetupInfo::kCacheSize), korva::Value(megabytes * 1024)}}, true);
  answer(delegate, Method::onSetCacheMaxSize, [](PNXTraceDelegate& d) { d.onSetCacheMaxSize(0); });
}

void PNXTraceManager::handleServiceCallback(const korva::Notification& notification) {
  const korva::Value* value = notification.userInfo.find("action");
  // A missing action becomes -1, which wraps to the largest 64-bit value and so ends in the
  // default case.
  const auto action = static_cast<std::uint64_t>(value != nullptr ? value->toInteger(-1) : -1);
  switch (action) {
    case 0: {
      std::lock_guard<std::recursive_mutex> guard(lock_);
      // The first action 0 after a start moves 1 to 2 and answers 1; one that comes in state 2
      // answers 4. No operations are made here, that is left to action 3.
      if (serviceState_ == 1) {
        inProcessOfService_ = true;
        serviceState_ = 2;
        answerStart(1);
      } else {
        answerStart(4);
      }
      return;
    }
    case 1:
    case 2: {
      // Held across the answer, so nobody sees the answer before the state.
      std::lock_guard<std::recursive_mutex> guard(lock_);
      answerStart(action == 1 ? 3 : 5);
      serviceState_ = 0;
      inProcessOfService_ = false;
      return;
    }
    case 3: {
      {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (serviceState_ == 3 || !registered_) {
          // A login that lands while the service stops (or after) starts nothing.
          korva::log::info(kTag, "login accepted while stopping; ignored");
          return;
        }
        // A further login while running finds the three operations in place and adds none, but
        // still answers 0.
        if (!packOperation_) {
          packOperation_ = std::make_shared<PNXPackOperation>();
          opQueue_->addOperation(packOperation_);
        }
        if (!heartbeatOperation_) {
          heartbeatOperation_ = std::make_shared<PNXHeartbeatOperation>();
          opQueue_->addOperation(heartbeatOperation_);
        }
        if (!legacyCachePackOperation_) {
          legacyCachePackOperation_ = std::make_shared<PNXLegacyCachePackOperation>();
          opQueue_->addOperation(legacyCachePackOperation_);
        }
        serviceState_ = 2;
        answerStart(0);
      }
      // Done after the lock is released, so other callers of the manager do not wait for the
      // database.
      if (PNXSqliteManager* store = PNXSqliteManager::defaultManager()) {
        // At 1700000000 the limit is 1699395200: an alarm stamped 1699395199 is deleted, one
        // stamped exactly at the limit stays.
        const auto before =
            static_cast<std::int64_t>(korva::Clock::unixSeconds() - kAlarmKeepSeconds);
        store->inDatabase([before](PNXDatabase& db) {
          db.executeUpdate("delete from local_fence_alarm where timestamp < ?",
                           {korva::Value(before)});
        });
      }
      return;
    }
    case 4:
    case 5: {
      const korva::Value* type = notification.userInfo.find("info_type");
      const korva::Value* content = notification.userInfo.find("info_content");
      const auto infoType = static_cast<std::uint8_t>(type != nullptr ? type->toInteger() : 0);
      // The message is built only when a delegate takes it, and a null result is dropped without a
      // call.
      callDelegate(Method::onGetPushMessage, [&](PNXTraceDelegate& d) {
        auto message = tracesdk::query::fence_alarm_push_message(
            infoType, content != nullptr ? content->toText() : "");
        if (message) d.onGetPushMessage(message);
      });
      return;
    }
    default: return;  // not an action
  }
}
