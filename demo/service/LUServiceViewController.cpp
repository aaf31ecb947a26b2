/*
 * Drives the trace service and gathering from two toolbar buttons and keeps the newest known
 * position on a map. A tap only asks the manager to start or stop; the outcome arrives as a
 * notification, moves to the main queue, appears as an alert, and the buttons are then redrawn
 * from the manager's state. Between appearing and disappearing, a repeating timer sends a query
 * from a worker queue, and a usable answer is stored and drawn. Parameters are built on first use
 * and replaced as a whole when the parameter screen saves.
 */
#include "demo/service/LUServiceViewController.h"

#include <KorvaTraceSDK/PNXAction.h>
#include <KorvaTraceSDK/PNXTrackAction.h>

#include "demo/common/LUConst.h"
#include "demo/common/LUInterface.h"
#include "demo/service/LUServiceManager.h"
#include "demo/service/LUServiceParamSetViewController.h"
#include "platform/base/dispatch.h"
#include "platform/base/log.h"
#include "platform/base/user_defaults.h"
#include "platform/location/location_archive.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/navigation_controller.h"

using namespace korva::ui;

namespace {

const Color kStartedTint{0.33, 0.33, 0.33, 1};  // dark grey
const Color kIdleTint{0, 0.478, 1, 1};          // blue

// Callbacks hold the screen weakly and turn the handle back into this class here. The result is
// null once the screen is gone, so each caller tests it before use.
std::shared_ptr<LUServiceViewController> lock(const std::weak_ptr<ViewController>& weak) {
  return std::dynamic_pointer_cast<LUServiceViewController>(weak.lock());
}

}  // namespace

std::shared_ptr<LUServiceViewController> LUServiceViewController::create() {
  // The constructor is private, which rules out make_shared, and the deleter can only be attached
  // where the shared_ptr is first made.
  std::shared_ptr<LUServiceViewController> screen(new LUServiceViewController,
                                                  korva::ui::DeleteOnMainThread{});
  std::weak_ptr<ViewController> weak = screen;
  // Registration waits until the shared_ptr exists, because the handler needs a weak handle to it.
  // A strong one would let the notification center keep the screen alive, and the destructor that
  // removes the observer would not run.
  screen->observer_ = korva::NotificationCenter::defaultCenter().addObserver(
      screen.get(), LUServiceOperationResultNotification, nullptr,
      [weak](const korva::Notification& n) {
        if (auto self = lock(weak)) self->serviceOperationResultHandler(n);
      });
  return screen;
}

LUServiceViewController::~LUServiceViewController() {
  if (timer_) timer_->invalidate();
  korva::NotificationCenter::defaultCenter().removeObserver(observer_);
}

// Builds the parameters on the first call and returns a reference to the kept copy from then on. A
// later change to the stored "entity_name" is therefore not seen here; new values come in through
// the block set in showParamSettings().
LUServiceParam& LUServiceViewController::serviceBasicInfo() {
  if (!serviceBasicInfo_) {
    LUServiceParam p;
    p.gatherInterval = 5;
    p.packInterval = 30;
    const std::string stored = korva::UserDefaults::standard().stringForKey("entity_name");
    // With nothing stored, the entity name keeps whatever LUServiceParam starts with.
    if (!stored.empty()) p.entityName = stored;
    p.activityType = kActivityTypeAutomotiveNavigation;
    p.desiredAccuracy = kLocationAccuracyBest;
    p.distanceFilter = kDistanceFilterNone;
    serviceBasicInfo_ = p;
  }
  return *serviceBasicInfo_;
}

const std::shared_ptr<BarButtonItem>& LUServiceViewController::configurationSetUpButton() {
  if (!configurationSetUpButton_)
    configurationSetUpButton_ = makeSettingsButton(&LUServiceViewController::showParamSettings);
  return configurationSetUpButton_;
}

const std::shared_ptr<BarButtonItem>& LUServiceViewController::serviceButton() {
  if (!serviceButton_) {
    // The screen owns the button and the button owns this action, so a strong capture would form a
    // cycle and neither would be freed.
    std::weak_ptr<ViewController> weak = weak_from_this();
    // A service already running says "结束服务" until the first update.
    const bool started = LUServiceManager::defaultManager()->isServiceStarted();
    serviceButton_ =
        std::make_shared<BarButtonItem>(started ? "结束服务" : "开启服务", [weak](BarButtonItem&) {
          if (auto self = lock(weak)) self->serviceButtonTapped();
        });
    serviceButton_->tintColor = started ? kStartedTint : kIdleTint;
  }
  return serviceButton_;
}

const std::shared_ptr<BarButtonItem>& LUServiceViewController::gatherButton() {
  if (!gatherButton_) {
    std::weak_ptr<ViewController> weak = weak_from_this();
    const bool gathering = LUServiceManager::defaultManager()->isGatherStarted();
    gatherButton_ = std::make_shared<BarButtonItem>(gathering ? "停止采集" : "开始采集",
                                                    [weak](BarButtonItem&) {
                                                      if (auto self = lock(weak))
                                                        self->gatherButtonTapped();
                                                    });
    gatherButton_->tintColor = gathering ? kStartedTint : kIdleTint;
  }
  return gatherButton_;
}

