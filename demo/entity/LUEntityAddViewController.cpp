/*
 * Shows a form for a new entity's name and description, sends them to the trace service and, once
 * they are accepted, uploads a first track point and leaves the screen. The done button starts
 * addEntity, which sends the request from the global queue with the screen as its delegate.
 * onAddEntity takes the answer, queues addFirstPoint, runs completionHandler and queues the pop on
 * the main queue. The name sent is kept in sentName_ under mutex_, because the upload reads it on
 * the global queue.
 */
#include "demo/entity/LUEntityAddViewController.h"

#include <algorithm>

#include <KorvaTraceSDK/PNXEntityAction.h>
#include <KorvaTraceSDK/PNXTrackAction.h>

#include "demo/common/LUConst.h"
#include "demo/common/LUInterface.h"
#include "demo/entity/LUEntityAnswers.h"
#include "platform/base/clock.h"
#include "platform/base/dispatch.h"
#include "platform/base/log.h"
#include "platform/base/user_defaults.h"
#include "platform/location/location_archive.h"
#include "platform/ui/application.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/screen.h"
#include "platform/ui/window.h"

using namespace korva::ui;

namespace {

constexpr double kFieldHeight = 30;

// Gives null both when the screen is gone and when it is of another class, so callers need one
// test.
std::shared_ptr<LUEntityAddViewController> lock(const std::weak_ptr<ViewController>& weak) {
  return std::dynamic_pointer_cast<LUEntityAddViewController>(weak.lock());
}

std::string_view textOf(const korva::Data& data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

std::shared_ptr<Label> makeLabel(const char* text) {
  auto label = std::make_shared<Label>();
  label->setText(text);
  label->setTextAlignment(korva::TextAlignment::kCenter);
  return label;
}

}  // namespace

const std::shared_ptr<Label>& LUEntityAddViewController::nameLabel() {
  if (!nameLabel_) nameLabel_ = makeLabel("名称");
  return nameLabel_;
}

const std::shared_ptr<Label>& LUEntityAddViewController::descLabel() {
  if (!descLabel_) descLabel_ = makeLabel("描述");
  return descLabel_;
}

const std::shared_ptr<TextField>& LUEntityAddViewController::entityNameTextField() {
  if (!entityNameTextField_) {
    entityNameTextField_ = std::make_shared<TextField>();
    entityNameTextField_->setBorderStyle(TextBorderStyle::RoundedRect);
    entityNameTextField_->setPlaceholder("字母数字汉字下划线的组合");
    entityNameTextField_->setReturnKeyType(ReturnKeyType::Done);
    entityNameTextField_->setDelegate(
        std::dynamic_pointer_cast<LUEntityAddViewController>(shared_from_this()));
  }
  return entityNameTextField_;
}

const std::shared_ptr<TextField>& LUEntityAddViewController::entityDescTextField() {
  if (!entityDescTextField_) {
    entityDescTextField_ = std::make_shared<TextField>();
    entityDescTextField_->setBorderStyle(TextBorderStyle::RoundedRect);
    entityDescTextField_->setPlaceholder("对终端实体的文本描述");
    entityDescTextField_->setReturnKeyType(ReturnKeyType::Done);
    entityDescTextField_->setDelegate(
        std::dynamic_pointer_cast<LUEntityAddViewController>(shared_from_this()));
  }
  return entityDescTextField_;
}

const std::shared_ptr<BarButtonItem>& LUEntityAddViewController::doneButton() {
  if (!doneButton_) {
    // The screen holds the button and the button holds this block, so a shared_ptr captured here
    // would keep the screen alive for good.
    std::weak_ptr<ViewController> weak = weak_from_this();
    doneButton_ = std::make_shared<BarButtonItem>("完成", [weak](BarButtonItem&) {
      if (auto self = lock(weak)) self->addEntity();
    });
  }
  return doneButton_;
}

void LUEntityAddViewController::loadView() {
  setView(std::make_shared<View>(Screen::main().bounds()));
}

void LUEntityAddViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  setupUI();
}

void LUEntityAddViewController::setupUI() {
  view()->setBackgroundColor(Color{1, 1, 1, 1});
  setTitle("新建一个终端实体");
  view()->addSubview(nameLabel());
  view()->addSubview(descLabel());
  view()->addSubview(entityNameTextField());
  view()->addSubview(entityDescTextField());
  setupConstraints();
  navigationItem().rightItems = {doneButton()};
}

// Frames give the sizes alone, at 0,0; the constraints give the places. On a 375 by 667 screen the
// fields are 225 wide, the name label lies 18.75 from the left and 133.4 from the top, and the
// description label 66.7 lower. That label hangs on the name label, and each field on its own
// label, so moving the name label moves the whole form.
void LUEntityAddViewController::setupConstraints() {
  const Size screen = Screen::main().bounds().size;
  // Labels and fields take their sizes from their texts and the screen.
  for (const auto& label : {nameLabel(), descLabel()}) {
    const Size size = label->sizeThatFits({screen.width, screen.height});
    label->setFrame(Rect{0, 0, size.width, size.height});
  }
  const double fieldWidth = screen.width * 0.6;
  entityNameTextField()->setFrame(Rect{0, 0, fieldWidth, kFieldHeight});
  entityDescTextField()->setFrame(Rect{0, 0, fieldWidth, kFieldHeight});
  view()->addConstraints({
      {nameLabel(), LayoutAttribute::Left, view(), LayoutAttribute::Left, 1, screen.width * 0.05},
      {nameLabel(), LayoutAttribute::Top, view(), LayoutAttribute::Top, 1, screen.height * 0.2},
      {descLabel(), LayoutAttribute::Right, nameLabel(), LayoutAttribute::Right},
      {descLabel(), LayoutAttribute::Top, nameLabel(), LayoutAttribute::Top, 1,
       screen.height * 0.1},
      {entityNameTextField(), LayoutAttribute::Left, nameLabel(), LayoutAttribute::Right, 1, 20},
      {entityNameTextField(), LayoutAttribute::CenterY, nameLabel(), LayoutAttribute::CenterY},
      {entityDescTextField(), LayoutAttribute::Left, descLabel(), LayoutAttribute::Right, 1, 20},
      {entityDescTextField(), LayoutAttribute::CenterY, descLabel(), LayoutAttribute::CenterY},
  });
}

