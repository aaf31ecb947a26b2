/*
 * Lays out an explanation above a number field and submits the typed size as the cache ceiling.
 * viewDidLoad() adds both views and places them; the done button leads through setCacheVolumn() to
 * a background call whose result code arrives in onSetCacheMaxSize(). Code 0 goes straight to
 * pop(), other codes go through an alert first. pop() queues its own work on the main queue, so it
 * can be called from the answering thread.
 */
#include "demo/cache/LUCacheVolumnViewController.h"

#include <KorvaTraceSDK/PNXAction.h>

#include <algorithm>

#include "demo/common/LUInterface.h"
#include "demo/common/LUScreenAnswers.h"
#include "platform/base/dispatch.h"
#include "platform/base/log.h"
#include "platform/ui/application.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/screen.h"

using namespace korva::ui;

const std::shared_ptr<Label>& LUCacheVolumnViewController::infoLabel() {
  if (!infoLabel_) {
    infoLabel_ = std::make_shared<Label>();
    infoLabel_->setNumberOfLines(0);
    infoLabel_->setLineBreakMode(korva::LineBreak::kWordWrap);
    infoLabel_->setText(
        "设置SDK缓存所占磁盘空间的最大值。单位：MB。如果设置了该阈值，当SDK缓存的数据占用磁盘空间"
        "超过该阈值时，将删除最早的缓存轨迹，直到满足该条件。SDK默认对缓存占用空间没有任何限制，"
        "如果对于缓存占用空间没有非常强烈的要求，建议不要调用此方法。否则将会导致缓存轨迹数据被丢弃"
        "等情况，且数据无法找回。");
  }
  return infoLabel_;
}

const std::shared_ptr<TextField>& LUCacheVolumnViewController::volumnTextField() {
  if (!volumnTextField_) {
    volumnTextField_ = std::make_shared<TextField>();
    volumnTextField_->setBorderStyle(TextBorderStyle::RoundedRect);
    volumnTextField_->setKeyboardType(KeyboardType::NumberPad);
    volumnTextField_->setPlaceholder("单位MB，最小值50MB");
    volumnTextField_->setReturnKeyType(ReturnKeyType::Done);
    // shared_from_this() throws unless a shared_ptr already owns the screen, so this accessor must
    // not be used from a constructor.
    volumnTextField_->setDelegate(
        std::dynamic_pointer_cast<LUCacheVolumnViewController>(shared_from_this()));
  }
  return volumnTextField_;
}

const std::shared_ptr<BarButtonItem>& LUCacheVolumnViewController::doneButton() {
  if (!doneButton_) {
    // Weak, since the screen owns the button and the button owns the handler.
    std::weak_ptr<ViewController> weak = weak_from_this();
    doneButton_ = std::make_shared<BarButtonItem>("完成", [weak](BarButtonItem&) {
      if (auto self = std::dynamic_pointer_cast<LUCacheVolumnViewController>(weak.lock()))
        self->setCacheVolumn();
    });
  }
  return doneButton_;
}

void LUCacheVolumnViewController::loadView() {
  setView(std::make_shared<View>(Screen::main().bounds()));
}

void LUCacheVolumnViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  setupUI();
}

void LUCacheVolumnViewController::setupUI() {
  view()->setBackgroundColor(Color{1, 1, 1, 1});
  setTitle("缓存容量上限");
  // Both views join the parent before setupConstraints() ties them to it.
  view()->addSubview(infoLabel());
  view()->addSubview(volumnTextField());
  setupConstraints();
  navigationItem().rightItems = {doneButton()};
}

void LUCacheVolumnViewController::setupConstraints() {
  // On a 375 point screen this is 337.5, leaving 18.75 on each side once centred. The 10000 passed
  // as height is just a loose bound, so the wrapped text reports the full height it needs.
  const double width = Screen::main().bounds().size.width * 0.9;
  const Size label = infoLabel()->sizeThatFits({width, 10000});
  infoLabel()->setFrame(Rect{0, 0, width, label.height});
  // The field's width follows its content, here the placeholder; the
  // rounded border keeps 7 points on each side.
  Label measure;
  measure.setFont(volumnTextField()->font());
  measure.setText(volumnTextField()->placeholder());
  const Size text = measure.sizeThatFits({10000, 10000});
  // A placeholder measured at 150 by 20 gives a 164 by 30 field, as 20 + 8 stays under the
  // minimum; at 24 high it gives 32. The constraints below position the field but set no size for
  // it, so the size comes from this frame.
  volumnTextField()->setFrame(Rect{0, 0, text.width + 14, std::max(30.0, text.height + 8)});
  view()->addConstraints({
      {infoLabel(), LayoutAttribute::CenterX, view(), LayoutAttribute::CenterX},
      {infoLabel(), LayoutAttribute::Top, view(), LayoutAttribute::Top, 1,
       kNavigationBarHeight + 20 + kStatusBarHeight},
      {infoLabel(), LayoutAttribute::Width, {}, LayoutAttribute::None, 1, width},
      {volumnTextField(), LayoutAttribute::CenterX, infoLabel(), LayoutAttribute::CenterX},
      {volumnTextField(), LayoutAttribute::Top, infoLabel(), LayoutAttribute::Bottom, 1, 20},
  });
}

bool LUCacheVolumnViewController::shouldReturn(TextField& field) {
  return field.resignFirstResponder();
}

void LUCacheVolumnViewController::touchesBegan(const TouchList& touches, const Event& event) {
  // Uses the member so that a touch does not create the field.
  if (volumnTextField_) volumnTextField_->resignFirstResponder();
  ViewController::touchesBegan(touches, event);
}

void LUCacheVolumnViewController::setCacheVolumn() {
  // The text is read here and captured as a number, so the background block does not touch the
  // field. The strong self keeps the delegate alive until the call has returned.
  const std::uint64_t size = lu::cacheSizeOfText(volumnTextField()->text());
  auto self = std::dynamic_pointer_cast<LUCacheVolumnViewController>(shared_from_this());
  korva::DispatchQueue::global()->async(
      [self, size] { PNXAction::sharedInstance().setCacheMaxSize(size, self); });
}

void LUCacheVolumnViewController::pop() {
  std::weak_ptr<ViewController> weak = weak_from_this();
  korva::DispatchQueue::main()->async([weak] {
    auto self = weak.lock();
    NavigationController* navigation = self ? self->navigationController() : nullptr;
    // Pops just while this screen is on top. If pop() is queued twice, the second block finds a
    // different screen there and leaves it alone.
    if (navigation && navigation->topViewController() == self) navigation->popViewController(true);
  });
}

void LUCacheVolumnViewController::onSetCacheMaxSize(std::uint64_t code) {
  if (code == 0) {
    pop();
    return;
  }
  korva::log::info("demo", "设置缓存容量阀值出错");
  std::weak_ptr<ViewController> weak = weak_from_this();
  // Code 2 is explained as a size under the 50 MB minimum, and other nonzero codes as an internal
  // SDK error. Either way the screen closes through the alert's handler, so the user has to enter
  // it again to try another size.
  lu::presentAlert(
      shared_from_this(), "设置缓存容量阀值出错",
      code == 2 ? "阀值最小不能低于50MB" : "SDK服务内部出错", [weak] {
        if (auto self = std::dynamic_pointer_cast<LUCacheVolumnViewController>(weak.lock()))
          self->pop();
      });
}
