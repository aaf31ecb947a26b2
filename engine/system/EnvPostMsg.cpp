#include "engine/system/EnvPostMsg.h"

#include "engine/system/QRVNotificationCenter.h"
#include "platform/base/dispatch.h"

namespace _korva_vi {
namespace vi_map {

std::shared_ptr<EnvPostMsg> EnvPostMsg::Create() {
  std::shared_ptr<EnvPostMsg> pump(new EnvPostMsg());
  korva::NotificationCenter& center = QRVNotificationCenter::sharedInstance().defaultCenter();
  const std::weak_ptr<EnvPostMsg> weak = pump;
  auto on = [&](const char* name, void (EnvPostMsg::*set)(bool), bool value) {
    center.addObserver(pump.get(), name, nullptr, [weak, set, value](const korva::Notification&) {
      if (auto self = weak.lock()) ((*self).*set)(value);
    });
  };
  on(QRVNotificationDidEnterBackground, &EnvPostMsg::setAppRunBackGround, true);
  on(QRVNotificationDidEnterForeground, &EnvPostMsg::setAppRunBackGround, false);
  on(QRVNotificationEnterNavi, &EnvPostMsg::setBEnterNavi, true);
  on(QRVNotificationExitNavi, &EnvPostMsg::setBEnterNavi, false);
  return pump;
}

EnvPostMsg::~EnvPostMsg() {
  QRVNotificationCenter::sharedInstance().defaultCenter().removeObserver(this);
}

bool EnvPostMsg::PostMessage(unsigned int msgId, VMsgRecord* record, int lParam) {
  const _MsgParam_t value{msgId, record, lParam};
  korva::DispatchQueue::main()->async(
      [self = shared_from_this(), value] { self->onUserCommand(value); });
  return true;
}

void EnvPostMsg::onUserCommand(const _MsgParam_t& value) {
  if (appRunBackGround() && !bEnterNavi()) {
    CVMsg::DefaultMessageProc(value.msgId, value.record, value.lParam);
    return;
  }
  DispatchVMsgToObservers(value.msgId, value.record, value.lParam);
}

}  // namespace vi_map
}  // namespace _korva_vi
