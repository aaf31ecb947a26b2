// View controllers: a screen's view, loaded on first use, its appearance
// callbacks, its items for the navigation bar and toolbar, and modal
// presentation. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/image.h"
#include "platform/ui/view.h"

namespace korva::ui {

class NavigationController;
class ViewController;

enum class BarButtonSystemItem { Add, Trash, Refresh, Search, Play, FlexibleSpace, Done, Cancel };

// An item of a navigation bar or toolbar: a title, an image or a system item,
// with an action run when it is tapped.
class BarButtonItem {
 public:
  using Action = std::function<void(BarButtonItem&)>;
  BarButtonItem(std::string title, Action action = nullptr);
  BarButtonItem(std::shared_ptr<Image> image, std::string imageName, Action action = nullptr);
  BarButtonItem(BarButtonSystemItem item, Action action = nullptr);

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  const std::shared_ptr<Image>& image() const { return image_; }
  // The name the image was loaded by ("settings"), for finding the item.
  const std::string& imageName() const { return imageName_; }
  std::optional<BarButtonSystemItem> systemItem() const { return systemItem_; }
  std::optional<Color> tintColor;
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  // The text the item shows or answers to: its title, or the system item's
  // name ("Add", "Trash", "Refresh", "Search", "Play"), or its image's name.
  std::string displayText() const;
  // Runs the action (a tap on the item).
  void trigger();

 private:
  std::string title_;
  std::shared_ptr<Image> image_;
  std::string imageName_;
  std::optional<BarButtonSystemItem> systemItem_;
  bool enabled_ = true;
  Action action_;
};

struct NavigationItem {
  std::string title;
  std::vector<std::shared_ptr<BarButtonItem>> leftItems;
  std::vector<std::shared_ptr<BarButtonItem>> rightItems;
  // What the next screen's back button says when this screen is below it.
  std::shared_ptr<BarButtonItem> backBarButtonItem;
  bool hidesBackButton = false;
};

class ViewController : public Responder, public std::enable_shared_from_this<ViewController> {
 public:
  ViewController();
  ~ViewController() override;

  // Loads the view on first use (loadView, then viewDidLoad).
  const std::shared_ptr<View>& view();
  bool isViewLoaded() const { return view_ != nullptr; }
  void setView(std::shared_ptr<View> view);

  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool /*animated*/) {}
  virtual void viewDidAppear(bool /*animated*/) {}
  virtual void viewWillDisappear(bool /*animated*/) {}
  virtual void viewDidDisappear(bool /*animated*/) {}

  const std::string& title() const { return title_; }
  void setTitle(std::string title);
  NavigationItem& navigationItem() { return navigationItem_; }
  const std::vector<std::shared_ptr<BarButtonItem>>& toolbarItems() const { return toolbarItems_; }
  void setToolbarItems(std::vector<std::shared_ptr<BarButtonItem>> items) {
    toolbarItems_ = std::move(items);
  }

  // The navigation controller this screen is on, if any.
  NavigationController* navigationController() const;
  ViewController* parentViewController() const { return parent_; }

  // Shows `controller` full screen over this one's window (alerts: centred
  // over a dimmed screen). A presentation asked for while another is showing
  // or animating, or from a controller that is not the top one, waits and is
  // shown after the ones before it are dismissed, in order; so none is lost.
  // Only a controller in the window presents: the window's root, a screen of
  // a navigation stack in it (on top or below), or a shown presentation. One
  // that is not (popped, never shown), or has left by the time its
  // presentation's turn comes, presents nothing and logs a debug line. A
  // presenter owned by a shared_ptr is kept alive until its presentation is
  // dismissed.
  void presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                             std::function<void()> completion = nullptr);
  // Dismisses what this controller presented (or, called on the presented
  // one, itself).
  void dismissViewController(bool animated, std::function<void()> completion = nullptr);
  // What this controller shows modally, including one still waiting its turn.
  std::shared_ptr<ViewController> presentedViewController() const;
  ViewController* presentingViewController() const { return presenting_; }
  // The presentation fading in or out right now, if any: presentations
  // change one at a time, process-wide.
  struct PresentationChange {
    std::shared_ptr<ViewController> controller;
    bool appearing = false;
  };
  static std::optional<PresentationChange> presentationInProgress();

  Responder* nextResponder() const override;

 protected:
  // Containers set this on their children.
  void setParent(ViewController* parent) { parent_ = parent; }
  friend class NavigationController;
  friend class Presentations;
  friend class Window;
  // Called when the view is put on screen by a container or presentation.
  void appear(bool animated, bool did);
  void disappear(bool animated, bool did);

 private:
  std::shared_ptr<View> view_;
  std::string title_;
  NavigationItem navigationItem_;
  std::vector<std::shared_ptr<BarButtonItem>> toolbarItems_;
  ViewController* parent_ = nullptr;
  ViewController* presenting_ = nullptr;
  std::shared_ptr<ViewController> presented_;
};

// A controller is often held last by a callback that runs on another thread
// (an SDK's answer, a network completion), while it and its views may only
// be torn down on the main thread. This deleter deletes at once on the main
// thread and otherwise hands the deletion to the main run loop. Every
// controller should be owned through it: makeViewController, or
// std::shared_ptr<T>(new T(...), DeleteOnMainThread{}) where the
// constructor is private.
struct DeleteOnMainThread {
  void operator()(ViewController* controller) const;
};

template <class T, class... Args>
std::shared_ptr<T> makeViewController(Args&&... args) {
  return std::shared_ptr<T>(new T(std::forward<Args>(args)...), DeleteOnMainThread{});
}

}  // namespace korva::ui