bool LUEntityAddViewController::shouldReturn(TextField& field) {
  return field.resignFirstResponder();
}

void LUEntityAddViewController::touchesBegan(const TouchList& touches, const Event& event) {
  // The members are tested directly, since the accessors would create a field just to close its
  // keyboard.
  if (entityNameTextField_) entityNameTextField_->resignFirstResponder();
  if (entityDescTextField_) entityDescTextField_->resignFirstResponder();
  ViewController::touchesBegan(touches, event);
}

void LUEntityAddViewController::addEntity() {
  const std::string name = entityNameTextField()->text();
  if (name.empty()) {
    lu::presentAlert(shared_from_this(), "name必须设置", "创建Entity必须指定名称");
    return;
  }
  if (auto window = Application::shared().keyWindow()) endEditing(*window, true);
  const std::string desc = entityDescTextField()->text();
  {
    // Kept for addFirstPoint, because the field can be edited again before the answer arrives. The
    // lock is needed as sentName() is called from a global queue block.
    std::lock_guard lock(mutex_);
    sentName_ = name;
  }
  // The block owns the screen, so the delegate is still alive when the request goes out, even if
  // the user has left meanwhile.
  auto self = std::dynamic_pointer_cast<LUEntityAddViewController>(shared_from_this());
  korva::DispatchQueue::global()->async([self, name, desc] {
    const PNXAddEntityRequest request(name, desc, std::nullopt, LUConst::serviceID(), 1);
    PNXEntityAction::sharedInstance().addEntityWith(&request, self);
  });
}

void LUEntityAddViewController::onAddEntity(korva::Data response) {
  const auto answer = lu::decodePlainAnswer("Entity Add", textOf(response));
  if (!answer) return;
  if (!answer->ok()) {
    lu::presentAlert(shared_from_this(), "创建Entity失败", answer->message);
    return;
  }
  auto self = std::dynamic_pointer_cast<LUEntityAddViewController>(shared_from_this());
  // An owning capture again: the upload may run after the pop has dropped the screen, and
  // addFirstPoint needs shared_from_this.
  korva::DispatchQueue::global()->async([self] { self->addFirstPoint(self->sentName()); });
  // Runs on the thread that brought the answer, before the pop is queued, so the handler has
  // returned when the screen starts to leave.
  if (completionHandler) completionHandler();
  std::weak_ptr<ViewController> weak = self;
  korva::DispatchQueue::main()->async([weak] {
    // Back to the screen below this one, once: a person who went back
    // meanwhile (or whose back is still waiting for a slide) has already
    // taken this screen off, and the list stays.
    auto screen = weak.lock();
    NavigationController* navigation = screen ? screen->navigationController() : nullptr;
    if (!navigation) return;
    const auto& stack = navigation->viewControllers();
    const auto at = std::find(stack.begin(), stack.end(), screen);
    // at - 1 exists only when the screen is not the root: in a stack of the list and this screen,
    // at is index 1 and the pop goes to index 0. A screen no longer in the stack gives end(), and
    // nothing happens.
    if (at != stack.end() && at != stack.begin()) navigation->popToViewController(*(at - 1), true);
  });
}

std::string LUEntityAddViewController::sentName() const {
  std::lock_guard lock(mutex_);
  return sentName_;
}

void LUEntityAddViewController::addFirstPoint(const std::string& entityName) {
  // Without a saved, readable location the new entity stays as it is; only its first point is left
  // out, with a log line.
  const korva::Data stored = korva::UserDefaults::standard().dataForKey("latest_location");
  const auto location = stored.empty() ? std::nullopt : korva::unarchiveLocation(stored);
  if (!location) {
    korva::log::info("demo", "没有保存的最新位置，未给新建的Entity上传轨迹点");
    return;
  }
  const std::uint64_t now = korva::Clock::unixSeconds();
  // Only the coordinate comes from the saved location. The time is the present, so the point is
  // dated to this upload and not to when the place was recorded.
  auto point = std::make_shared<PNXCustomTrackPoint>(location->coordinate, 3, now, 0, 50.0, 20.0,
                                                     1.0, std::nullopt, entityName);
  const PNXAddCustomTrackPointRequest request(point, LUConst::serviceID(), 1);
  PNXTrackAction::sharedInstance().addCustomPointWith(
      &request, std::dynamic_pointer_cast<LUEntityAddViewController>(shared_from_this()));
}

void LUEntityAddViewController::onAddCustomTrackPoint(korva::Data response) {
  const auto answer = lu::decodePlainAnswer("Add Custom Point", textOf(response));
  // Success is only logged; other answers change nothing on the screen, as the entity already
  // exists by now.
  if (answer && answer->ok())
    korva::log::info("demo", "Add Custom Point 成功,我们为新建的Entity上传了一个自定义轨迹点");
}
