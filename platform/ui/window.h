// The window: the root of a view tree, the one entry for touches
// (sendEvent, used alike by tests, the driver and the desktop window), and
// the key window the compositor paints. Main thread only.
#pragma once

#include <memory>
#include <optional>

#include "platform/ui/view.h"

namespace korva::ui {

class ViewController;

class Window : public View {
 public:
  explicit Window(Rect frame = {});
  ~Window() override;

  // Makes this the application's key window and shows it.
  void makeKeyAndVisible();
  bool isKeyWindow() const;

  // The screen the window shows: its view fills the window, and it appears
  // when the window is made key.
  void setRootViewController(std::shared_ptr<ViewController> controller);
  const std::shared_ptr<ViewController>& rootViewController() const { return root_; }

  // Delivers one touch event. For each touch that begins, the hit view is
  // found (model values) and the tap count set: a touch counts one tap more
  // than the last one when it begins within 0.35 s and 20 points of where
  // that one ended. Every touch gets the clock's time stamp. Recognisers of
  // the hit view and its ancestors see the touches first (deepest first),
  // then the views do, each through its responder chain.
  void sendEvent(Event& event);

  Responder* nextResponder() const override;

  // Called by a recogniser that recognised: the other recognisers of its
  // touches fail, and with cancelsTouchesInView the views get Cancelled.
  void gestureRecognizerWon(GestureRecognizer& winner);

 private:
  void deliverToViews(TouchPhase phase, const TouchList& touches, const Event& event);
  void cancelForViews(const TouchList& touches, const Event& event, bool duringDelivery);

  struct LastTap {
    TimePoint ended;
    Point location;
    int count = 0;
  };
  std::optional<LastTap> lastTap_;
  std::shared_ptr<ViewController> root_;
  bool rootAppeared_ = false;
  const Event* delivering_ = nullptr;  // the event being delivered, if any
};

}  // namespace korva::ui
