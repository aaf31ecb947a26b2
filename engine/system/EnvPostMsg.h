// EnvPostMsg: the message bus's pump onto the application's main queue.
//
// It listens on the map SDK's private notification centre for the background
// and navigation notifications: while the application runs in the background
// outside navigation, posted messages are dropped when they reach the main
// queue. It never dispatches on any thread but the main queue's.
#pragma once

#include <atomic>
#include <memory>

#include "engine/system/CVMsg.h"

namespace _korva_vi {
namespace vi_map {

class EnvPostMsg : public std::enable_shared_from_this<EnvPostMsg> {
 public:
  // A pump registered on the private notification centre.
  static std::shared_ptr<EnvPostMsg> Create();
  ~EnvPostMsg();
  EnvPostMsg(const EnvPostMsg&) = delete;
  EnvPostMsg& operator=(const EnvPostMsg&) = delete;

  // Schedules delivery of one message on the main queue; takes the record.
  bool PostMessage(unsigned int msgId, VMsgRecord* record, int lParam);
  void onUserCommand(const _MsgParam_t& value);

  bool appRunBackGround() const { return m_background.load(); }
  void setAppRunBackGround(bool v) { m_background.store(v); }
  bool bEnterNavi() const { return m_navi.load(); }
  void setBEnterNavi(bool v) { m_navi.store(v); }

 private:
  EnvPostMsg() = default;

  std::atomic<bool> m_background{false};
  std::atomic<bool> m_navi{false};
};

}  // namespace vi_map
}  // namespace _korva_vi
