// A layer's data buffers: three data sets in the roles shown, ready and
// loading, handed from the data thread (which fills the loading set and
// publishes it with SwapBuffers) to the main thread (which takes the newest
// published set at the start of a draw with GetShowData). Neither side
// touches the set the other is using, so drawing needs no lock on the data.
//
// Threads: exactly two. The data thread calls SwapBuffers, CancelSwap and
// GetBufferData for the loading set (and, in the two-buffer form, for the
// ready set while it holds the buffer lock); the main thread calls
// GetShowData and SwitchData. The buffer lock is held only while sets change
// roles; the main thread never waits for it, it tries once and asks for
// another frame (render request 39, code 102) when that fails.
//
// The swap flag is written by the data thread and read and cleared by the
// main thread: SwapBuffers publishes it with release order after the
// exchange, SwitchData reads it with acquire order before it tries the lock.
// It is raised, and cleared by a switch, only under the buffer lock, so a
// draw can never take new data, then see the flag that announced it, switch
// again and put the older data back on screen.
//
// The sets belong to the layer; the control never frees one. The two
// switch callbacks run with the buffer lock held (they are the role change).
#pragma once

#include <atomic>

#include "engine/render/CBaseLayerData.h"
#include "engine/render/status/CMapStatus.h"
#include "engine/render/status/IVMapbaseInterface.h"
#include "engine/base/CVMutex.h"

namespace _korva_framework {

class CDataControl {
 public:
  CDataControl();
  // Forgets the sets and the flag; frees no set.
  virtual ~CDataControl();
  CDataControl(const CDataControl&) = delete;
  CDataControl& operator=(const CDataControl&) = delete;

  // The layer's sets; `loading` is null for the two-buffer form. Called once
  // by the layer's constructor, before either thread uses the control.
  void InitDataControl(CBaseLayerData* shown, CBaseLayerData* ready, CBaseLayerData* loading);
  // The controller render requests go to (not owned; null: none are posted).
  // Given by the layer's SetMapControl on the main thread; read on both.
  void SetMapControl(IVMapbaseInterface* control);

  // The set in that role now; null for any other value. Each role is read
  // by the thread that uses it (see above).
  CBaseLayerData* GetBufferData(EDATACONTROLTYPE type) const;

  // Data thread, after filling the loading set: under the buffer lock
  // (waiting for it) exchanges the ready and loading sets, when there is a
  // loading set, and raises the swap flag; then posts render request
  // (39, 1000, 0).
  void SwapBuffers();

  // Main thread, at the start of a layer's draw: SwitchData, then `wait`
  // receives the swap flag (1: the newest data could not be taken yet) and
  // the shown set is returned.
  CBaseLayerData* GetShowData(const CMapStatus& status, int& wait);

  // Main thread: when data is waiting, takes the buffer lock (waiting for it
  // when `wait` is non-zero, one attempt otherwise). Without the lock it
  // posts (39, 102, 0) and leaves everything as it is, so the next frame
  // tries again. With it: BegineSwitch (shown, status) on the ready set,
  // shown and ready exchanged, roles 0 and 1 set, EndSwitch on the set that
  // left the screen, flag cleared.
  void SwitchData(const CMapStatus& status, int wait);

  // Clears the swap flag: the ready data will not be shown. Data thread.
  void CancelSwap();
  // The swap flag. Any thread.
  int GetSwapStatus() const;

  // The buffer lock (recursive), for the two-buffer form: the layer holds it
  // while it refills the ready set and calls SwapBuffers. Data thread.
  _korva_vi::CVMutex& GetBufferLock() { return m_lock; }

 private:
  void Post(unsigned int code);

  _korva_vi::CVMutex m_lock;
  // Exchanged under m_lock. m_shown is written only by the main thread and
  // m_loading only by the data thread, so each reads its own without it.
  CBaseLayerData* m_shown = nullptr;
  CBaseLayerData* m_ready = nullptr;
  CBaseLayerData* m_loading = nullptr;
  std::atomic<int> m_swap{0};
  std::atomic<IVMapbaseInterface*> m_control{nullptr};
};

}  // namespace _korva_framework
