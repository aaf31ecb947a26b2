// A display link: calls its action once a screen frame (60 a second), or
// every second frame, on the main run loop, until invalidated.
// Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "platform/base/clock.h"
#include "platform/base/run_loop.h"

namespace korva::ui {

inline constexpr Duration kFrameDuration = std::chrono::nanoseconds(1'000'000'000 / 60);

class DisplayLink : public std::enable_shared_from_this<DisplayLink> {
 public:
  using Action = std::function<void(DisplayLink&)>;

  static std::shared_ptr<DisplayLink> create(Action action);
  ~DisplayLink();
  DisplayLink(const DisplayLink&) = delete;
  DisplayLink& operator=(const DisplayLink&) = delete;

  // 1: every frame; 2: every second frame. Values below 1 count as 1. A change
  // while running takes effect from the next frame.
  int frameInterval() const { return frameInterval_; }
  void setFrameInterval(int interval);

  // Starts the ticks on the main run loop (first tick one period from now).
  void addToMainRunLoop();
  bool isPaused() const { return paused_; }
  void setPaused(bool paused);
  // Stops for good and lets go of the action.
  void invalidate();
  bool isValid() const { return valid_; }

  // Process-clock seconds of the tick being delivered, and of one frame.
  double timestamp() const { return timestamp_; }
  double duration() const;

  explicit DisplayLink(Action action) : action_(std::move(action)) {}

 private:
  void schedule();
  void tick();

  Action action_;
  std::shared_ptr<Timer> timer_;
  int frameInterval_ = 1;
  bool added_ = false;
  bool paused_ = false;
  bool valid_ = true;
  double timestamp_ = 0;
};

}  // namespace korva::ui
