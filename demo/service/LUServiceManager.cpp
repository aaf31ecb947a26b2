/*
 * Connects the trace SDK's callbacks to the demo's state and notifications. The start and stop
 * calls hop to a global queue and hand the SDK this object as delegate; the result codes come back
 * through the callbacks, which all end in report. There serviceResultFor turns operation and code
 * into texts and flag changes, and the flags are stored before the notification is posted, so an
 * observer reading them sees the new state. Push messages take a separate path: a fence alarm
 * becomes text and then a local notification, while other messages are dropped.
 */
#include "demo/service/LUServiceManager.h"

#include <KorvaTraceSDK/PNXAction.h>
#include <KorvaTraceSDK/PNXPushMessage.h>

#include <algorithm>
#include <cstdint>

#include "demo/common/LUConst.h"
#include "demo/common/LUInterface.h"
#include "platform/base/dispatch.h"
#include "platform/base/log.h"
#include "platform/base/notification_center.h"
#include "platform/device/device.h"
#include "platform/notifications/user_notification_center.h"
#include "platform/ui/application.h"

namespace {

struct Row {
  std::uint64_t code;
  const char* title;
  const char* message;
};

// Starts from the fallback texts and lets a row with the same code replace them. The codes within
// a table must be unique, since the loop runs on and a later duplicate would win. For StopGather
// with code 9 no row matches: the title stays "通知", the message is the "unknown result" text and
// the log line is the failure one.
LUServiceResult pick(std::initializer_list<Row> rows, std::uint64_t code, const char* otherMessage,
                     bool success, const char* successLog, const char* failureLog) {
  LUServiceResult result;
  result.logLine = success ? successLog : failureLog;
  result.title = "通知";
  result.message = otherMessage;
  for (const Row& row : rows) {
    if (row.code != code) continue;
    result.title = row.title;
    result.message = row.message;
  }
  return result;
}

}  // namespace

LUServiceResult serviceResultFor(LUServiceOperation operation, std::uint64_t code) {
  // Both flag changes start empty, which report reads as "leave the flag alone"; an unknown code
  // keeps them that way.
  LUServiceResult r;
  // The operation must be looked at first because the code ranges overlap: 1 is a success for
  // StartService but a failure for StartGather.
  switch (operation) {
    case LUServiceOperation::StartService: {
      constexpr const char* kOk = "轨迹服务开启成功";
      constexpr const char* kFail = "轨迹服务开启失败";
      r = pick({{0, kOk, "成功登录到服务端"},
                {1, kOk, "当前网络不畅，未登录到服务端。网络恢复后SDK会自动重试"},
                {2, kFail, "参数错误,点击右上角设置按钮设置参数"},
                {3, kFail, "SDK服务内部出现错误"},
                {4, kFail, "网络异常"},
                {5, kFail, "鉴权失败，请检查AK和MCODE等配置信息"},
                {6, kFail, "正在开启服务，请稍后再试"},
                {7, kFail, "已经成功开启服务，请勿重复开启"}},
               code, "轨迹服务开启结果未知", code == 0 || code == 1, kOk, kFail);
      // 0 and 1 leave the service running (1 retries by itself); 3 and 5
      // leave it idle, also after an earlier 1.
      if (code == 0 || code == 1) r.serviceStarted = true;
      if (code == 3 || code == 5) r.serviceStarted = false;
      break;
    }
    case LUServiceOperation::StopService: {
      constexpr const char* kOk = "轨迹服务停止成功";
      constexpr const char* kFail = "轨迹服务停止失败";
      r = pick({{8, kOk, "SDK已停止工作"},
                {9, kFail, "还没有开启服务，无法停止服务"},
                {10, kFail, "正在停止服务，请稍后再试"}},
               code, "轨迹服务停止结果未知", code == 8, kOk, kFail);
      // Stopping the service stops its gathering too; 9 says it was idle.
      if (code == 8) r.serviceStarted = r.gatherStarted = false;
      // Unlike 8, this leaves the gathering flag alone; 10 changes neither flag.
      if (code == 9) r.serviceStarted = false;
      break;
    }
    case LUServiceOperation::StartGather: {
      constexpr const char* kOk = "开始采集成功";
      constexpr const char* kFail = "开始采集失败";
      r = pick({{0, kOk, "开始采集成功"},
                {1, kFail, "已经在采集轨迹，请勿重复开始"},
                {2, kFail, "开始采集必须在开始服务之后调用"},
                {3, kFail, "没有开启系统定位服务"},
                {4, kFail, "没有开启后台定位权限"},
                {5, kFail, "SDK服务内部出现错误"}},
               code, "开始采集轨迹的结果未知", code == 0, kOk, kFail);
      // 1: gathering is already running.
      if (code == 0 || code == 1) r.gatherStarted = true;
      break;
    }
    case LUServiceOperation::StopGather: {
      constexpr const char* kOk = "停止采集成功";
      constexpr const char* kFail = "停止采集失败";
      r = pick({{6, kOk, "SDK停止采集本设备的轨迹信息"}, {7, kFail, "还没有开始采集，无法停止"}},
               code, "停止采集轨迹的结果未知", code == 6, kOk, kFail);
      // 7: nothing was gathering.
      if (code == 6 || code == 7) r.gatherStarted = false;
      break;
    }
  }
  return r;
}

