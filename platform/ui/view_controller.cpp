/*
 * Picks the text and runs the actions of bar buttons, loads controllers' views on first use, and
 * puts modal controllers over the key window. Presenting and dismissing both become requests in
 * one process-wide queue, which starts at most one fade at a time and looks at the queue again
 * when that fade ends. The presenter and the presented controller are linked as soon as a request
 * is accepted, so a later call finds a presentation that is still waiting. The queue has no lock
 * of its own: the public calls check for the main thread first, and fades finish on the main loop.
 */
#include "platform/ui/view_controller.h"

#include <algorithm>
#include <deque>

#include "platform/base/log.h"
#include "platform/ui/application.h"
#include "platform/ui/main_thread.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/screen.h"
#include "platform/ui/window.h"

namespace korva::ui {

// ---- BarButtonItem ------------------------------------------------------------

BarButtonItem::BarButtonItem(std::string title, Action action)
    : title_(std::move(title)), action_(std::move(action)) {}

BarButtonItem::BarButtonItem(std::shared_ptr<Image> image, std::string imageName, Action action)
    : image_(std::move(image)), imageName_(std::move(imageName)), action_(std::move(action)) {}

BarButtonItem::BarButtonItem(BarButtonSystemItem item, Action action)
    : systemItem_(item), action_(std::move(action)) {}

// The first source that applies wins: title, then system item, then image name. An item made from
// an image alone therefore answers with its image's name, while FlexibleSpace returns an empty
// string at once and does not fall through to that name.
std::string BarButtonItem::displayText() const {
  if (!title_.empty()) return title_;
  if (systemItem_) {
    switch (*systemItem_) {
      case BarButtonSystemItem::Add: return "Add";
      case BarButtonSystemItem::Trash: return "Trash";
      case BarButtonSystemItem::Refresh: return "Refresh";
      case BarButtonSystemItem::Search: return "Search";
      case BarButtonSystemItem::Play: return "Play";
      case BarButtonSystemItem::Done: return "Done";
      case BarButtonSystemItem::Cancel: return "Cancel";
      case BarButtonSystemItem::FlexibleSpace: return "";
    }
  }
  return imageName_;
}

void BarButtonItem::trigger() {
  if (!enabled_ || !action_) return;
  // The local copy keeps the callable and its captures alive for the whole call, even if the
  // action replaces action_ or lets go of this item.
  auto action = action_;
  log::runCatching("ui", "a bar button action", [&] { action(*this); });
}

// ---- Presentations ----------------------------------------------------------

// The modal presentations of the process, shown one over another in the key
// window; requests that cannot run yet wait in order.
class Presentations {
 public:
  // Never deleted, so pending callbacks that captured `this` stay valid and no controllers are
  // torn down by static destructors at exit.
  static Presentations& shared() {
    static Presentations* p = new Presentations;
    return *p;
  }

  struct Shown {
    ViewController* presenter;
    std::shared_ptr<ViewController> keep;  // the presenter, alive until dismissed
    std::shared_ptr<ViewController> controller;
  };
  // For a dismissal the presenter pointer is stored but never followed, so the asker may be gone
  // by the time the request runs. The controller reference keeps the target alive in both cases.
  struct Request {
    bool present;
    ViewController* presenter;             // present: who presents; dismiss: who asked
    std::shared_ptr<ViewController> keep;  // present: the presenter, when shared
    std::shared_ptr<ViewController> controller;
    bool animated;
    std::function<void()> completion;
  };

  void present(ViewController* presenter, std::shared_ptr<ViewController> controller, bool animated,
               std::function<void()> completion) {
    if (!inWindow(*presenter)) {
      refuse(*presenter);
      return;
    }
    // Linked before the request can run. If A presents B and B at once presents C, B already
    // counts as in the window, and C waits until B's fade has ended and B is on top. A refused
    // call returns before this point, leaving no links and not running its completion.
    controller->presenting_ = presenter;
    presenter->presented_ = controller;
    requests_.push_back({true, presenter, presenter->weak_from_this().lock(), std::move(controller),
                         animated, std::move(completion)});
    pump();
  }

  void dismiss(ViewController* asker, bool animated, std::function<void()> completion) {
    // What is dismissed: the asker's presentation, or the asker itself.
    std::shared_ptr<ViewController> target = asker->presented_;
    if (!target && asker->presenting_) target = asker->weak_from_this().lock();
    if (!target) {
      if (completion) RunLoop::main()->perform(std::move(completion));
      return;
    }
    // One still waiting is simply withdrawn.
    auto waiting = std::find_if(requests_.begin(), requests_.end(), [&](const Request& r) {
      return r.present && r.controller == target;
    });
    if (waiting != requests_.end()) {
      // The request may hold the last reference to the presenter, and release() still writes to
      // the presenter through the target's link, so that reference must outlive the erase.
      auto keep = std::move(waiting->keep);  // released after the bookkeeping
      requests_.erase(waiting);
      release(*target);
      if (completion) RunLoop::main()->perform(std::move(completion));
      return;
    }
    requests_.push_back(
        {false, asker, nullptr, std::move(target), animated, std::move(completion)});
    pump();
  }

