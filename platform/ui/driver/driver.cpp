/*
 * Operates an application in its own process as a user would: it finds what is visible, sends
 * touches, waits, and reports what shows. Actions first wait for slides and fades to end, then
 * locate a target through visibleMatches, build a gesture from touch events and let the main run
 * loop go idle. Time is virtual unless real time is asked for: clock_ exists only in the virtual
 * case, and waits then move it a frame at a time, giving background work real time in between.
 * Failures come back as error values whose text names what was missing.
 */
#include "platform/ui/driver/driver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "platform/base/dispatch.h"
#include "platform/base/run_loop.h"
#include "platform/base/run_loop_idle.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/compositor.h"
#include "platform/ui/control.h"
#include "platform/ui/display_link.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/picker_view.h"
#include "platform/ui/screen.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/time_stepping.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

namespace korva::ui::driver {
namespace {

// How a finger moves: a tap is held this long; moves come this often.
constexpr Duration kTapHold = 50ms;
// Counted from the end of the first tap's hold to the second touch going down.
constexpr Duration kDoubleTapGap = 100ms;

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Null in gives null out, so callers can pass the view of a match that has none, as banners do.
template <typename T>
T* as(View* view) {
  return dynamic_cast<T*>(view);
}

// The controller whose view this is, when it was presented modally.
ViewController* modalController(View& view) {
  // A controller that was not presented, such as a window's plain root, gives null.
  auto* controller = dynamic_cast<ViewController*>(view.viewControllerResponder());
  return controller && controller->presentingViewController() ? controller : nullptr;
}

// The window's subviews from the topmost modal on: a modal covers what lies
// below it.
std::vector<std::shared_ptr<View>> uncoveredLayers(Window& window) {
  const auto& subviews = window.subviews();
  // The last modal in painting order wins; without one the start stays 0 and all subviews count.
  // For a root with modals A and B above it, the result begins at B.
  std::size_t first = 0;
  for (std::size_t i = 0; i < subviews.size(); ++i)
    if (modalController(*subviews[i])) first = i;
  return {subviews.begin() + static_cast<std::ptrdiff_t>(first), subviews.end()};
}

// If any modal is up, its view is the first uncovered layer. An alert lying under another modal is
// therefore not found, nor is one under a presented screen that is no alert.
AlertController* topAlert(Window& window) {
  const auto layers = uncoveredLayers(window);
  if (layers.empty()) return nullptr;
  return dynamic_cast<AlertController*>(modalController(*layers.front()));
}

void addMatch(std::vector<Match>& out, const std::shared_ptr<View>& view, const std::string& text,
              const Rect& rect) {
  // Text that is empty or clipped away entirely does not count as visible.
  if (text.empty() || rect.isEmpty()) return;
  // A label whose accessibility name equals its text would otherwise be listed twice. The same
  // text at another place or in another view stays a separate match.
  for (const auto& m : out)
    if (m.view == view && m.text == text && m.rect == rect) return;
  out.push_back({view, text, rect});
}

// Walks a subtree in painting order: a view counts when it and its ancestors
// are shown, not fully transparent, and some of it lies inside every
// clipping ancestor (`clip`, window points).
void collect(const std::shared_ptr<View>& view, const Rect& clip, std::vector<Match>& out) {
  if (view->isHidden() || view->alpha() <= 0) return;
  // A null target view stands for window coordinates, which all rectangles in the matches use.
  const Rect frame = view->convertRectToView(view->bounds(), nullptr);
  const Rect visible = frame.intersection(clip);
  if (!visible.isEmpty()) {
    // The accessibility label is added first for any kind of view; the branches below add the text
    // that particular kinds show.
    addMatch(out, view, view->accessibilityLabel(), visible);
    View* v = view.get();
    if (auto* label = as<Label>(v)) {
      addMatch(out, view, label->text(), visible);
    } else if (auto* field = as<TextField>(v)) {
      // The placeholder shows only while the field is empty, so it counts only then.
      addMatch(out, view, field->text().empty() ? field->placeholder() : field->text(), visible);
    } else if (auto* segments = as<SegmentedControl>(v)) {
      // Each segment gets its own rectangle, so a touch aimed at its match lands on that segment
      // and not in the middle of the whole control.
      for (int i = 0; i < segments->numberOfSegments(); ++i)
        addMatch(out, view, segments->titleForSegment(i),
                 view->convertRectToView(segments->segmentRect(i), nullptr).intersection(clip));
    } else if (auto* date = as<DatePicker>(v)) {
      addMatch(out, view, date->text(), visible);
    } else if (auto* button = as<Button>(v)) {
      if (auto title = button->currentTitle()) addMatch(out, view, *title, visible);
    } else if (auto* picker = as<PickerView>(v)) {
      // The rows the wheel shows: the selected one in the middle band.
      const Rect b = picker->bounds();
      const int components = picker->numberOfComponents();
      for (int c = 0; c < components; ++c) {
        const double h = 32;
        const double width = b.width() / components;
        const int selected = picker->selectedRowInComponent(c);
        for (int r = 0; r < picker->numberOfRows(c); ++r) {
          // Rows are laid out from the selected one, which is centred on the middle. With bounds
          // 216 high from 0 and row 2 selected, row 2 spans 92 to 124 and row 3 spans 124 to 156;
          // rows that miss the bounds are skipped.
          const Rect row{b.minX() + c * width, b.midY() - h / 2 + (r - selected) * h, width, h};
          if (!row.intersects(b)) continue;
          addMatch(out, view, picker->titleForRow(r, c),
                   view->convertRectToView(row, nullptr).intersection(clip));
        }
      }
    }
  }
  // Only a clipping view narrows the area for its children. A child that sticks out of a parent
  // without clipping is still visible, so the parent's own rectangle must not cut it.
  const Rect inner = view->clipsToBounds() ? visible : clip;
  if (view->clipsToBounds() && visible.isEmpty()) return;
  // Walks a copy, which keeps the children alive and the loop valid even if the list changes
  // meanwhile.
  for (const auto& sub : std::vector<std::shared_ptr<View>>(view->subviews()))
    collect(sub, inner, out);
}

// The first visible view of type T in a subtree, depth first.
template <typename T>
std::shared_ptr<T> findVisible(const std::shared_ptr<View>& view, const Rect& clip) {
  if (view->isHidden() || view->alpha() <= 0) return nullptr;
  const Rect visible = view->convertRectToView(view->bounds(), nullptr).intersection(clip);
  // A visible view of the type ends the search, so others nested inside it are not looked at.
  if (auto typed = std::dynamic_pointer_cast<T>(view); typed && !visible.isEmpty()) return typed;
  if (view->clipsToBounds() && visible.isEmpty()) return nullptr;
  // An off-screen parent is still searched unless it clips, since its children may lie elsewhere.
  for (const auto& sub : std::vector<std::shared_ptr<View>>(view->subviews()))
    if (auto found = findVisible<T>(sub, view->clipsToBounds() ? visible : clip)) return found;
  return nullptr;
}

// Every visible view of type T over the uncovered layers, in painting order.
template <typename T>
void findAllVisible(const std::shared_ptr<View>& view, const Rect& clip,
                    std::vector<std::shared_ptr<T>>& out) {
  if (view->isHidden() || view->alpha() <= 0) return;
  const Rect visible = view->convertRectToView(view->bounds(), nullptr).intersection(clip);
  // A parent is added before its children and lower siblings before higher ones, so the last
  // element is the one painted on top; pull and scrollTo rely on that. Unlike findVisible, the
  // walk goes on below a view that matches.
  if (auto typed = std::dynamic_pointer_cast<T>(view); typed && !visible.isEmpty())
    out.push_back(typed);
  if (view->clipsToBounds() && visible.isEmpty()) return;
  for (const auto& sub : std::vector<std::shared_ptr<View>>(view->subviews()))
    findAllVisible<T>(sub, view->clipsToBounds() ? visible : clip, out);
}

Rect visibleRect(View& view, Window& window) {
  // Callers aim at the centre of this, not of the full view. A view from y 400 to 600 in a window
  // 480 high is cut to 400 to 480, so the touch goes to 440 and not to 500, outside the window.
  Rect r = view.convertRectToView(view.bounds(), nullptr).intersection(window.bounds());
  for (View* a = view.superview(); a; a = a->superview())
    if (a->clipsToBounds()) r = r.intersection(a->convertRectToView(a->bounds(), nullptr));
  return r;
}

// A navigation controller in the subtree whose slide is running.
NavigationController* slidingNavigation(View& view) {
  // Checks this view's controller first, then the subtree, so a navigation controller nested in
  // another container is found too.
  if (auto* nav = dynamic_cast<NavigationController*>(view.viewControllerResponder());
      nav && nav->isTransitioning())
    return nav;
  for (const auto& sub : std::vector<std::shared_ptr<View>>(view.subviews()))
    if (auto* nav = slidingNavigation(*sub)) return nav;
  return nullptr;
}

// What is still changing on the screen as a whole: a navigation slide, or a
// presentation (an alert) fading in or out. A picture taken meanwhile shows
// two screens at once, or a dimmed screen without its alert. Banners need no
// wait: they show and go at once.
std::optional<std::string> screenChange(Window* window) {
  // Asked before the window is looked at, so a running presentation is reported even when there is
  // no key window.
  if (auto change = ViewController::presentationInProgress()) {
    const auto* alert = dynamic_cast<const AlertController*>(change->controller.get());
    const std::string what =
        alert ? "the alert " + quoted(alert->alertTitle().value_or("")) : "a presented screen";
    return what + (change->appearing ? " is still fading in" : " is still fading out");
  }
  if (!window) return std::nullopt;
  if (auto* nav = slidingNavigation(*window)) {
    const auto top = nav->topViewController();
    return "the navigation slide to " + quoted(top ? top->title() : "") + " is still running";
  }
  return std::nullopt;
}

NavigationController* navigationIn(ViewController* controller) {
  // Accepts the navigation controller itself or a controller that sits in one; null gives null.
  if (auto* nav = dynamic_cast<NavigationController*>(controller)) return nav;
  return controller ? controller->navigationController() : nullptr;
}

}  // namespace

// ---- Locator and Match -------------------------------------------------------

Locator Locator::byText(std::string text, int index) {
  // Index 0 asks for exactly one match, while a positive index picks the match of that number,
  // counted from 1. findOnce applies both rules.
  Locator l;
  l.text = std::move(text);
  l.index = index;
  return l;
}

Locator Locator::at(Point p) {
  Locator l;
  l.kind = Kind::Point;
  l.point = p;
  return l;
}

Locator Locator::named(std::string name, std::string argument) {
  Locator l;
  l.kind = Kind::Named;
  l.text = std::move(name);
  l.argument = std::move(argument);
  return l;
}

std::string Locator::describe() const {
  std::ostringstream s;
  switch (kind) {
    case Kind::Text:
      s << quoted(text);
      // A plain text locator prints as the quoted text, one with index 2 gets #2 after it.
      if (index > 0) s << "#" << index;
      break;
    case Kind::Point: s << "at " << point.x << "," << point.y; break;
    case Kind::Named: s << text << " at " << argument; break;
  }
  return s.str();
}

std::string Match::describe() const {
  std::ostringstream s;
  s << quoted(text) << " at " << std::lround(rect.midX()) << "," << std::lround(rect.midY());
  return s.str();
}

// ---- Driver ------------------------------------------------------------------

Driver::Driver(DriverOptions options)
    : options_(std::move(options)), log_(std::make_shared<LogState>()) {
  // The screen is set up before any application is launched, because showRoot sizes its window
  // from it.
  Screen::main().setBounds(options_.screen);
  Screen::main().setScale(options_.scale);
  Screen::main().setNativeScale(options_.nativeScale);
  if (!options_.realTime) {
    clock_ = std::make_unique<TestClock>();
    // A wait nested in the main loop (a retry loop waiting for a timer) moves
    // virtual time on once the loop has nothing else to do.
    setRunLoopIdleHook(*RunLoop::main(), [this](std::optional<TimePoint> next) {
      // Returns false, leaving time alone, while the driver itself is letting real time pass or
      // when no timer is waiting. Without the ownWait_ check, a wait for a background thread would
      // make virtual time run ahead.
      if (ownWait_ || !next) return false;
      const TimePoint now = Clock::now();
      if (*next <= now) return false;
      // Moves one frame at most: with the next timer 100 ms away, time advances by about 16.7 ms
      // and the rest is left for later calls.
      clock_->advance(std::min<Duration>(*next - now, kFrameDuration));
      return true;
    });
  }
  // The sink holds the log state weakly and not the driver, so it can still be called after the
  // driver is gone; lines then go to stderr.
  std::weak_ptr<LogState> state = log_;
  auto previous = log::setSink([state](log::Level level, const std::string& line) {
    log::Sink forward;
    if (auto s = state.lock()) {
      std::lock_guard<std::mutex> lock(s->mutex);
      s->lines.push_back(line);
      // Copied out and called after the lock is released, so a forwarded sink that logs again does
      // not block on this mutex.
      forward = s->previous;
    }
    if (forward) {
      forward(level, line);
    } else {
      std::fputs(line.c_str(), stderr);
      std::fputc('\n', stderr);
    }
  });
  // The earlier sink is known only once setSink has returned. A line logged in between is still
  // recorded and goes to stderr, as previous is empty until here.
  std::lock_guard<std::mutex> lock(log_->mutex);
  log_->previous = std::move(previous);
}

Driver::~Driver() {
  auto& app = Application::shared();
  // Order matters: the application ends and its window goes while the sink still records, queued
  // work then gets its last run, and only after that is the earlier sink put back. The idle hook
  // captures this driver, so it must be removed before the members go.
  if (app.isLaunched()) app.terminate();
  bareWindow_.reset();
  RunLoop::main()->runUntilIdle();
  log::Sink previous;
  {
    std::lock_guard<std::mutex> lock(log_->mutex);
    previous = log_->previous;
  }
  log::setSink(previous);
  setRunLoopIdleHook(*RunLoop::main(), nullptr);
}

Result<void> Driver::launch(std::shared_ptr<ApplicationDelegate> delegate, const Value& options) {
  if (!Application::shared().launch(std::move(delegate), options))
    return Error{"the application did not launch (already running, or refused)"};
  // Lets work queued during the launch run before the window is looked for.
  runUntilIdle();
  if (!keyWindow()) return Error{"the application made no window key"};
  return {};
}

Result<void> Driver::showRoot(std::shared_ptr<ViewController> root) {
  auto& app = Application::shared();
  // An application that is already running is reused, so showRoot can be called again to put up
  // another root; otherwise it is launched without a delegate.
  if (!app.isLaunched() && !app.launch(nullptr)) return Error{"the application did not launch"};
  // The driver owns this window, and a further call replaces its hold on the one before.
  bareWindow_ = std::make_shared<Window>(Screen::main().bounds());
  bareWindow_->setRootViewController(std::move(root));
  bareWindow_->makeKeyAndVisible();
  runUntilIdle();
  return {};
}

std::shared_ptr<Window> Driver::keyWindow() const { return Application::shared().keyWindow(); }

// ---- Time --------------------------------------------------------------------

void Driver::advance(Duration by) {
  if (clock_) {
    ui::advance(*clock_, by);
    return;
  }
  ownWait_ = true;
  // The condition is never met, so the loop runs for the whole time and still serves timers and
  // queued work. The cast drops fractions of a millisecond.
  RunLoop::main()->runUntil([] { return false; },
                            std::chrono::duration_cast<std::chrono::milliseconds>(by));
  ownWait_ = false;
}

bool Driver::runUntilIdle(int maxSteps) { return ui::runUntilIdle(maxSteps); }

bool Driver::waitUntil(const std::function<bool()>& condition, Duration limit) {
  auto loop = RunLoop::main();
  // Work already queued runs first, and a condition that holds then costs no time at all.
  runUntilIdle();
  if (condition()) return true;
  if (!clock_) {
    ownWait_ = true;
    const bool met =
        loop->runUntil(condition, std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    ownWait_ = false;
    return met;
  }
  // The limit counts virtual time, so real time spent below on background work does not use it up.
  const TimePoint end = deadlineAfter(limit);
  // Runs the loop in real time, for at most realGrace, while virtual time stands still, because
  // threads need real time to finish. ownWait_ keeps the idle hook from advancing the clock
  // meanwhile.
  const auto giveRealTime = [&](const std::function<bool()>& done) {
    ownWait_ = true;
    loop->runUntil(done, options_.realGrace);
    ownWait_ = false;
    runUntilIdle();
  };
  for (;;) {
    // Background work gets its chance before time moves, or a virtual timeout could fire before a
    // thread had time to answer. The wait ends early when the condition holds or no work is left.
    if (DispatchQueue::outstandingWork() > 0) {
      giveRealTime([&] { return condition() || DispatchQueue::outstandingWork() == 0; });
      if (condition()) return true;
    }
    const TimePoint now = Clock::now();
    if (now >= end) break;
    // The last step is cut to end exactly at the limit. One second takes 60 frames of 16,666,666
    // ns and a final step of 40 ns if nothing else moves the clock.
    ui::advance(*clock_, std::min<Duration>(end - now, kFrameDuration));
    if (condition()) return true;
  }
  // A last stretch of real time for results from threads that the queue count does not cover; the
  // condition is then tested once more.
  giveRealTime(condition);
  return condition();
}

// ---- Finding -----------------------------------------------------------------

std::vector<Match> Driver::visibleMatches() {
  std::vector<Match> out;
  auto window = keyWindow();
  if (!window) return out;
  // Brings frames up to date first, since every rectangle below is computed from them.
  window->layoutIfNeeded();
  const Rect screen = window->bounds();
  for (const auto& layer : uncoveredLayers(*window)) collect(layer, screen, out);
  const auto banners = UserNotificationCenter::current().visibleBanners();
  // Banners have no view, so their boxes are laid out here: 70 high with a gap of 8, at y 8, 86
  // and 164 for the first three. Title and body share a box, and the null view marks them as no
  // part of the view tree.
  double y = 8;
  for (const auto& b : banners) {
    const Rect box{8, y, screen.width() - 16, 70};
    addMatch(out, nullptr, b.request.content.title, box);
    addMatch(out, nullptr, b.request.content.body, box);
    y += 78;
  }
  return out;
}

std::vector<std::shared_ptr<View>> Driver::visibleViews() {
  std::vector<std::shared_ptr<View>> out;
  auto window = keyWindow();
  if (!window) return out;
  for (const auto& layer : uncoveredLayers(*window))
    findAllVisible<View>(layer, window->bounds(), out);
  return out;
}

std::shared_ptr<Switch> Driver::switchNear(const Match& match) {
  auto window = keyWindow();
  if (!window) return nullptr;
  std::shared_ptr<Switch> control = std::dynamic_pointer_cast<Switch>(match.view);
  // Searches the match's own subtree, then that of each ancestor, and takes the first visible
  // switch. A label in a table row thus finds the switch of its row before those of other rows.
  // The window itself is not searched, and a match without a view gives null.
  for (View* v = match.view.get(); v && !control && v != window.get(); v = v->superview())
    control = findVisible<Switch>(v->shared_from_this(), window->bounds());
  return control;
}

std::vector<std::string> Driver::visibleTexts() {
  std::vector<std::string> texts;
  // Keeps the first appearance of each text, so the result stays in painting order.
  for (const auto& m : visibleMatches())
    if (std::find(texts.begin(), texts.end(), m.text) == texts.end()) texts.push_back(m.text);
  return texts;
}

bool Driver::isVisible(const std::string& text) {
  const auto matches = visibleMatches();
  // Compares whole texts; a part of a longer text does not count.
  return std::any_of(matches.begin(), matches.end(),
                     [&](const Match& m) { return m.text == text; });
}

Result<Match> Driver::findOnce(const Locator& locator) {
  // Points and named locators give a match without view or size, whose centre is the point itself.
  // Only these kinds go to locate here; text would come back from locate through waitFor and never
  // end.
  if (locator.kind != Locator::Kind::Text) {
    auto p = locate(locator);
    if (!p) return Error{p.error()};
    return Match{nullptr, locator.describe(), Rect{p->x, p->y, 0, 0}};
  }
  std::vector<Match> found;
  for (auto& m : visibleMatches())
    if (m.text == locator.text) found.push_back(std::move(m));
  if (found.empty()) return Error{"no visible text " + quoted(locator.text)};
  if (locator.index > 0) {
    if (locator.index > static_cast<int>(found.size()))
      return Error{"only " + std::to_string(found.size()) + " visible " + quoted(locator.text) +
                   ", no #" + std::to_string(locator.index)};
    return found[static_cast<std::size_t>(locator.index - 1)];
  }
  // One view may show the same text twice (a title and its accessibility
  // name); it still counts once.
  auto end = std::unique(found.begin(), found.end(),
                         [](const Match& a, const Match& b) { return a.view && a.view == b.view; });
  // unique drops only neighbours, which is enough because collect adds all matches of a view
  // before it goes on to the next. Matches without a view, such as two equal banners, stay apart.
  found.erase(end, found.end());
  if (found.size() == 1) return found.front();
  std::string list;
  for (std::size_t i = 0; i < found.size(); ++i)
    list += "\n  #" + std::to_string(i + 1) + " " + found[i].describe();
  return Error{std::to_string(found.size()) + " visible matches for " + quoted(locator.text) +
               " (add #N to choose one):" + list};
}

Result<Match> Driver::waitFor(const Locator& locator) {
  if (locator.kind == Locator::Kind::Text) {
    // Settles the screen before searching, or text on a screen that is sliding away could be taken
    // for the target.
    if (auto settled = awaitSettledScreen(); !settled) return Error{settled.error()};
    // The result is not needed: findOnce looks again and, if the text is missing, gives the error
    // that says so.
    waitUntil([&] { return isVisible(locator.text); }, options_.findLimit);
  }
  return findOnce(locator);
}

Result<Match> Driver::find(const Locator& locator) { return waitFor(locator); }

Result<Point> Driver::locate(const Locator& locator) {
  switch (locator.kind) {
    case Locator::Kind::Point: return locator.point;
    case Locator::Kind::Named: {
      auto it = locators_.find(locator.text);
      if (it == locators_.end()) return Error{"no locator named " + quoted(locator.text)};
      // The registered function turns the argument into a point, or into an error that is passed
      // on unchanged.
      return it->second(locator.argument);
    }
    case Locator::Kind::Text: break;
  }
  auto match = waitFor(locator);
  if (!match) return Error{match.error()};
  return match->point();
}

Result<Point> Driver::touchPoint(const Locator& locator) {
  // Named locators wait here because locate calls them at once. Text waits inside waitFor, and a
  // bare point is used as it stands, without waiting.
  if (locator.kind == Locator::Kind::Named)
    if (auto settled = awaitSettledScreen(); !settled) return Error{settled.error()};
  return locate(locator);
}

void Driver::registerLocator(const std::string& name, NamedLocator locator) {
  // Registering a name again replaces the earlier function.
  locators_[name] = std::move(locator);
}

// ---- Touches -----------------------------------------------------------------

Result<void> Driver::gesture(std::vector<Point> from, std::vector<Point> to, Duration duration,
                             int steps, Duration holdBeforeMove) {
  // Each finger moves from from[k] to to[k], so both lists need the same length. Zero steps make a
  // press without movement, and the loop below is then skipped, which also avoids dividing the
  // duration by zero.
  auto window = keyWindow();
  if (!window) return Error{"there is no key window to touch"};
  TouchList touches;
  for (const Point& p : from) {
    auto t = std::make_shared<Touch>();
    t->setLocationInWindow(p);
    t->setPhase(TouchPhase::Began);
    t->setForce(force_, maximumForce_);
    touches.push_back(std::move(t));
  }
  const auto send = [&] {
    // Each send wraps the same Touch objects in a new event, so a view can follow one finger from
    // began to ended. Going idle afterwards lets the views react before the next step.
    Event event(touches);
    window->sendEvent(event);
    runUntilIdle();
  };
  send();
  if (holdBeforeMove > Duration::zero()) advance(holdBeforeMove);
  for (int i = 1; i <= steps; ++i) {
    // Time passes before each move, so speed can be measured from the events: 300 ms in 10 steps
    // gives a move every 30 ms.
    advance(duration / steps);
    // The last fraction is exactly 1, so the finger ends on its target. From y 100 to 220 in 20
    // steps, each move covers 6 points.
    const double f = static_cast<double>(i) / steps;
    for (std::size_t k = 0; k < touches.size(); ++k) {
      touches[k]->setLocationInWindow(
          {from[k].x + (to[k].x - from[k].x) * f, from[k].y + (to[k].y - from[k].y) * f});
      touches[k]->setPhase(TouchPhase::Moved);
    }
    send();
  }
  // The fingers lift where the last move left them.
  for (auto& t : touches) t->setPhase(TouchPhase::Ended);
  send();
  return {};
}

Result<void> Driver::tap(const Locator& where) {
  auto p = touchPoint(where);
  if (!p) return Error{p.error()};
  return gesture({*p}, {*p}, Duration::zero(), 0, kTapHold);
}

Result<void> Driver::doubleTap(const Locator& where) {
  auto p = touchPoint(where);
  if (!p) return Error{p.error()};
  // Both taps use the point found before the first, even if the first tap changes what is shown
  // there.
  if (auto r = gesture({*p}, {*p}, Duration::zero(), 0, kTapHold); !r) return r;
  advance(kDoubleTapGap);
  return gesture({*p}, {*p}, Duration::zero(), 0, kTapHold);
}

Result<void> Driver::longPress(const Locator& where, Duration hold) {
  auto p = touchPoint(where);
  if (!p) return Error{p.error()};
  return gesture({*p}, {*p}, Duration::zero(), 0, hold);
}

Result<void> Driver::drag(Point from, Point to, Duration duration, int steps) {
  // At least one step, so a drag does move before the finger lifts.
  return gesture({from}, {to}, duration, std::max(1, steps));
}

Result<void> Driver::pressAndDrag(Point from, Point to, Duration hold, Duration duration,
                                  int steps) {
  // The finger rests for the hold before its first move, with no events sent meanwhile.
  return gesture({from}, {to}, duration, std::max(1, steps), hold);
}

Result<void> Driver::twoFingerTap(const Locator& where) {
  auto p = touchPoint(where);
  if (!p) return Error{p.error()};
  // Two fingers, 40 points apart and level, with the target midway between them.
  const std::vector<Point> fingers{{p->x - 20, p->y}, {p->x + 20, p->y}};
  return gesture(fingers, fingers, Duration::zero(), 0, kTapHold);
}

Result<void> Driver::pinch(Point c, double scale, Duration duration) {
  // Written as a negated test so that NaN is refused along with zero and negative scales.
  if (!(scale > 0)) return Error{"a pinch needs a scale above 0"};
  // On the diagonal, as a hand holds them: fingers that stay exactly level
  // never move vertically, which a map reads as no pinch yet.
  const double d = 50 / std::sqrt(2.0), e = d * scale;
  // Each finger starts 50 points from the centre and ends at 50 × scale. Scale 2 moves each axis
  // offset from about 35.4 to 70.7, so the spread grows from 100 to 200.
  return gesture({{c.x - d, c.y - d}, {c.x + d, c.y + d}}, {{c.x - e, c.y - e}, {c.x + e, c.y + e}},
                 duration, 10);
}

Result<void> Driver::rotate(Point c, double radians, Duration duration) {
  // Positive angles turn clockwise on the screen, as y grows downwards: for a quarter turn the
  // right finger ends 50 points below the centre. The fingers travel in straight lines, so in that
  // case their distance dips from 100 to about 71 midway.
  const double r = 50, cs = std::cos(radians), sn = std::sin(radians);
  return gesture({{c.x - r, c.y}, {c.x + r, c.y}},
                 {{c.x - r * cs, c.y - r * sn}, {c.x + r * cs, c.y + r * sn}}, duration, 10);
}

Result<void> Driver::tilt(Point c, double dy, Duration duration) {
  // Both fingers stay 80 points apart and move by the same dy, so the gesture has neither pinch
  // nor rotation in it. A negative dy moves them up.
  return gesture({{c.x - 40, c.y}, {c.x + 40, c.y}}, {{c.x - 40, c.y + dy}, {c.x + 40, c.y + dy}},
                 duration, 10);
}

void Driver::injectForce(double force, double maximumPossibleForce) {
  // Applies to the touches of every later gesture until it is set again.
  force_ = force;
  maximumForce_ = maximumPossibleForce;
}

// ---- Input and controls ------------------------------------------------------

Result<void> Driver::type(const std::string& text) {
  TextField* field = TextField::firstResponder();
  if (!field) return Error{"nothing is being edited to type " + quoted(text) + " into"};
  // The whole text goes in as one insertion, and the time for the keystrokes passes afterwards.
  if (!field->insertText(text)) return Error{"the field refused " + quoted(text)};
  runUntilIdle();
  // Counts code points, not bytes: an accented letter stored in two bytes takes the time of one
  // keystroke.
  const auto characters = std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;  // not a UTF-8 continuation byte
  });
  advance(options_.keystroke * characters);
  return {};
}

