/*
 * Keeps one lazily created set of eight gates and applies each operation either to a single gate
 * or to a group of them. Public calls that accept groups go through ForEach, which picks the gates
 * and adds up their results, so a group call returns how many gates answered 1. NeedSet and
 * NeedWait skip that path and serve the two render gates alone.
 */
#include "engine/system/CVThreadEventMan.h"

#include <new>
#include <span>

namespace _korva_vi {
namespace vi_map {

namespace {

CVThreadEventMan* g_instance = nullptr;

// Position here is the index into m_gates: Init creates the gates in this order and Gate searches
// it, so number 300 is m_gates[3]. Reordering also changes which gates Init's fixed indices 4 and
// 5 reach.
constexpr EN_THREAD_EVENT_TYPE kOrder[8] = {
    EN_THREAD_EVENT_DNS,     EN_THREAD_EVENT_SOCKET,      EN_THREAD_EVENT_NET_SPARE,
    EN_THREAD_EVENT_MAPDATA, EN_THREAD_EVENT_RENDER_MAIN, EN_THREAD_EVENT_RENDER_DUP,
    EN_THREAD_EVENT_TIMER,   EN_THREAD_EVENT_TIMER_SPARE,
};

// Members of a group, in the order the operation visits them. Group 0 closes
// all eight gates but sets, resets and waits only on the six worker gates.
std::span<const EN_THREAD_EVENT_TYPE> Members(EN_THREAD_EVENT_TYPE n, bool closing) {
  // These arrays are static because the returned span only points at them and must outlive the
  // call.
  static constexpr EN_THREAD_EVENT_TYPE workers[] = {
      EN_THREAD_EVENT_DNS,     EN_THREAD_EVENT_SOCKET, EN_THREAD_EVENT_NET_SPARE,
      EN_THREAD_EVENT_MAPDATA, EN_THREAD_EVENT_TIMER,  EN_THREAD_EVENT_TIMER_SPARE};
  static constexpr EN_THREAD_EVENT_TYPE background[] = {
      EN_THREAD_EVENT_DNS, EN_THREAD_EVENT_SOCKET, EN_THREAD_EVENT_MAPDATA, EN_THREAD_EVENT_TIMER,
      EN_THREAD_EVENT_TIMER_SPARE};
  static constexpr EN_THREAD_EVENT_TYPE timer[] = {EN_THREAD_EVENT_TIMER,
                                                   EN_THREAD_EVENT_TIMER_SPARE};
  static constexpr EN_THREAD_EVENT_TYPE net[] = {EN_THREAD_EVENT_DNS, EN_THREAD_EVENT_SOCKET,
                                                 EN_THREAD_EVENT_NET_SPARE};
  static constexpr EN_THREAD_EVENT_TYPE map[] = {
      EN_THREAD_EVENT_MAPDATA, EN_THREAD_EVENT_RENDER_MAIN, EN_THREAD_EVENT_RENDER_DUP};
  switch (n) {
    case EN_THREAD_EVENT_GROUP_ALL:
      if (closing) return kOrder;
      return workers;
    // Leaves out EN_THREAD_EVENT_NET_SPARE, which groups 0 and 20 include.
    case EN_THREAD_EVENT_GROUP_BACKGROUND: return background;
    case EN_THREAD_EVENT_GROUP_TIMER: return timer;
    case EN_THREAD_EVENT_GROUP_NET: return net;
    case EN_THREAD_EVENT_GROUP_MAP: return map;
    default: return {};
  }
}

// Must list the same groups as the switch in Members: a group missing here would be looked up as a
// single gate, and ForEach would return 0.
bool IsGroup(EN_THREAD_EVENT_TYPE n) {
  return n == EN_THREAD_EVENT_GROUP_ALL || n == EN_THREAD_EVENT_GROUP_BACKGROUND ||
         n == EN_THREAD_EVENT_GROUP_TIMER || n == EN_THREAD_EVENT_GROUP_NET ||
         n == EN_THREAD_EVENT_GROUP_MAP;
}

}  // namespace

CVThreadEventMan* CVThreadEventMan::GetIntance() {
  if (!g_instance) {
    g_instance = new (std::nothrow) CVThreadEventMan();
    if (g_instance) g_instance->Init();
  }
  return g_instance;
}

CVThreadEventMan* CVThreadEventMan::GetIntanceIfAny() { return g_instance; }

int CVThreadEventMan::Release() {
  if (!g_instance) return 0;
  g_instance->Close(EN_THREAD_EVENT_GROUP_ALL);
  delete g_instance;
  // Cleared so that a later GetIntance builds a new set instead of returning the deleted one.
  g_instance = nullptr;
  return 1;
}

int CVThreadEventMan::Init() {
  int created = 0;
  for (int i = 0; i < 8; ++i) created += m_gates[i].Create(kOrder[i]);
  // Indices 4 and 5 are the render gates. They start with a hold requested, so NeedWait answers 1
  // for them until Set or NeedSet opens them.
  m_gates[4].ResetIfNeed();
  m_gates[5].ResetIfNeed();
  return created;
}

CVThreadEvent* CVThreadEventMan::Gate(EN_THREAD_EVENT_TYPE n) {
  for (int i = 0; i < 8; ++i) {
    if (kOrder[i] == n) return &m_gates[i];
  }
  return nullptr;
}

template <class Op>
int CVThreadEventMan::ForEach(EN_THREAD_EVENT_TYPE n, bool closing, Op op) {
  if (!IsGroup(n)) {
    CVThreadEvent* gate = Gate(n);
    return gate ? op(*gate, false) : 0;
  }
  int sum = 0;
  // Gate can't return null here, since every group member is also in kOrder.
  for (EN_THREAD_EVENT_TYPE member : Members(n, closing)) sum += op(*Gate(member), true);
  return sum;
}

int CVThreadEventMan::Set(EN_THREAD_EVENT_TYPE n, std::uint32_t t) {
  return ForEach(n, false, [&](CVThreadEvent& g, bool inGroup) {
    // The tick reaches a render gate only when it is addressed by its own number: Set(301, 5000)
    // passes 5000 on, while Set(30, 5000) gives 0 to gates 300, 301 and 302, which also clears a
    // tick stored earlier.
    const bool takesTick =
        !inGroup && (n == EN_THREAD_EVENT_RENDER_MAIN || n == EN_THREAD_EVENT_RENDER_DUP);
    return g.SetIfNeed(takesTick ? t : 0);
  });
}

int CVThreadEventMan::Reset(EN_THREAD_EVENT_TYPE n) {
  return ForEach(n, false, [](CVThreadEvent& g, bool) { return g.ResetIfNeed(); });
}

int CVThreadEventMan::Wait(EN_THREAD_EVENT_TYPE n) {
  // With a group, the caller passes the gates one after another and can block at each before it
  // reaches the next.
  return ForEach(n, false, [](CVThreadEvent& g, bool) { return g.Wait(); });
}

int CVThreadEventMan::NeedSet(EN_THREAD_EVENT_TYPE n, std::uint32_t t) {
  if (n != EN_THREAD_EVENT_RENDER_MAIN && n != EN_THREAD_EVENT_RENDER_DUP) return 0;
  return Gate(n)->NeedSet(t);
}

int CVThreadEventMan::NeedWait(EN_THREAD_EVENT_TYPE n) {
  if (n != EN_THREAD_EVENT_RENDER_MAIN && n != EN_THREAD_EVENT_RENDER_DUP) return 0;
  return Gate(n)->NeedWait();
}

int CVThreadEventMan::Close(EN_THREAD_EVENT_TYPE n) {
  return ForEach(n, true, [](CVThreadEvent& g, bool) { return g.Close(); });
}

}  // namespace vi_map
}  // namespace _korva_vi
