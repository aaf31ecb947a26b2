// CVMsg: the engine's process-wide message bus.
//
// Engine code anywhere posts a numbered message (two integers and a pointer);
// the bus delivers it later on the application's main queue to the observers
// attached for that number and for all messages, in attachment order, until
// one claims it. Ids 0 to 16 are refused; 16 marks an observer of all messages.
//
// The bus never owns or frees what a message's data points to, and it holds
// observers as plain pointers: an observer must detach before it is destroyed.
// Observers run with the recursive bus lock held, so they may post, attach or
// detach, but must never wait for another thread that needs the bus.
#pragma once

#include <cstdint>

namespace _korva_vi {
namespace vi_map {

class CVMsgObserver {
 public:
  virtual ~CVMsgObserver() = default;
  // Non-zero claims the message: later observers do not see it.
  virtual int Update(void* data, unsigned int msgId, unsigned int wParam, int lParam) = 0;
};

struct _VMsgCmdIDObserverPair_t {
  CVMsgObserver* observer;
  unsigned int msgId;
};

// One message on its way; made by a send or post, freed by the dispatch.
struct VMsgRecord {
  void* data;
  unsigned int wParam;
};

// What the main-queue pump carries for one posted message.
struct _MsgParam_t {
  unsigned int msgId;
  VMsgRecord* record;
  int lParam;
};

constexpr unsigned int VMSG_ALL = 16;

class CVMsg {
 public:
  static int GlobalInit();
  // Forgets every observer (they are not told). Posts still queued on the
  // main queue are dropped when they arrive.
  static void GlobalUnInit();

  static int AttachMsgObserver(unsigned int msgId, CVMsgObserver* observer);
  static int AttachAllMsgsObserver(CVMsgObserver* observer);
  static int DetachMsgObserver(unsigned int msgId, CVMsgObserver* observer);
  static int DetachAllMsgsObserver(CVMsgObserver* observer);
  static int RemoveAllMsgObserver();

  // Dispatches at once on the calling thread; the dispatch result.
  static int SendMessage(unsigned int msgId, unsigned int wParam, int lParam, void* data);
  // Queues the message for the main queue; 1 when queued. Any thread.
  static int PostMessage(unsigned int msgId, unsigned int wParam, int lParam, void* data);
  // Frees a message record that will not be dispatched.
  static void DefaultMessageProc(unsigned int msgId, void* data, int lParam);
};

// Delivers one message to the observers; 1 when at least one was called.
// Always frees the record.
int DispatchVMsgToObservers(unsigned int msgId, VMsgRecord* record, int lParam);

}  // namespace vi_map
}  // namespace _korva_vi