Result<void> Driver::pressReturn() {
  TextField* field = TextField::firstResponder();
  if (!field) return Error{"nothing is being edited to press return in"};
  if (!field->pressReturn()) return Error{"the field being edited has no return key"};
  runUntilIdle();
  advance(options_.keystroke);
  return {};
}

Result<void> Driver::pick(const std::string& rowTitle) {
  struct Row {
    std::shared_ptr<PickerView> picker;
    int row, component;
  };
  std::vector<Row> rows;
  const auto search = [&] {
    // The search runs at every poll, so old rows must go or each row would be listed again. After
    // the wait, rows holds what the last poll found.
    rows.clear();
    auto window = keyWindow();
    if (!window) return false;
    std::vector<std::shared_ptr<PickerView>> pickers;
    for (const auto& layer : uncoveredLayers(*window))
      findAllVisible<PickerView>(layer, window->bounds(), pickers);
    // Rows of a visible picker count even when the wheel does not show them at the moment, unlike
    // in collect.
    for (const auto& p : pickers)
      for (int c = 0; c < p->numberOfComponents(); ++c)
        for (int r = 0; r < p->numberOfRows(c); ++r)
          if (p->titleForRow(r, c) == rowTitle) rows.push_back({p, r, c});
    return !rows.empty();
  };
  if (auto settled = awaitSettledScreen(); !settled) return settled;
  if (!waitUntil(search, options_.findLimit))
    return Error{"no visible picker has a row " + quoted(rowTitle)};
  // A title found in two components or two pickers is refused, as there is nothing to choose by.
  if (rows.size() > 1)
    return Error{std::to_string(rows.size()) + " visible picker rows " + quoted(rowTitle)};
  // The row is set through the picker itself, without turning the wheel by touch.
  rows.front().picker->pickRow(rows.front().row, rows.front().component);
  runUntilIdle();
  return {};
}

