/*
 * Drives a repeated action from one repeating timer on the main run loop. The added, paused and
 * valid flags together decide whether that timer exists, and schedule() rebuilds it from them
 * after each change. A restart begins a full new period.
 */
#include "platform/ui/display_link.h"

#include <algorithm>

#include "platform/base/log.h"
#include "platform/ui/main_thread.h"

namespace korva::ui {

std::shared_ptr<DisplayLink> DisplayLink::create(Action action) {
  return std::make_shared<DisplayLink>(std::move(action));
}

DisplayLink::~DisplayLink() {
  if (timer_) timer_->invalidate();
}

void DisplayLink::setFrameInterval(int interval) {
  interval = std::max(1, interval);
  if (interval == frameInterval_) return;
  frameInterval_ = interval;
  schedule();
}

void DisplayLink::addToMainRunLoop() {
  if (!requireMainThread("DisplayLink::addToMainRunLoop") || !valid_) return;
  added_ = true;
  schedule();
}

void DisplayLink::setPaused(bool paused) {
  if (!requireMainThread("DisplayLink::setPaused")) return;
  paused_ = paused;
  schedule();
}

void DisplayLink::invalidate() {
  valid_ = false;
  if (timer_) timer_->invalidate();
  timer_ = nullptr;
  action_ = nullptr;
}

double DisplayLink::duration() const {
  return std::chrono::duration<double>(kFrameDuration).count();
}

void DisplayLink::schedule() {
  if (timer_) timer_->invalidate();
  timer_ = nullptr;
  if (!valid_ || !added_ || paused_) return;
  // Held weakly, since a timer owning the link that owns it would keep both alive.
  std::weak_ptr<DisplayLink> weak = weak_from_this();
  timer_ = RunLoop::main()->scheduleTimer(kFrameDuration * frameInterval_, true, [weak](Timer&) {
    if (auto self = weak.lock()) self->tick();
  });
}

void DisplayLink::tick() {
  if (!valid_ || !action_) return;
  timestamp_ = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
  // Pointer and copy outlive the call: the action may drop the link or call invalidate(), which
  // clears action_ while it runs.
  auto keep = weak_from_this().lock();
  auto action = action_;
  action(*this);
}

}  // namespace korva::ui