// The type and the content's class must both fit: a message of type 3 or 4 with missing or
// different content also gives nothing.
std::optional<LUFenceAlarmText> fenceAlarmText(const PNXPushMessage& message) {
  if (message.type != 3 && message.type != 4) return std::nullopt;
  const auto* content = dynamic_cast<const PNXPushMessageFenceAlarmContent*>(message.content.get());
  if (!content) return std::nullopt;
  const std::string fence = "「" + content->fenceName.value_or("") + "」";
  const std::string entity = "「" + content->monitoredObject.value_or("") + "」";
  // 1 is entering; any other value reads as leaving.
  const std::string action = content->actionType == 1 ? "进入" : "离开";
  const std::string kind = message.type == 3 ? "服务端围栏" : "客户端围栏";
  const std::uint64_t loctime = content->currentPoint ? content->currentPoint->loctime : 0;
  // Clamped while still unsigned, because a value above INT64_MAX could turn negative in the
  // signed cast: 2^64 - 1 would become -1. An alarm without a current point is formatted as time
  // 0.
  const std::string time =
      lu::formatTime(static_cast<std::int64_t>(std::min<std::uint64_t>(loctime, INT64_MAX)));
  // For type 3, action 1, entity "car" and fence "A" the title is "服务端围栏 报警" and the body "终端
  // 「car」 在 TIME 进入 服务端围栏「A」".
  return LUFenceAlarmText{kind + " 报警",
                          "终端 " + entity + " 在 " + time + " " + action + " " + kind + fence};
}

const std::shared_ptr<LUServiceManager>& LUServiceManager::defaultManager() {
  // The constructor is private, so make_shared can't reach it. Holding the object in a shared_ptr
  // is also what lets the operations call shared_from_this.
  static const std::shared_ptr<LUServiceManager> manager(new LUServiceManager);
  return manager;
}

// Touches just the two flags and makes no SDK call.
void LUServiceManager::resetForLaunch() {
  serviceStarted_ = false;
  gatherStarted_ = false;
}

void LUServiceManager::startServiceWithOption(PNXStartServiceOption option) {
  auto self = shared_from_this();
  // The task owns both the option and a reference to the manager, so the pointer passed to
  // startService is valid for the length of that call.
  korva::DispatchQueue::global()->async([self, option = std::move(option)] {
    PNXAction::sharedInstance().startService(&option, self);
  });
}

void LUServiceManager::stopService() {
  auto self = shared_from_this();
  korva::DispatchQueue::global()->async([self] { PNXAction::sharedInstance().stopService(self); });
}

void LUServiceManager::startGather() {
  auto self = shared_from_this();
  korva::DispatchQueue::global()->async([self] { PNXAction::sharedInstance().startGather(self); });
}

void LUServiceManager::stopGather() {
  auto self = shared_from_this();
  korva::DispatchQueue::global()->async([self] { PNXAction::sharedInstance().stopGather(self); });
}

void LUServiceManager::report(LUServiceOperation operation, std::uint64_t code) {
  const LUServiceResult result = serviceResultFor(operation, code);
  korva::log::info("demo", result.logLine);
  // The flags are separate atomics, so after code 8 a reader on another thread can briefly see the
  // service stopped while gathering still counts as running.
  if (result.serviceStarted) serviceStarted_ = *result.serviceStarted;
  if (result.gatherStarted) gatherStarted_ = *result.gatherStarted;
  korva::ValueDictionary info;
  info["type"] = korva::Value(static_cast<std::uint64_t>(operation));
  info["title"] = korva::Value(result.title);
  info["message"] = korva::Value(result.message);
  korva::NotificationCenter::defaultCenter().post(LUServiceOperationResultNotification, nullptr,
                                                  korva::Value(std::move(info)));
}

void LUServiceManager::onStartService(std::uint64_t code) {
  report(LUServiceOperation::StartService, code);
}
void LUServiceManager::onStopService(std::uint64_t code) {
  report(LUServiceOperation::StopService, code);
}
void LUServiceManager::onStartGather(std::uint64_t code) {
  report(LUServiceOperation::StartGather, code);
}
void LUServiceManager::onStopGather(std::uint64_t code) {
  report(LUServiceOperation::StopGather, code);
}

void LUServiceManager::onGetPushMessage(const std::shared_ptr<PNXPushMessage>& message) {
  if (!message) return;
  const auto text = fenceAlarmText(*message);
  if (!text) return;
  korva::log::info("demo", "推送消息: " + text->body);
  // Below system version 10 the alarm is logged and no notification is made.
  if (korva::Device::current().systemVersionNumber() < 10.0) return;

  korva::NotificationRequest request;
  // The body contains the time, so alarms of one fence whose time texts differ remain separate
  // requests.
  request.identifier = std::string(kPushMessageNotificationIdentifier) + text->body;
  request.content.title = text->title;
  request.content.body = text->body;
  request.content.defaultSound = true;
  request.triggerInterval = 0.1;
  korva::UserNotificationCenter::current().add(
      std::move(request), [](const std::optional<std::string>& error) {
        if (error) {
          korva::log::info("demo", "地理围栏报警通知发送失败: " + *error);
          return;
        }
        korva::log::info("demo", "通知发送成功");
        auto& application = korva::ui::Application::shared();
        // Counts successful requests: a repeat that replaces a pending one still adds one.
        application.setApplicationIconBadgeNumber(application.applicationIconBadgeNumber() + 1);
      });
}