Result<void> Driver::setDate(const std::string& localDateTime) {
  // Text that cannot be parsed fails at once, before any waiting.
  auto date = parseLocalDateTime(localDateTime);
  if (!date) return Error{"date: " + date.error()};
  if (auto settled = awaitSettledScreen(); !settled) return settled;
  std::vector<std::shared_ptr<DatePicker>> pickers;
  // The result of the wait is not needed, since the count below reports no picker and several
  // pickers alike.
  waitUntil(
      [&] {
        pickers.clear();
        if (auto window = keyWindow())
          for (const auto& layer : uncoveredLayers(*window))
            findAllVisible<DatePicker>(layer, window->bounds(), pickers);
        return !pickers.empty();
      },
      options_.findLimit);
  if (pickers.size() != 1)
    return Error{std::to_string(pickers.size()) + " visible date pickers (need exactly one)"};
  pickers.front()->pickDate(*date);
  runUntilIdle();
  return {};
}

Result<void> Driver::setSwitch(const std::string& text, bool on) {
  auto match = waitFor(Locator::byText(text));
  if (!match) return Error{match.error()};
  auto window = keyWindow();
  auto control = switchNear(*match);
  if (!control) return Error{"no switch next to " + quoted(text)};
  // Already as wanted: no tap is made, so no value-changed is sent.
  if (control->isOn() == on) return {};
  const Rect r = visibleRect(*control, *window);
  if (auto t = tap(Locator::at(r.center())); !t) return t;
  // The tap may have no effect, for instance on a disabled switch, so the outcome is read back.
  if (control->isOn() != on)
    return Error{"the switch next to " + quoted(text) + " did not turn " + (on ? "on" : "off")};
  return {};
}