std::optional<double> LUServiceViewController::timerInterval() const {
  // An invalidated timer counts as no timer, even if the pointer is still held.
  if (!timer_ || !timer_->isValid()) return std::nullopt;
  return std::chrono::duration<double>(timer_->interval()).count();
}

void LUServiceViewController::viewDidLoad() {
  LULatestPointMapScreen::viewDidLoad();
  setupUI();
}

void LUServiceViewController::setupUI() {
  if (NavigationController* navigation = navigationController())
    navigation->setToolbarHidden(false);
  navigationItem().rightItems = {configurationSetUpButton()};
  // A factory rather than one shared item: the three gaps in the toolbar are three separate
  // objects.
  const auto flexible = [] {
    return std::make_shared<BarButtonItem>(BarButtonSystemItem::FlexibleSpace);
  };
  setToolbarItems({flexible(), serviceButton(), flexible(), gatherButton(), flexible()});
}

void LUServiceViewController::viewWillAppear(bool animated) {
  // viewWillDisappear() hides the toolbar, while setupUI() runs from viewDidLoad(), so it has to
  // be shown again on each appearance.
  if (NavigationController* navigation = navigationController())
    navigation->setToolbarHidden(false);
  LULatestPointMapScreen::viewWillAppear(animated);
  // Restarting here also picks up a gather interval saved on the parameter screen, since that
  // screen's block replaces the parameters before this one comes back.
  resumeTimer();
  // Shows the last kept point without waiting for a query to be answered. If nothing is stored, or
  // the data cannot be unarchived, the map stays as it is.
  const korva::Data stored = korva::UserDefaults::standard().dataForKey("latest_location");
  if (!stored.empty())
    if (auto location = korva::unarchiveLocation(stored)) updateMapViewWithLocation(*location);
}

void LUServiceViewController::viewWillDisappear(bool animated) {
  LULatestPointMapScreen::viewWillDisappear(animated);
  if (NavigationController* navigation = navigationController()) navigation->setToolbarHidden(true);
  pauseTimer();
}

void LUServiceViewController::resumeTimer() {
  // The old timer must be invalidated before its pointer is overwritten; otherwise both would go
  // on sending queries.
  pauseTimer();
  std::weak_ptr<ViewController> weak = weak_from_this();
  timer_ = korva::RunLoop::main()->scheduleTimer(
      std::chrono::duration_cast<korva::Duration>(
          std::chrono::seconds(serviceBasicInfo().gatherInterval)),
      true, [weak](korva::Timer&) {
        if (auto self = lock(weak)) self->queryLatestPosition();
      });
}

void LUServiceViewController::pauseTimer() {
  if (timer_) timer_->invalidate();
  timer_.reset();
}

// Neither branch touches the buttons. They change when the result notification has been handled,
// so they follow what the manager reports and not the tap.
void LUServiceViewController::serviceButtonTapped() {
  auto& manager = *LUServiceManager::defaultManager();
  if (manager.isServiceStarted()) {
    manager.stopService();
    return;
  }
  // The option is built anew for each start, so a keep-alive value or entity name saved since the
  // last start takes effect now. A service already running is not given the new values.
  const PNXServiceOption option(LUConst::AK(), LUConst::MCODE(), LUConst::serviceID(),
                                serviceBasicInfo().keepAlive);
  (void)PNXAction::sharedInstance().initInfo(&option);
  manager.startServiceWithOption(PNXStartServiceOption(serviceBasicInfo().entityName));
}

void LUServiceViewController::gatherButtonTapped() {
  auto& manager = *LUServiceManager::defaultManager();
  if (manager.isGatherStarted())
    manager.stopGather();
  else
    manager.startGather();
}

void LUServiceViewController::showParamSettings() {
  auto settings = korva::ui::makeViewController<LUServiceParamSetViewController>();
  std::weak_ptr<ViewController> weak = weak_from_this();
  // Assigns the whole parameter set at once. The handle is weak because the parameter screen holds
  // this block and may outlive the opener.
  settings->block = [weak](const LUServiceParam& param) {
    if (auto self = lock(weak)) self->serviceBasicInfo_ = param;
  };
  if (NavigationController* navigation = navigationController())
    navigation->pushViewController(settings, true);
}

void LUServiceViewController::queryLatestPosition() {
  // The name is copied before leaving the main thread: serviceBasicInfo() may create the
  // parameters, and the parameter screen may replace them, so the worker must not read them
  // itself.
  const std::optional<std::string> entity = serviceBasicInfo().entityName;
  // The answer receiver is also made here, since an init capture is evaluated when the lambda is
  // created and not when the worker runs it.
  korva::DispatchQueue::global()->async([answers = latestPointAnswersOnMainThread(), entity] {
    const PNXQueryTrackLatestPointRequest request(entity, nullptr, 3, LUConst::serviceID(), 0);
    PNXTrackAction::sharedInstance().queryTrackLatestPointWith(&request, answers);
  });
}