  bool isShown(const ViewController* c) const {
    return std::any_of(shown_.begin(), shown_.end(),
                       [&](const Shown& s) { return s.controller.get() == c; });
  }

  // The controller a new presentation may come from: the top presented one,
  // or, with none, any on screen.
  bool mayPresent(const ViewController* presenter) const {
    return shown_.empty() || shown_.back().controller.get() == presenter;
  }

  // Whether `c` is part of what the window shows: a presentation shown or
  // waiting its turn, a screen of a navigation stack that is itself in the
  // window (on top or below it; not one being popped), or a controller whose
  // view is in a window (the window's root).
  bool inWindow(const ViewController& c) const {
    // Comes first because a presented controller counts by itself, whatever its parent.
    if (isShown(&c)) return true;
    if (std::any_of(requests_.begin(), requests_.end(),
                    [&](const Request& r) { return r.present && r.controller.get() == &c; }))
      return true;
    if (const ViewController* parent = c.parent_) {
      // A screen below the top of the stack may have no view in the window, so the answer comes
      // from the navigation controller. Membership is checked because parent_ alone does not prove
      // that the screen is still on the stack.
      if (const auto* nav = dynamic_cast<const NavigationController*>(parent)) {
        const auto& stack = nav->viewControllers();
        if (std::none_of(stack.begin(), stack.end(), [&](const auto& s) { return s.get() == &c; }))
          return false;
      }
      return inWindow(*parent);
    }
    return c.isViewLoaded() && c.view_->window() != nullptr;
  }

  // Has a value only while a fade runs. busy_ is cleared before the did-callbacks and completions,
  // so they no longer see their own change here.
  std::optional<ViewController::PresentationChange> change() const {
    if (!busy_ || !changing_) return std::nullopt;
    return ViewController::PresentationChange{changing_, appearing_};
  }

 private:
  // The comparison leaves the presenter's link alone when it points at another controller by now.
  // Callers must hold their own reference to `c`: clearing presented_ can drop another one before
  // the last line writes to `c`.
  void release(ViewController& c) {
    if (c.presenting_ && c.presenting_->presented_.get() == &c) c.presenting_->presented_ = nullptr;
    c.presenting_ = nullptr;
  }

  static void refuse(const ViewController& presenter) {
    const std::string name =
        presenter.title().empty() ? "a controller" : "\"" + presenter.title() + "\"";
    log::debug("ui", "nothing presented: " + name + " is not in the window");
  }

  // Starts the first request that can run now, which need not be the oldest. With B and C shown, C
  // on top, and dismissals queued for B and then C, B's is passed over, C's runs, and the pump
  // after C's fade takes B's.
  void pump() {
    if (busy_) return;
    for (auto it = requests_.begin(); it != requests_.end(); ++it) {
      if (it->present && !mayPresent(it->presenter)) continue;
      if (!it->present && (shown_.empty() || shown_.back().controller != it->controller)) {
        // Only the top presentation can go; something above it goes first.
        if (!isShown(it->controller.get())) {
          // The target has already gone, for example after a second dismissal of the same
          // controller. Erasing invalidates the iterator, so the scan starts afresh.
          requests_.erase(it);
          return pump();
        }
        continue;
      }
      // Taken out of the queue before it runs, since show() can call pump() again and change
      // requests_ under the iterator.
      Request request = std::move(*it);
      requests_.erase(it);
      request.present ? show(std::move(request)) : hide(std::move(request));
      return;
    }
  }

  void show(Request r) {
    // The presenter may have left while its request waited.
    if (!inWindow(*r.presenter)) {
      refuse(*r.presenter);
      release(*r.controller);
      return pump();
    }
    auto window = Application::shared().keyWindow();
    if (!window) {
      log::error("ui", "nothing to present in: there is no key window");
      release(*r.controller);
      return pump();
    }
    auto& view = r.controller->view();
    view->setFrame(window->bounds());
    view->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
    // Recorded before the view is added and the callbacks run, so the controller already counts as
    // shown for anything they call.
    shown_.push_back({r.presenter, r.keep, r.controller});
    window->addSubview(view);
    r.controller->appear(r.animated, false);
    finishAfter(r.controller, true, r.animated, view, 1.0, [r] {
      r.controller->appear(r.animated, true);
      if (r.completion) r.completion();
    });
  }

  // The entry stays in shown_ until the fade has ended, so the controller below cannot present in
  // the meantime. Only then are the view, the entry and the links removed, followed by
  // viewDidDisappear and the completion, which can therefore present from the same presenter
  // again.
  void hide(Request r) {
    auto controller = r.controller;
    controller->disappear(r.animated, false);
    auto view = controller->view();
    finishAfter(controller, false, r.animated, view, 0.0, [this, r, controller, view] {
      view->removeFromSuperview();
      // The presenter stays alive until the completion has run.
      std::shared_ptr<ViewController> presenter;
      for (auto it = shown_.begin(); it != shown_.end();) {
        if (it->controller != controller) {
          ++it;
          continue;
        }
        presenter = std::move(it->keep);
        it = shown_.erase(it);
      }
      release(*controller);
      controller->disappear(r.animated, true);
      if (r.completion) r.completion();
    });
  }