Result<void> Driver::segment(const std::string& title) {
  auto match = waitFor(Locator::byText(title));
  if (!match) return Error{match.error()};
  // A raw pointer is enough: match keeps the view alive until the function returns, so it can
  // still be asked after the tap.
  auto* segments = as<SegmentedControl>(match->view.get());
  if (!segments) return Error{quoted(title) + " is not a segment"};
  if (auto t = tap(Locator::at(match->point())); !t) return t;
  // Reads the selection back by title. With nothing selected the title is empty, which also counts
  // as failure unless the empty title was asked for.
  if (segments->titleForSegment(segments->selectedSegmentIndex()) != title)
    return Error{"the segment " + quoted(title) + " did not become selected"};
  return {};
}

Result<void> Driver::pull() {
  auto window = keyWindow();
  if (!window) return Error{"there is no key window"};
  if (auto settled = awaitSettledScreen(); !settled) return settled;
  std::vector<std::shared_ptr<TableView>> tables;
  for (const auto& layer : uncoveredLayers(*window))
    findAllVisible<TableView>(layer, window->bounds(), tables);
  if (tables.empty()) return Error{"no visible table to pull"};
  // The last table found is the one painted on top.
  const Rect r = visibleRect(*tables.back(), *window);
  // From the middle: bars may lie over the table's top edge.
  const Point from{r.midX(), r.midY()};
  // Down by 120 points in 20 steps, that is 6 points every 25 ms.
  return drag(from, {from.x, from.y + 120}, 500ms, 20);
}

