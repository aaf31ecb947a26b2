/*
 * Keeps a stack of screens and shows the top one under a navigation bar and a toolbar. Pushes and
 * pops are queued as steps; run() takes one at a time, changes stack_ and hands the old and new
 * screens to transition(), whose completion clears busy_ and calls run() again, so calls made
 * during a slide wait their turn. updateBars() rebuilds both bars from the top of stack_, so the
 * stack must change before it is called. Popped screens stay owned by leaving_ until their slide
 * is done.
 */
#include "platform/ui/navigation_controller.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/application.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/image.h"
#include "platform/ui/main_thread.h"
#include "platform/ui/screen.h"

namespace korva::ui {
namespace {

const Color kBarColour{0.97, 0.97, 0.97, 1};

// The glyph a bar's system item shows in place of its name: a plus for Add,
// a circular arrow for Refresh; null for the items shown by name.
std::shared_ptr<Image> systemGlyph(BarButtonSystemItem item, const Color& colour) {
  if (item != BarButtonSystemItem::Add && item != BarButtonSystemItem::Refresh) return nullptr;
  constexpr double kSide = 22, kMid = kSide / 2;
  ImageRenderer renderer({kSide, kSide}, Screen::main().scale());
  GraphicsContext* c = renderer.context();
  if (!c) return nullptr;
  StrokeStyle pen;
  pen.width = 2;
  pen.cap = LineCap::kRound;
  pen.join = LineJoin::kRound;
  c->beginPath();
  if (item == BarButtonSystemItem::Add) {
    c->moveTo({kMid, 3});
    c->addLineTo({kMid, kSide - 3});
    c->moveTo({3, kMid});
    c->addLineTo({kSide - 3, kMid});
    c->strokePath(colour, pen);
    return renderer.finish();
  }
  // Clockwise from the upper right round to just left of the top, where the
  // head points on along the circle.
  constexpr double kRadius = 7.5, kFrom = -40, kTo = 250, kRad = 3.14159265358979 / 180;
  // With y pointing down, growing angles turn clockwise on screen: 0 is the right, 90 the bottom.
  const auto on = [&](double degrees) {
    return Point{kMid + kRadius * std::cos(degrees * kRad),
                 kMid + kRadius * std::sin(degrees * kRad)};
  };
  c->moveTo(on(kFrom));
  // Draws the arc as 29 chords of ten degrees; these whole numbers are exact in a double, so the
  // last one does reach 250.
  for (double a = kFrom + 10; a <= kTo; a += 10) c->addLineTo(on(a));
  c->strokePath(colour, pen);
  const Point end = on(kTo);
  // Unit vectors at the arc's end: along is the tangent in the drawing direction, out points away
  // from the centre. They make the head a triangle with its tip 4 points ahead and a base 7 wide,
  // 1.5 behind.
  const Point along{-std::sin(kTo * kRad), std::cos(kTo * kRad)};
  const Point out{std::cos(kTo * kRad), std::sin(kTo * kRad)};
  c->beginPath();
  c->moveTo({end.x + along.x * 4, end.y + along.y * 4});
  c->addLineTo({end.x + out.x * 3.5 - along.x * 1.5, end.y + out.y * 3.5 - along.y * 1.5});
  c->addLineTo({end.x - out.x * 3.5 - along.x * 1.5, end.y - out.y * 3.5 - along.y * 1.5});
  c->closePath();
  c->fillPath(colour);
  return renderer.finish();
}

}  // namespace

NavigationController::NavigationController(std::shared_ptr<ViewController> root) {
  if (root) {
    root->setParent(this);
    stack_.push_back(std::move(root));
  }
}

NavigationController::~NavigationController() {
  // Screens that outlive the stack must not reach it through their parent.
  for (auto* list : {&stack_, &leaving_})
    for (auto& c : *list)
      if (c->parentViewController() == this) c->setParent(nullptr);
}

std::shared_ptr<ViewController> NavigationController::topViewController() const {
  return stack_.empty() ? nullptr : stack_.back();
}

void NavigationController::loadView() {
  auto root = std::make_shared<View>(Screen::main().bounds());
  root->setBackgroundColor(Color{1, 1, 1, 1});
  const Rect b = root->bounds();
  content_ = std::make_shared<View>(b);
  content_->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
  // Added before the bars, so they lie over it; it spans the full bounds, and screens reach under
  // the bars.
  root->addSubview(content_);
  bar_ = std::make_shared<View>(Rect{0, 0, b.width(), kStatusBarHeight + kNavigationBarHeight});
  bar_->setBackgroundColor(kBarColour);
  bar_->setAutoresizingMask(kFlexibleWidth);
  root->addSubview(bar_);
  toolbar_ =
      std::make_shared<View>(Rect{0, b.height() - kToolbarHeight, b.width(), kToolbarHeight});
  toolbar_->setBackgroundColor(kBarColour);
  toolbar_->setAutoresizingMask(kFlexibleWidth | kFlexibleTopMargin);
  toolbar_->setHidden(toolbarHidden_);
  root->addSubview(toolbar_);
  setView(root);
  if (auto top = topViewController()) {
    auto& v = top->view();
    v->setFrame(content_->bounds());
    v->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
    content_->addSubview(v);
  }
  updateBars();
}

// The container's own appearance calls pass to the top screen, with false for the will calls and
// true for the did calls. transition() makes such calls only while the container is in a window,
// so a screen pushed before that gets them from here.
void NavigationController::viewWillAppear(bool animated) {
  if (auto top = topViewController()) top->appear(animated, false);
}
void NavigationController::viewDidAppear(bool animated) {
  if (auto top = topViewController()) top->appear(animated, true);
}
void NavigationController::viewWillDisappear(bool animated) {
  if (auto top = topViewController()) top->disappear(animated, false);
}
void NavigationController::viewDidDisappear(bool animated) {
  if (auto top = topViewController()) top->disappear(animated, true);
}

void NavigationController::pushViewController(std::shared_ptr<ViewController> controller,
                                              bool animated) {
  if (!requireMainThread("NavigationController::pushViewController") || !controller) return;
  steps_.push_back({true, std::move(controller), animated});
  run();
}

void NavigationController::popViewController(bool animated) {
  if (!requireMainThread("NavigationController::popViewController")) return;
  // A null controller stands for the screen below the top and is resolved in run(), so a pop
  // queued behind a push removes what that push added.
  steps_.push_back({false, nullptr, animated});
  run();
}

void NavigationController::popToRootViewController(bool animated) {
  if (!requireMainThread("NavigationController::popToRootViewController")) return;
  steps_.push_back({false, stack_.empty() ? nullptr : stack_.front(), animated});
  run();
}

void NavigationController::popToViewController(std::shared_ptr<ViewController> controller,
                                               bool animated) {
  if (!requireMainThread("NavigationController::popToViewController") || !controller) return;
  steps_.push_back({false, std::move(controller), animated});
  run();
}

void NavigationController::run() {
  if (busy_ || steps_.empty()) return;
  Step step = std::move(steps_.front());
  steps_.pop_front();
  view();  // the container exists before any screen goes into it
  auto from = topViewController();
  if (step.push) {
    step.controller->setParent(this);
    step.controller->view();  // viewDidLoad before the appearance calls
    stack_.push_back(step.controller);
    transition(from, step.controller, true, step.animated, nullptr);
    return;
  }
  // A step with nothing to do goes straight on to the next one; a plain return would leave the
  // rest of the queue waiting for another call.
  if (stack_.size() < 2) return run();  // the root stays
  if (step.controller && (stack_.back() == step.controller ||
                          std::find(stack_.begin(), stack_.end(), step.controller) == stack_.end()))
    return run();
  std::vector<ViewController*> removed;
  // With A, B, C, D on the stack, a pop to B removes D and C; a plain pop has C as its target and
  // removes D.
  const auto target = step.controller ? step.controller : stack_[stack_.size() - 2];
  while (stack_.size() > 1 && stack_.back() != target) {
    removed.push_back(stack_.back().get());
    // Keeps the popped screens alive through the slide, and with them the bare pointers in
    // removed.
    leaving_.push_back(std::move(stack_.back()));
    stack_.pop_back();
  }
  // Runs from the slide's completion, only while this controller lives.
  transition(from, target, false, step.animated, [this, removed] {
    for (ViewController* c : removed) {
      // Comes before the erase, which may destroy the screen.
      c->setParent(nullptr);
      std::erase_if(leaving_, [&](const auto& l) { return l.get() == c; });
    }
  });
}

void NavigationController::transition(std::shared_ptr<ViewController> from,
                                      std::shared_ptr<ViewController> to, bool forward,
                                      bool animated, std::function<void()> after) {
  busy_ = true;
  // Read once, so that each will call gets its did call even if the window changes during the
  // slide.
  const bool onScreen = view()->window() != nullptr;
  if (from && onScreen) from->disappear(animated, false);
  if (onScreen) to->appear(animated, false);
  auto& toView = to->view();
  const Rect b = content_->bounds();
  toView->setFrame(b);
  toView->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
  // A pushed view goes on top, to cover the old one; going back, the target goes beneath the
  // leaving view, to be uncovered as that slides away.
  if (forward)
    content_->addSubview(toView);
  else if (from)
    content_->insertSubviewBelow(toView, from->view().get());
  else
    content_->addSubview(toView);
  updateBars();
  // A navigation controller let go during the slide is not touched after.
  std::weak_ptr<ViewController> weak = weak_from_this();
  // Ends the step in a fixed order: the old view goes, the did calls run, after() lets go of the
  // popped screens, and only then does busy_ fall and the next step start. A push made from a did
  // call is therefore queued. Holding self also keeps the bare this inside after() valid.
  auto done = [weak, from, to, animated, onScreen, after](bool) {
    auto self = std::static_pointer_cast<NavigationController>(weak.lock());
    if (!self) return;
    if (from && from != to) from->view()->removeFromSuperview();
    if (from && onScreen) from->disappear(animated, true);
    if (onScreen) to->appear(animated, true);
    if (after) after();
    self->busy_ = false;
    self->run();
  };
  // With no slide, or no old screen as in a push onto an empty stack, there is nothing to move;
  // going through View::animate still ends the step in done.
  if (!animated || !from) {
    View::animate(
        0, [] {}, done);
    return;
  }
  // The new screen slides in from the right; going back, the old one slides out.
  const Point centre = b.center();
  if (forward) {
    // The start position is set without animation, so that only the way in is animated. At a width
    // of 320 the centre starts at 480 and moves to 160: the view begins just past the right edge.
    View::performWithoutAnimation([&] { toView->setCenter({centre.x + b.width(), centre.y}); });
    View::animate(
        kNavigationTransitionSeconds, [&] { toView->setCenter(centre); }, done);
  } else {
    auto fromView = from->view();
    View::animate(
        kNavigationTransitionSeconds,
        [&] {
          fromView->setCenter({centre.x + b.width(), centre.y});
        },
        done);
  }
}

// An empty result means no back button. The words come from the screen below the top: the title of
// its back item first, then its own title, then "Back".
std::string NavigationController::backButtonTitle() const {
  if (stack_.size() < 2 || stack_.back()->navigationItem().hidesBackButton) return "";
  auto& previous = stack_[stack_.size() - 2]->navigationItem();
  if (previous.backBarButtonItem && !previous.backBarButtonItem->title().empty())
    return previous.backBarButtonItem->title();
  return previous.title.empty() ? "Back" : previous.title;
}

std::shared_ptr<Button> NavigationController::barButton(
    const std::shared_ptr<BarButtonItem>& item) {
  auto button = std::make_shared<Button>(ButtonType::System);
  // Set before the glyphs are made, because they are drawn in the button's title colour.
  if (item->tintColor) button->setTitleColor(item->tintColor, kControlStateNormal);
  if (item->image()) {
    button->setImage(item->image(), kControlStateNormal);
  } else if (auto glyph = item->systemItem()
                              ? systemGlyph(*item->systemItem(),
                                            button->titleColorForState(kControlStateNormal))
                              : nullptr) {
    button->setImage(std::move(glyph), kControlStateNormal);
    // The glyph's colour is fixed in its pixels, so these states need images of their own.
    for (unsigned state : {kControlStateHighlighted, kControlStateDisabled})
      button->setImage(systemGlyph(*item->systemItem(), button->titleColorForState(state)), state);
  } else {
    button->setTitle(item->displayText(), kControlStateNormal);
  }
  button->setAccessibilityLabel(item->displayText());
  button->setEnabled(item->isEnabled());
  // The button does not keep its item alive; a tap after the item has gone does nothing.
  std::weak_ptr<BarButtonItem> weak = item;
  button->addTarget(
      [weak](Control&) {
        if (auto i = weak.lock()) i->trigger();
      },
      kControlEventTouchUpInside);
  button->sizeToFit();
  return button;
}

void NavigationController::updateBars() {
  if (!bar_) return;
  // Walks a copy, because taking a view out changes the bar's own list.
  for (auto& v : std::vector<std::shared_ptr<View>>(bar_->subviews())) v->removeFromSuperview();
  for (auto& v : std::vector<std::shared_ptr<View>>(toolbar_->subviews())) v->removeFromSuperview();
  bar_->setHidden(barHidden_);
  toolbar_->setHidden(toolbarHidden_);
  auto top = topViewController();
  if (!top) return;
  const double width = bar_->bounds().width();
  const double y = kStatusBarHeight, h = kNavigationBarHeight;
  auto& item = top->navigationItem();
  double left = 8;  // where the title's room starts, past the left items
  // A non-empty title implies at least two screens, which keeps the lookup of the one below in
  // range. The screen's own left items replace the back button.
  if (const std::string back = backButtonTitle(); !back.empty() && item.leftItems.empty()) {
    auto button = std::make_shared<Button>(ButtonType::System);
    button->setTitle("‹ " + back, kControlStateNormal);
    button->setAccessibilityLabel(back);
    // The button leaves the screen it was made for: a tap that lands after
    // that screen has gone (a touch that began before) pops nothing more.
    std::weak_ptr<ViewController> weak = weak_from_this();
    std::weak_ptr<ViewController> screen = top, below = stack_[stack_.size() - 2];
    button->addTarget(
        [weak, screen, below](Control&) {
          auto self = std::static_pointer_cast<NavigationController>(weak.lock());
          auto from = screen.lock(), to = below.lock();
          if (!self || !from || !to) return;
          const auto& stack = self->stack_;
          if (std::find(stack.begin(), stack.end(), from) != stack.end())
            self->popToViewController(to, true);
        },
        kControlEventTouchUpInside);
    button->sizeToFit();
    // The frame is 8 points wider than the fitted button, and the next line reads that new width:
    // a fitted 50 at left 8 becomes 58 wide and moves left to 74, an 8-point gap after it.
    button->setFrame({left, y, button->frame().width() + 8, h});
    left += button->frame().width() + 8;
    bar_->addSubview(button);
  }
  for (auto& i : item.leftItems) {
    auto button = barButton(i);
    button->setFrame({left, y, button->frame().width() + 8, h});
    left += button->frame().width() + 8;
    bar_->addSubview(button);
  }
  double right = width - 8;
  // Goes inwards from the right edge, so the first item is the outermost; the frames touch without
  // a gap.
  for (auto& i : item.rightItems) {
    auto button = barButton(i);
    const double w = button->frame().width() + 8;
    right -= w;
    button->setFrame({right, y, w, h});
    bar_->addSubview(button);
  }
  // The title stands centred on the bar where it fits there, else as near the
  // centre as the items let it, shrunk and at last cut with an ellipsis to
  // the room between them: never over an item.
  const std::string text = item.title.empty() ? top->title() : item.title;
  const FontSpec font = boldSystemFont(17);
  const double room = std::max(0.0, right - 8 - left);
  const double titleWidth = std::min(std::ceil(MeasureText(text, font).width) + 1, room);
  // With width 320, left 74 and right 312 the room is 230: a title 100 wide stands centred at 110,
  // while one 200 wide would start at 60 and is moved to 74. Holding titleWidth to room matters
  // here, as std::clamp needs a low bound that is not above the high one.
  const double titleX = std::clamp((width - titleWidth) / 2, left, left + room - titleWidth);
  auto title = std::make_shared<Label>(Rect{titleX, y, titleWidth, h});
  title->setText(text);
  title->setFont(font);
  title->setTextAlignment(TextAlignment::kCenter);
  title->setAdjustsFontSizeToFitWidth(true);
  title->setMinimumFontSize(13);
  bar_->insertSubview(title, 0);
  // Toolbar: flexible spaces share what the other items leave.
  const auto& items = top->toolbarItems();
  // Runs parallel to items, with null in the place of a flexible space.
  std::vector<std::shared_ptr<Button>> buttons;
  double used = 0;
  int flexible = 0;
  for (auto& i : items) {
    if (i->systemItem() == BarButtonSystemItem::FlexibleSpace) {
      ++flexible;
      buttons.push_back(nullptr);
      continue;
    }
    buttons.push_back(barButton(i));
    used += buttons.back()->frame().width() + 16;
  }
  const double tw = toolbar_->bounds().width();
  // On a 320-point bar two buttons of 60, padding included, leave 200: one flexible space between
  // them puts the second at 260, and with no flexible space the pair starts at 100. When the items
  // are too wide, both values stop at 0 and the row starts at the left edge.
  const double space = flexible > 0 ? std::max(0.0, tw - used) / flexible : 0;
  double x = flexible > 0 ? 0 : std::max(0.0, (tw - used) / 2);
  for (auto& b : buttons) {
    if (!b) {
      x += space;
      continue;
    }
    const double w = b->frame().width() + 16;
    b->setFrame({x, 0, w, kToolbarHeight});
    toolbar_->addSubview(b);
    x += w;
  }
}

// The flag is kept apart from the view, so it can be set before loadView(), which reads it, as
// each updateBars() does.
void NavigationController::setToolbarHidden(bool hidden, bool) {
  toolbarHidden_ = hidden;
  if (toolbar_) toolbar_->setHidden(hidden);
}

// Leaves the screen's frame as it is, since content_ spans the whole view with or without the bar.
void NavigationController::setNavigationBarHidden(bool hidden, bool) {
  barHidden_ = hidden;
  if (bar_) bar_->setHidden(hidden);
}

}  // namespace korva::ui
