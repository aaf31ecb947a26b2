/*
 * Moves three buffer pointers between a filling thread and a drawing thread without copying what
 * they point to. SwapBuffers exchanges ready and loading, raises the flag and posts a request;
 * GetShowData calls SwitchData, which exchanges shown and ready when the flag is up, lowers it and
 * leaves the new set to be returned. Data therefore reaches the screen in two exchanges, one on
 * each thread.
 */
#include "engine/render/CDataControl.h"

#include <utility>

namespace _korva_framework {

namespace {

constexpr unsigned int kRenderRequest = 39;
constexpr unsigned int kNewDataReady = 1000;
constexpr unsigned int kOneMoreFrame = 102;

}  // namespace

CDataControl::CDataControl() { m_lock.Create(); }

CDataControl::~CDataControl() {
  m_shown = m_ready = m_loading = nullptr;
  m_swap.store(0);
}

void CDataControl::InitDataControl(CBaseLayerData* shown, CBaseLayerData* ready,
                                   CBaseLayerData* loading) {
  _korva_vi::CVMutexGuard guard(m_lock);
  m_shown = shown;
  m_ready = ready;
  m_loading = loading;
}

void CDataControl::SetMapControl(IVMapbaseInterface* control) { m_control.store(control); }

CBaseLayerData* CDataControl::GetBufferData(EDATACONTROLTYPE type) const {
  switch (type) {
    case DATA_CONTROL_SHOW: return m_shown;
    case DATA_CONTROL_READY: return m_ready;
    case DATA_CONTROL_LOADING: return m_loading;
  }
  return nullptr;
}

void CDataControl::Post(unsigned int code) {
  if (IVMapbaseInterface* control = m_control.load()) control->Update(kRenderRequest, code, 0);
}

void CDataControl::SwapBuffers() {
  {
    // The flag goes up before the lock is released: raised after it, a draw
    // that took this data in between would switch once more on the next
    // frame and put the older data back on screen.
    _korva_vi::CVMutexGuard guard(m_lock);
    // Without a loading set the ready set was refilled in place, so the flag alone announces it.
    if (m_loading != nullptr) std::swap(m_ready, m_loading);
    m_swap.store(1, std::memory_order_release);
  }
  Post(kNewDataReady);
}

CBaseLayerData* CDataControl::GetShowData(const CMapStatus& status, int& wait) {
  SwitchData(status, wait);
  wait = m_swap.load(std::memory_order_acquire);
  return m_shown;
}

void CDataControl::SwitchData(const CMapStatus& status, int wait) {
  if (m_swap.load(std::memory_order_acquire) == 0) return;
  if (m_lock.Lock(wait != 0 ? 0xFFFFFFFFu : 0) == 0) {
    Post(kOneMoreFrame);
    return;
  }
  // Runs before the exchange because it needs the outgoing set, which m_shown still names here.
  if (m_ready != nullptr) m_ready->BegineSwitch(m_shown, status);
  std::swap(m_shown, m_ready);
  if (m_shown != nullptr) m_shown->m_role = DATA_CONTROL_SHOW;
  if (m_ready != nullptr) {
    m_ready->m_role = DATA_CONTROL_READY;
    m_ready->EndSwitch();
  }
  // Lowered with the lock still held: a SwapBuffers waiting for the lock raises the flag after
  // this store, so its data is not forgotten.
  m_swap.store(0, std::memory_order_relaxed);
  m_lock.Unlock();
}

void CDataControl::CancelSwap() { m_swap.store(0, std::memory_order_relaxed); }

int CDataControl::GetSwapStatus() const { return m_swap.load(std::memory_order_acquire); }

}  // namespace _korva_framework