Result<void> Driver::scrollTo(const std::string& text) {
  auto window = keyWindow();
  if (!window) return Error{"there is no key window"};
  if (auto settled = awaitSettledScreen(); !settled) return settled;
  // Down to the end first, then back up to the top.
  double direction = 1;
  // Each round looks for the text and then drags once. The cap ends the search in a table that
  // keeps growing as it is scrolled.
  for (int attempt = 0; attempt < 400; ++attempt) {
    if (isVisible(text)) return {};
    std::vector<std::shared_ptr<TableView>> tables;
    for (const auto& layer : uncoveredLayers(*window))
      findAllVisible<TableView>(layer, window->bounds(), tables);
    if (tables.empty()) return Error{"no visible table to scroll to " + quoted(text)};
    auto& table = *tables.back();
    const Rect r = visibleRect(table, *window);
    const double before = table.contentOffset();
    // A drag covers 60% of the visible height, so neighbouring views overlap and no row is jumped
    // over. At a height of 400 the finger goes from 120 below the middle to 120 above it, which
    // scrolls down; direction -1 swaps the two.
    const double half = r.height() * 0.3 * direction;
    if (auto d = drag({r.midX(), r.midY() + half}, {r.midX(), r.midY() - half}, 300ms, 10); !d)
      return d;
    // An offset that did not change means the end is reached. The first time turns the search
    // upwards, the second ends it, so a table too short to scroll takes two drags.
    if (table.contentOffset() == before) {
      if (direction < 0) break;
      direction = -1;
    }
  }
  // The loop may end right after a drag, so the screen is looked at once more.
  if (isVisible(text)) return {};
  return Error{"scrolled through the table without seeing " + quoted(text)};
}

