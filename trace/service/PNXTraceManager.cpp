#include "trace/service/PNXTraceManager.h"

#include <atomic>

#include "platform/base/notification_center.h"
#include "trace/service/PNXNotifications.h"

namespace {
std::atomic<PNXTraceManager*> g_created{nullptr};
}  // namespace

void PNXPostServiceAction(PNXServiceAction action, korva::ValueDictionary extra) {
  extra["action"] = korva::Value(static_cast<std::uint64_t>(action));
  korva::NotificationCenter::defaultCenter().post(std::string(PNXNotifyTraceManagerNotification), nullptr,
                                                  korva::Value(std::move(extra)));
}

PNXTraceManager& PNXTraceManager::sharedInstance() {
  // Never destroyed: operations and socket events may reach it during exit.
  static PNXTraceManager* instance = [] {
    auto* m = new PNXTraceManager();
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
    : answerQueue_(korva::DispatchQueue::serial(std::string(PNXDispatchConcurrentQueueName))) {}

std::shared_ptr<PNXTraceDelegate> PNXTraceManager::delegate() const {
  std::lock_guard<std::mutex> guard(delegateMutex_);
  return delegate_.lock();
}

void PNXTraceManager::setDelegate(const std::weak_ptr<PNXTraceDelegate>& delegate) {
  std::lock_guard<std::mutex> guard(delegateMutex_);
  delegate_ = delegate;
}

bool PNXTraceManager::callDelegate(PNXTraceDelegate::Method method,
                                   const std::function<void(PNXTraceDelegate&)>& call) const {
  const auto d = delegate();
  if (!d || !d->respondsTo(method)) return false;
  call(*d);
  return true;
}

std::optional<korva::ValueDictionary> PNXTraceManager::getCustomData() const {
  std::optional<korva::ValueDictionary> data;
  callDelegate(PNXTraceDelegate::Method::onGetCustomData, [&data](PNXTraceDelegate& d) { data = d.onGetCustomData(); });
  return data;
}
