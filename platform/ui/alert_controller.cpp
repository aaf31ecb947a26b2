/*
 * Builds the view of an alert or action sheet and turns a tap on a button into a dismissal
 * followed by the action's handler. loadView stacks the texts and buttons in a box over a dimmed
 * screen, and each button leads back to tapAction, which lets one action through per controller.
 * Titles, styles and enabled states are read while the view is built, so actions have to be added
 * before that.
 */
#include "platform/ui/alert_controller.h"

#include <algorithm>

#include "platform/base/log.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/screen.h"

namespace korva::ui {
namespace {

constexpr double kAlertWidth = 270;
constexpr double kButtonHeight = 44;
const Color kDestructiveRed{1, 0.23, 0.19, 1};

// Text, font and line count have to be set before measuring, since the label's height is taken
// from what fits the given width.
std::shared_ptr<Label> textLabel(const std::string& text, FontSpec font, double width) {
  auto label = std::make_shared<Label>(Rect{0, 0, width, 0});
  label->setText(text);
  label->setFont(font);
  label->setNumberOfLines(0);
  label->setTextAlignment(TextAlignment::kCenter);
  const Size s = label->sizeThatFits({width, 0});
  label->setFrame({0, 0, width, s.height});
  return label;
}

}  // namespace

AlertController::AlertController(std::optional<std::string> title,
                                 std::optional<std::string> message, AlertControllerStyle style)
    : alertTitle_(std::move(title)), message_(std::move(message)), style_(style) {}

void AlertController::addAction(std::shared_ptr<AlertAction> action) {
  if (action) actions_.push_back(std::move(action));
}

void AlertController::tapAction(const std::shared_ptr<AlertAction>& action) {
  // The first enabled action wins: acted_ is set before the dismissal begins and is not reset, so
  // a second tap does nothing. A disabled action leaves it unset.
  if (acted_ || !action || !action->isEnabled()) return;
  acted_ = true;
  // The completion holds both the controller and the action, so they live until the handler has
  // run.
  auto self = std::static_pointer_cast<AlertController>(weak_from_this().lock());
  dismissViewController(true, [self, action] {
    if (action->handler_)
      log::runCatching("ui", "an alert action", [&] { action->handler_(*action); });
  });
}

void AlertController::loadView() {
  const Rect screen = Screen::main().bounds();
  auto dim = std::make_shared<View>(screen);
  dim->setBackgroundColor(Color{0, 0, 0, 0.4});
  // A sheet keeps 8 points free on each side: a 320-point screen gives a width of 304.
  const double width = style_ == AlertControllerStyle::Alert ? kAlertWidth : screen.width() - 16;
  auto box = std::make_shared<View>(Rect{0, 0, width, 0});
  box->setBackgroundColor(Color{0.98, 0.98, 0.98, 1});
  box->setClipsToBounds(true);
  double y = 16;
  for (const auto& [text, font] :
       {std::pair{alertTitle_, boldSystemFont(17)}, std::pair{message_, systemFont(13)}}) {
    if (!text || text->empty()) continue;
    auto label = textLabel(*text, font, width - 32);
    label->setFrame({16, y, width - 32, label->frame().height()});
    box->addSubview(label);
    y += label->frame().height() + 6;
  }
  // With a 20-point title and no message, y is 16 + 20 + 6 + 10 = 52 here, and one button makes
  // the box 96 high.
  y += 10;
  // Two actions of an alert sit side by side; otherwise one under another,
  // the cancel action last.
  std::vector<std::shared_ptr<AlertAction>> ordered = actions_;
  // The partition is stable, so the others keep their order: Cancel, A, B becomes A, B, Cancel.
  std::stable_partition(ordered.begin(), ordered.end(),
                        [](const auto& a) { return a->style() != AlertActionStyle::Cancel; });
  const bool sideBySide = style_ == AlertControllerStyle::Alert && ordered.size() == 2;
  if (sideBySide) std::swap(ordered[0], ordered[1]);  // cancel on the left
  // The controller owns the view, which owns the buttons and their targets; a strong reference
  // here would close a cycle.
  std::weak_ptr<AlertController> weak =
      std::static_pointer_cast<AlertController>(weak_from_this().lock());
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    const auto& action = ordered[i];
    auto button = std::make_shared<Button>(ButtonType::System);
    button->setTitle(action->title(), kControlStateNormal);
    button->setTitleFont(action->style() == AlertActionStyle::Cancel ? boldSystemFont(17)
                                                                     : systemFont(17));
    if (action->style() == AlertActionStyle::Destructive)
      button->setTitleColor(kDestructiveRed, kControlStateNormal);
    button->setEnabled(action->isEnabled());
    button->setBackgroundColor(Color{0.98, 0.98, 0.98, 1});
    std::weak_ptr<AlertAction> weakAction = action;
    button->addTarget(
        [weak, weakAction](Control&) {
          auto alert = weak.lock();
          auto a = weakAction.lock();
          if (alert && a) alert->tapAction(a);
        },
        kControlEventTouchUpInside);
    if (sideBySide) {
      // In a 270-point alert the buttons start at 0 and 135. y moves on only after the second, so
      // both share a row.
      button->setFrame({i * width / 2, y, width / 2, kButtonHeight});
      if (i == 1) y += kButtonHeight;
    } else {
      button->setFrame({0, y, width, kButtonHeight});
      y += kButtonHeight;
    }
    auto line = std::make_shared<View>(
        Rect{button->frame().minX(), button->frame().minY(), button->frame().width(), 0.5});
    line->setBackgroundColor(Color{0.8, 0.8, 0.8, 1});
    box->addSubview(button);
    box->addSubview(line);
  }
  box->setFrame({0, 0, width, y});
  if (style_ == AlertControllerStyle::Alert)
    box->setCenter(screen.center());
  else
    box->setFrame({8, screen.height() - y - 8, width, y});
  dim->addSubview(box);
  setView(dim);
}

}  // namespace korva::ui