Result<void> Driver::swipeDelete(const std::string& text) {
  auto match = waitFor(Locator::byText(text));
  if (!match) return Error{match.error()};
  // Climbs from the text to the row around it. A banner match has no view and ends in the error
  // below.
  View* v = match->view.get();
  while (v && !as<TableViewCell>(v)) v = v->superview();
  if (!v) return Error{quoted(text) + " is not in a table row"};
  // Owned from here on, because the swipe may make the table drop or reuse its rows.
  auto cell = std::static_pointer_cast<TableViewCell>(v->shared_from_this());
  auto window = keyWindow();
  const Rect r = visibleRect(*cell, *window);
  // Starts 20 points inside the right edge and ends 40 inside the left: in a row 320 wide the
  // finger covers 260 points in 200 ms.
  if (auto d = drag({r.maxX() - 20, r.midY()}, {r.minX() + 40, r.midY()}, 200ms, 8); !d) return d;
  std::shared_ptr<Button> button;
  std::vector<std::shared_ptr<Button>> buttons;
  // Looks only inside the swiped row, so a button of the same name elsewhere is not tapped.
  findAllVisible<Button>(cell, window->bounds(), buttons);
  for (auto& b : buttons)
    if (b->currentTitle() == "Delete") button = b;
  if (!button) return Error{"swiping " + quoted(text) + " showed no Delete button"};
  return tap(Locator::at(visibleRect(*button, *window).center()));
}