  // Fades the view to `alpha` (0.3 s when animated), then runs `done` from the
  // loop and looks at the waiting requests again.
  void finishAfter(std::shared_ptr<ViewController> controller, bool appearing, bool animated,
                   const std::shared_ptr<View>& view, double alpha, std::function<void()> done) {
    busy_ = true;
    changing_ = std::move(controller);
    appearing_ = appearing;
    auto end = [this, done = std::move(done)](bool) {
      // Cleared before done(), so a completion that presents or dismisses can start its request at
      // once. The pump() below then finds busy_ set again and returns. The finished flag is
      // ignored: an interrupted fade must still complete the bookkeeping, or the queue would stay
      // blocked.
      busy_ = false;
      changing_.reset();
      done();
      pump();
    };
    if (animated) {
      // Set outside the animation block, so that the block has a change from 0 to 1 to animate.
      if (alpha > 0) view->setAlpha(0);
      View::animate(
          0.3, [view, alpha] { view->setAlpha(alpha); }, end);
    } else {
      // An empty block of zero length still delivers its completion from the main loop, so callers
      // see the same order of events with and without animation.
      View::animate(
          0, [] {}, end);
    }
  }

  // Bottom to top: back() is the frontmost. Controllers fading in or out are included.
  std::vector<Shown> shown_;
  std::deque<Request> requests_;
  bool busy_ = false;
  std::shared_ptr<ViewController> changing_;  // while busy_: the one fading
  bool appearing_ = false;
};

// ---- ViewController -----------------------------------------------------------

ViewController::ViewController() = default;

ViewController::~ViewController() {
  // Owners use DeleteOnMainThread; one that did not is named here, since its
  // views were just torn down on the wrong thread.
  (void)requireMainThread("ViewController::~ViewController");
  // The view can outlive its controller through other owners, and it holds only a raw pointer
  // back.
  if (view_) view_->setViewControllerResponder(nullptr);
}

void DeleteOnMainThread::operator()(ViewController* controller) const {
  if (!controller) return;
  auto main = RunLoop::main();
  // Deletes here when already on the main thread, or when the main loop does not take the task;
  // otherwise the deletion waits for the loop.
  if (main->isCurrent() || !main->perform([controller] { delete controller; })) delete controller;
}

// An override of loadView() must set a view before calling this, or it would call itself without
// end. viewDidLoad() runs after view_ is set and may use view() freely. If loadView() sets
// nothing, a plain view of screen size stands in.
const std::shared_ptr<View>& ViewController::view() {
  if (!view_) {
    loadView();
    if (!view_) view_ = std::make_shared<View>(Screen::main().bounds());
    view_->setViewControllerResponder(this);
    viewDidLoad();
  }
  return view_;
}

// The old view is unlinked before the new one is linked, so setting the same view again leaves it
// linked. Setting null makes the next view() call load again.
void ViewController::setView(std::shared_ptr<View> view) {
  if (view_) view_->setViewControllerResponder(nullptr);
  view_ = std::move(view);
  if (view_) view_->setViewControllerResponder(this);
}

void ViewController::loadView() {
  auto v = std::make_shared<View>(Screen::main().bounds());
  v->setBackgroundColor(Color{1, 1, 1, 1});
  setView(v);
}

void ViewController::setTitle(std::string title) {
  title_ = std::move(title);
  navigationItem_.title = title_;
}

// The search starts at the parent, so a navigation controller does not find itself, and the
// nearest one wins.
NavigationController* ViewController::navigationController() const {
  for (ViewController* p = parent_; p; p = p->parent_)
    if (auto* nav = dynamic_cast<NavigationController*>(p)) return nav;
  return nullptr;
}

void ViewController::presentViewController(std::shared_ptr<ViewController> controller,
                                           bool animated, std::function<void()> completion) {
  if (!requireMainThread("ViewController::presentViewController") || !controller) return;
  Presentations::shared().present(this, std::move(controller), animated, std::move(completion));
}

void ViewController::dismissViewController(bool animated, std::function<void()> completion) {
  if (!requireMainThread("ViewController::dismissViewController")) return;
  Presentations::shared().dismiss(this, animated, std::move(completion));
}

std::optional<ViewController::PresentationChange> ViewController::presentationInProgress() {
  return Presentations::shared().change();
}

std::shared_ptr<ViewController> ViewController::presentedViewController() const {
  return presented_;
}

// Reads view_ directly, so walking the responder chain does not load a view. A presented
// controller's view sits in the window, which makes the window next; without a superview the
// parent follows.
Responder* ViewController::nextResponder() const {
  if (view_ && view_->superview()) return view_->superview();
  return parent_;
}

// `did` picks the callback: false before the transition, true after it.
void ViewController::appear(bool animated, bool did) {
  did ? viewDidAppear(animated) : viewWillAppear(animated);
}

void ViewController::disappear(bool animated, bool did) {
  did ? viewDidDisappear(animated) : viewWillDisappear(animated);
}

}  // namespace korva::ui
