#include "engine/system/EnvPostMsg.h"

#include "platform/base/dispatch.h"

namespace _korva_vi {
namespace vi_map {

std::shared_ptr<EnvPostMsg> EnvPostMsg::Create() { return std::shared_ptr<EnvPostMsg>(new EnvPostMsg()); }

bool EnvPostMsg::PostMessage(unsigned int msgId, VMsgRecord* record, int lParam) {
    const _MsgParam_t value{msgId, record, lParam};
    korva::DispatchQueue::main()->async([self = shared_from_this(), value] { self->onUserCommand(value); });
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