Result<void> Driver::back() {
  auto window = keyWindow();
  if (!window) return Error{"there is no key window"};
  // Starts from the window's root controller, which must be a navigation controller or sit in one.
  NavigationController* nav = navigationIn(window->rootViewController().get());
  if (!nav) return Error{"there is no navigation controller"};
  if (auto settled = awaitSettledScreen(); !settled) return settled;
  // The outcome is kept and not reported at once, so that a missing back title below can give the
  // more exact error.
  const bool found = waitUntil(
      [&] {
        return !nav->isTransitioning() &&
               findVisible<Button>(nav->navigationBar().shared_from_this(), window->bounds());
      },
      options_.findLimit);
  // Read once the stack has settled: a screen may have gone back on its own
  // (an answer came) while the wait gave its threads time.
  const std::string title = nav->backButtonTitle();
  if (title.empty()) return Error{"there is no back button"};
  if (!found) return Error{"the navigation bar shows no back button"};
  // The button must carry the back title as its accessibility label and lie in this navigation
  // bar; a view of the same name on the screen itself is passed over.
  for (const auto& m : visibleMatches())
    if (m.view && m.view->accessibilityLabel() == title &&
        m.view->isDescendantOf(&nav->navigationBar())) {
      if (auto t = tap(Locator::at(m.point())); !t) return t;
      // Back is done once the screen below has slid in.
      if (!waitUntil([&] { return !nav->isTransitioning(); }, options_.findLimit))
        return Error{"going back did not finish"};
      return {};
    }
  return Error{"the back button " + quoted(title) + " is not visible"};
}

Result<void> Driver::barItem(const std::string& text) {
  if (auto settled = awaitSettledScreen(); !settled) return settled;
  std::vector<Match> found;
  waitUntil(
      [&] {
        found.clear();
        for (auto& m : visibleMatches())
          if (m.view && as<Button>(m.view.get()) && m.view->accessibilityLabel() == text)
            found.push_back(m);
        return !found.empty();
      },
      options_.findLimit);
  if (found.empty()) return Error{"no visible bar item " + quoted(text)};
  if (found.size() > 1) return Error{std::to_string(found.size()) + " bar items " + quoted(text)};
  return tap(Locator::at(found.front().point()));
}

