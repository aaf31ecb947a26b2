/*
 * Delivers numbered messages to registered observers, either at once on the caller's thread
 * (SendMessage) or through a pump (PostMessage). Both wrap data and wParam in a heap record, and
 * DispatchVMsgToObservers consumes that record while it walks the observer table. One shared bus
 * holds pump, table and lock; it exists between GlobalInit and GlobalUnInit, and outside that span
 * calls answer 0 or do nothing. Observers are called with the bus lock held, so a slow one holds
 * up attaching, detaching and other dispatches.
 */
#include "engine/system/CVMsg.h"

#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "engine/base/CVException.h"
#include "engine/base/CVMutex.h"
#include "engine/system/EnvPostMsg.h"

namespace _korva_vi {
namespace vi_map {

namespace {

struct Bus {
  std::shared_ptr<EnvPostMsg> pump;
  std::vector<_VMsgCmdIDObserverPair_t> table;
  CVMutex lock;
};

// The bus pointer itself is read from any thread (posts), so it changes only
// under this lock and users hold their own reference while they work.
std::mutex g_busGuard;
std::shared_ptr<Bus> g_bus;

std::shared_ptr<Bus> CurrentBus() {
  std::lock_guard<std::mutex> guard(g_busGuard);
  return g_bus;
}

// Declare it after the shared_ptr to the same bus: locals go in reverse order, so the mutex is
// released before what may be the last reference destroys it.
struct BusLock : CVMutexGuard {
  explicit BusLock(Bus& b) : CVMutexGuard(b.lock) {}
};

bool HasEntry(const Bus& bus, CVMsgObserver* observer, unsigned int msgId) {
  for (const auto& e : bus.table) {
    if (e.observer == observer && e.msgId == msgId) return true;
  }
  return false;
}

int RemoveAll(Bus& bus, CVMsgObserver* observer) {
  const auto before = bus.table.size();
  std::erase_if(bus.table,
                [&](const _VMsgCmdIDObserverPair_t& e) { return e.observer == observer; });
  return bus.table.size() != before ? 1 : 0;
}

// Null when memory runs out, not an exception; the record carries the data pointer as given and
// does not copy what it points to.
VMsgRecord* NewRecord(void* data, unsigned int wParam) {
  auto* rec = new (std::nothrow) VMsgRecord;
  if (rec) *rec = {data, wParam};
  return rec;
}

void ReportError(const char* message) {
  CVException::SetLastError(CVString(message), "vi/vos/vsi/VMsg", __FILE__, __LINE__);
}

}  // namespace

int CVMsg::GlobalInit() {
  std::lock_guard<std::mutex> guard(g_busGuard);
  // Calls are not counted: a second one succeeds without effect, and a single GlobalUnInit ends
  // the bus.
  if (g_bus) return 1;
  auto bus = std::make_shared<Bus>();
  bus->pump = EnvPostMsg::Create();
  if (!bus->pump) return 0;
  bus->lock.Create(reinterpret_cast<const unsigned short*>(u"VMsgMutex"));
  // Published last, so no other thread sees a bus without its pump or mutex; a failed pump leaves
  // g_bus null and a later call can try again.
  g_bus = std::move(bus);
  return 1;
}

void CVMsg::GlobalUnInit() {
  std::shared_ptr<Bus> bus;
  {
    std::lock_guard<std::mutex> guard(g_busGuard);
    // Taken out under the guard, but the guard is let go before the bus lock is awaited: an
    // observer inside a dispatch may post, which needs the guard, and holding both here would
    // deadlock.
    bus.swap(g_bus);
  }
  if (!bus) return;
  // Let a dispatch running on another thread finish before the table goes.
  BusLock lock(*bus);
  bus->table.clear();
}

int CVMsg::AttachMsgObserver(unsigned int msgId, CVMsgObserver* observer) {
  auto bus = CurrentBus();
  if (msgId <= VMSG_ALL || !observer || !bus) return 0;
  BusLock lock(*bus);
  // Refusing an observer that already listens to this id or to all ids keeps it from being called
  // twice for one message.
  if (HasEntry(*bus, observer, msgId) || HasEntry(*bus, observer, VMSG_ALL)) return 0;
  bus->table.push_back({observer, msgId});
  return 1;
}

int CVMsg::AttachAllMsgsObserver(CVMsgObserver* observer) {
  auto bus = CurrentBus();
  if (!observer || !bus) return 0;
  BusLock lock(*bus);
  // The single-id entries go first, so an observer of ids A and B ends with one entry for
  // everything; repeating the call still leaves one.
  RemoveAll(*bus, observer);
  bus->table.push_back({observer, VMSG_ALL});
  return 1;
}

// An observer attached to all messages cannot leave a single id this way: its entry carries
// VMSG_ALL, matches no id accepted here, and the result is 0.
int CVMsg::DetachMsgObserver(unsigned int msgId, CVMsgObserver* observer) {
  auto bus = CurrentBus();
  if (msgId <= VMSG_ALL || !observer || !bus) return 0;
  BusLock lock(*bus);
  for (auto it = bus->table.begin(); it != bus->table.end(); ++it) {
    if (it->observer == observer && it->msgId == msgId) {
      bus->table.erase(it);
      return 1;
    }
  }
  return 0;
}

int CVMsg::DetachAllMsgsObserver(CVMsgObserver* observer) {
  auto bus = CurrentBus();
  if (!observer || !bus) return 0;
  BusLock lock(*bus);
  return RemoveAll(*bus, observer);
}

int CVMsg::RemoveAllMsgObserver() {
  auto bus = CurrentBus();
  if (!bus) return 0;
  BusLock lock(*bus);
  std::vector<_VMsgCmdIDObserverPair_t>().swap(bus->table);
  return 1;
}

int CVMsg::SendMessage(unsigned int msgId, unsigned int wParam, int lParam, void* data) {
  if (msgId <= VMSG_ALL) return 0;
  return DispatchVMsgToObservers(msgId, NewRecord(data, wParam), lParam);
}

int CVMsg::PostMessage(unsigned int msgId, unsigned int wParam, int lParam, void* data) {
  auto bus = CurrentBus();
  if (!bus) {
    ReportError("Error: not initialized");
    return 0;
  }
  if (msgId <= VMSG_ALL) {
    ReportError("Error: invalid paramters");
    return 0;
  }
  VMsgRecord* rec = NewRecord(data, wParam);
  if (!rec) return 0;
  // From here the record belongs to the pump and must not be touched; the 1 returned means handed
  // over, not that an observer was called.
  bus->pump->PostMessage(msgId, rec, lParam);
  return 1;
}

void CVMsg::DefaultMessageProc(unsigned int, void* data, int) {
  delete static_cast<VMsgRecord*>(data);
}

int DispatchVMsgToObservers(unsigned int msgId, VMsgRecord* record, int lParam) {
  // Owned before the checks below, so the early return frees the record too; callers must not use
  // it afterwards.
  std::unique_ptr<VMsgRecord> owned(record);
  auto bus = CurrentBus();
  if (msgId <= VMSG_ALL || !bus) return 0;
  void* data = record ? record->data : nullptr;
  const unsigned int wParam = record ? record->wParam : 0;
  int called = 0;
  BusLock lock(*bus);
  // The count is read once: observers attached during this dispatch wait
  // for the next message. Entries are re-read by index, so a detach during
  // the walk never leaves a stale pointer in hand.
  const size_t n = bus->table.size();
  for (size_t i = 0; i < n && i < bus->table.size(); ++i) {
    const _VMsgCmdIDObserverPair_t entry = bus->table[i];
    if ((entry.msgId != msgId && entry.msgId != VMSG_ALL) || !entry.observer) continue;
    called = 1;
    // A nonzero answer ends the walk, so earlier entries can keep a message from later ones; the
    // result is still 1, as someone was called.
    if (entry.observer->Update(data, msgId, wParam, lParam)) break;
  }
  return called;
}

}  // namespace vi_map
}  // namespace _korva_vi