void LUServiceViewController::onQueryTrackLatestPoint(korva::Data response) {
  // An answer without a usable point changes neither the map nor the
  // stored location.
  const LatestLocation answer = readLatestPoint(response);
  if (answer.reading != lu::LatestPointReading::Point) return;
  // Stored under the key that viewWillAppear() reads, so the next appearance starts from this
  // point. The map is updated whether or not the write succeeds.
  auto& defaults = korva::UserDefaults::standard();
  (void)defaults.setData("latest_location", korva::archiveLocation(answer.location));
  (void)defaults.synchronize();
  updateMapViewWithLocation(answer.location);
}

void LUServiceViewController::serviceOperationResultHandler(const korva::Notification& n) {
  const korva::Value* type = n.userInfo.find("type");
  const korva::Value* title = n.userInfo.find("title");
  const korva::Value* message = n.userInfo.find("message");
  // A notification lacking one of the three entries, or whose title or message is not text, is
  // dropped without an alert.
  if (!type || !title || !message || !title->ifText() || !message->ifText()) return;
  // The fallback of -1 falls outside 0 to 3, so a type that cannot be read as an integer is
  // dropped by the same range check as an unknown one.
  const std::int64_t kind = type->toInteger(-1);
  if (kind < 0 || kind > 3) return;
  std::weak_ptr<ViewController> weak = weak_from_this();
  // Title and message are copied into the lambda, because the pointers lead into the notification,
  // which may be gone when the main queue gets to it.
  korva::DispatchQueue::main()->async(
      [weak, kind, title = *title->ifText(), message = *message->ifText()] {
        if (auto self = lock(weak)) self->showResult(static_cast<unsigned>(kind), title, message);
      });
}

// Types 0 and 1 concern the service, 2 and 3 gathering; 1 and 3 are the stop results. In the plain
// case only the matching button is redrawn, once OK is tapped: type 2 redraws the gather button.
void LUServiceViewController::showResult(unsigned type, const std::string& title,
                                         const std::string& message) {
  if (!isOnStack()) return;
  std::weak_ptr<ViewController> weak = weak_from_this();
  const bool service = type <= 1;
  const auto onOK = [weak, service] {
    auto self = lock(weak);
    if (!self) return;
    if (service)
      self->updateServiceButtonStyle();
    else
      self->updateGatherButtonStyle();
  };
  // A stop result first takes down the alert on screen.
  if ((type == 1 || type == 3) && presentedViewController()) {
    // The new alert is presented from the completion, one further main queue pass later, so that
    // the old one is out of the way. Only a service stop animates the dismissal.
    dismissViewController(type == 1, [weak, title, message, onOK] {
      korva::DispatchQueue::main()->async([weak, title, message, onOK] {
        auto self = lock(weak);
        if (!self) return;
        lu::presentAlert(self, title, message, onOK);
        // Both buttons are redrawn at once, since the alert just taken down may not have run its
        // OK handler and its redraw would be lost.
        self->updateServiceButtonStyle();
        self->updateGatherButtonStyle();
      });
    });
    return;
  }
  lu::presentAlert(shared_from_this(), title, message, onOK);
}

void LUServiceViewController::updateServiceButtonStyle() {
  std::weak_ptr<ViewController> weak = weak_from_this();
  korva::DispatchQueue::main()->async([weak] {
    auto self = lock(weak);
    if (!self) return;
    // The state is read when the queued block runs, not when it was queued, so several pending
    // updates all end on the current state.
    const bool started = LUServiceManager::defaultManager()->isServiceStarted();
    self->serviceButton()->setTitle(started ? "停止服务" : "开启服务");
    self->serviceButton()->tintColor = started ? kStartedTint : kIdleTint;
    // The button was changed in place, so the bars are told to refresh. There is no navigation
    // controller once the screen has left the stack.
    if (NavigationController* navigation = self->navigationController()) navigation->updateBars();
  });
}

void LUServiceViewController::updateGatherButtonStyle() {
  std::weak_ptr<ViewController> weak = weak_from_this();
  korva::DispatchQueue::main()->async([weak] {
    auto self = lock(weak);
    if (!self) return;
    const bool gathering = LUServiceManager::defaultManager()->isGatherStarted();
    // The accessor creates the button if it does not exist yet, so this also works before
    // setupUI() has run.
    self->gatherButton()->setTitle(gathering ? "停止采集" : "开始采集");
    self->gatherButton()->tintColor = gathering ? kStartedTint : kIdleTint;
    if (NavigationController* navigation = self->navigationController()) navigation->updateBars();
  });
}