Result<void> Driver::alertAction(const std::string& title) {
  if (auto settled = awaitSettledScreen(); !settled) return settled;
  std::optional<Point> at;
  waitUntil(
      [&] {
        auto window = keyWindow();
        // Looked up again at every poll, as the alert may appear, or be replaced by another,
        // during the wait.
        AlertController* alert = window ? topAlert(*window) : nullptr;
        // The view is asked for only once it is loaded.
        if (!alert || !alert->isViewLoaded()) return false;
        // The text must belong to a button inside the alert, so neither the alert's message nor a
        // button in another layer is taken.
        for (const auto& m : visibleMatches())
          if (m.text == title && as<Button>(m.view.get()) &&
              m.view->isDescendantOf(alert->view().get())) {
            at = m.point();
            return true;
          }
        return false;
      },
      options_.findLimit);
  if (!at) return Error{"no alert shows the action " + quoted(title)};
  return tap(Locator::at(*at));
}

Result<void> Driver::openNotification(const std::string& text) {
  std::vector<std::string> ids;
  for (const auto& d : deliveredNotifications()) {
    const auto& c = d.request.content;
    // Any of the three may match, and a notification whose title and body are equal still counts
    // once.
    if (c.title == text || c.body == text || d.request.identifier == text)
      ids.push_back(d.request.identifier);
  }
  if (ids.empty()) return Error{"no delivered notification " + quoted(text)};
  if (ids.size() > 1)
    return Error{std::to_string(ids.size()) + " delivered notifications " + quoted(text)};
  // Opened by identifier, the one value left after the texts have been narrowed to a single
  // notification.
  if (!UserNotificationCenter::current().open(ids.front()))
    return Error{"the notification " + quoted(text) + " could not be opened"};
  runUntilIdle();
  return {};
}

Result<void> Driver::setAppState(ApplicationState state) {
  auto& app = Application::shared();
  if (!app.isLaunched()) return Error{"the application is not running"};
  switch (state) {
    case ApplicationState::Active: app.becomeActive(); break;
    case ApplicationState::Inactive: app.resignActive(); break;
    case ApplicationState::Background: app.enterBackground(); break;
  }
  runUntilIdle();
  // Read back after the queue has emptied, so a transition that was refused or undone is reported.
  if (app.applicationState() != state) return Error{"the application did not change state"};
  return {};
}

void Driver::rotateDevice(DeviceOrientation orientation) {
  Application::shared().setDeviceOrientation(orientation);
  runUntilIdle();
}

// ---- Observation ---------------------------------------------------------------

std::optional<AlertInfo> Driver::currentAlert() {
  auto window = keyWindow();
  AlertController* alert = window ? topAlert(*window) : nullptr;
  if (!alert) return std::nullopt;
  // Title and message first, then an empty list that the loop fills in the alert's own order.
  // There is no waiting here: only an alert that is up now is reported.
  AlertInfo info{alert->alertTitle(), alert->message(), {}};
  for (const auto& a : alert->actions()) info.actions.push_back(a->title());
  return info;
}

std::vector<std::string> Driver::logLines() const {
  // The sink may append from another thread, so the lines are copied under its lock.
  std::lock_guard<std::mutex> lock(log_->mutex);
  return log_->lines;
}

bool Driver::logContains(const std::string& text) const {
  std::lock_guard<std::mutex> lock(log_->mutex);
  return std::any_of(log_->lines.begin(), log_->lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

std::vector<DeliveredNotification> Driver::deliveredNotifications() const {
  return UserNotificationCenter::current().deliveredNotifications();
}

long Driver::badge() const { return Application::shared().applicationIconBadgeNumber(); }

std::optional<RgbaImage> Driver::screenshot() const { return ui::screenshot(); }

Result<void> Driver::saveScreenshot(const std::string& path) const {
  std::string error;
  if (!ui::saveScreenshot(path, &error)) return Error{error};
  return {};
}

void Driver::registerScreenshotWait(const std::string& name, DrawingCheck check) {
  // A check returns a description while its drawing is unfinished and nothing once it is done. The
  // same name replaces the earlier check.
  drawingChecks_[name] = std::move(check);
}

Result<void> Driver::awaitSettledScreen() {
  if (waitUntil([&] { return !screenChange(keyWindow().get()); }, options_.findLimit)) return {};
  // Asked again to name the cause. If the change has ended since the wait gave up, the screen
  // counts as settled after all.
  const auto what = screenChange(keyWindow().get());
  if (!what) return {};
  std::ostringstream limit;
  limit << std::chrono::duration<double>(options_.findLimit).count();
  return Error{"the screen did not settle within " + limit.str() + " s (" + *what + ")"};
}

Result<void> Driver::awaitFinishedDrawing() {
  const auto unfinished = [this]() -> std::optional<std::string> {
    // The screen comes before the registered checks, and the first thing unfinished is the one the
    // error names.
    if (auto what = screenChange(keyWindow().get())) return "screen: " + *what;
    for (const auto& [name, check] : drawingChecks_)
      if (auto what = check()) return name + ": " + *what;
    return std::nullopt;
  };
  // Uses its own limit, separate from the one for finding things, and covers the settled screen as
  // well as the drawing.
  if (waitUntil([&] { return !unfinished(); }, options_.drawingLimit)) return {};
  const auto what = unfinished();
  if (!what) return {};
  const auto seconds = std::chrono::duration<double>(options_.drawingLimit).count();
  std::ostringstream limit;
  limit << seconds;
  return Error{"drawing did not finish within " + limit.str() + " s (" + *what + ")"};
}

}  // namespace korva::ui::driver
