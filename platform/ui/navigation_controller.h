// A stack of screens under a 44-point navigation bar (below the 20-point
// status bar) with an optional 44-point toolbar; the bars are drawn over the
// full-screen views of the screens. Main thread only.
//
// Push runs the new screen's viewDidLoad, the old one's will-disappear, the
// new one's will-appear, a 0.35-s slide when animated, then the old one's
// did-disappear and the new one's did-appear; pop mirrors it. A push or pop
// asked for during a slide waits for it. A navigation controller is owned by
// a std::shared_ptr: its slides hold it weakly, and one let go during a slide
// is left alone by the slide's end.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/control.h"
#include "platform/ui/view_controller.h"

namespace korva::ui {

inline constexpr double kNavigationBarHeight = 44;
inline constexpr double kToolbarHeight = 44;
inline constexpr double kNavigationTransitionSeconds = 0.35;

class NavigationController : public ViewController {
 public:
  explicit NavigationController(std::shared_ptr<ViewController> root);
  ~NavigationController() override;

  void pushViewController(std::shared_ptr<ViewController> controller, bool animated);
  void popViewController(bool animated);
  void popToRootViewController(bool animated);
  // Pops the screens above `controller`. Like every step it waits for a
  // running slide; when its turn comes and `controller` has left the stack,
  // or is on top already, it does nothing (a screen that leaves on its own
  // while the person goes back leaves once).
  void popToViewController(std::shared_ptr<ViewController> controller, bool animated);
  const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }
  std::shared_ptr<ViewController> topViewController() const;

  bool isToolbarHidden() const { return toolbarHidden_; }
  void setToolbarHidden(bool hidden, bool animated = false);
  bool isNavigationBarHidden() const { return barHidden_; }
  void setNavigationBarHidden(bool hidden, bool animated = false);
  // What the back button says now; empty when there is none.
  std::string backButtonTitle() const;
  bool isTransitioning() const { return busy_; }
  // Rebuilds the bars from the top screen's items (after changing them).
  void updateBars();

  View& navigationBar() { return *bar_; }
  View& toolbar() { return *toolbar_; }

  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;

 private:
  struct Step {
    bool push;
    std::shared_ptr<ViewController> controller;  // push: the new one; pop: the one to end on
    bool animated;
  };
  void run();
  void transition(std::shared_ptr<ViewController> from, std::shared_ptr<ViewController> to,
                  bool forward, bool animated, std::function<void()> after);
  std::shared_ptr<Button> barButton(const std::shared_ptr<BarButtonItem>& item);

  std::vector<std::shared_ptr<ViewController>> stack_;
  std::vector<std::shared_ptr<ViewController>> leaving_;  // popped, their slide still running
  std::deque<Step> steps_;
  bool busy_ = false;
  bool toolbarHidden_ = true;
  bool barHidden_ = false;
  std::shared_ptr<View> content_;
  std::shared_ptr<View> bar_;
  std::shared_ptr<View> toolbar_;
};

}  // namespace korva::ui
