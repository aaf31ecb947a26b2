/*
 * Sends a latest-point query for one entity and shows its answer on the map inherited from
 * LULatestPointMapScreen. Loading, refreshing and saving options all go through queryLatestPoint,
 * which builds the request on a global queue from values captured beforehand. The answer comes
 * back through onQueryTrackLatestPoint, where the reading decides between silence, an alert and a
 * map update.
 */
#include "demo/entity/LUTrackLatestPointViewController.h"

#include <KorvaTraceSDK/PNXTrackAction.h>

#include "demo/common/LUConst.h"
#include "demo/common/LUInterface.h"
#include "demo/entity/LUTrackLatestPointProcessOptionViewController.h"
#include "platform/base/dispatch.h"
#include "platform/base/log.h"
#include "platform/ui/navigation_controller.h"

using namespace korva::ui;

namespace {

std::shared_ptr<LUTrackLatestPointViewController> lock(const std::weak_ptr<ViewController>& weak) {
  return std::dynamic_pointer_cast<LUTrackLatestPointViewController>(weak.lock());
}

}  // namespace

const std::shared_ptr<BarButtonItem>& LUTrackLatestPointViewController::refreshButton() {
  if (!refreshButton_) {
    std::weak_ptr<ViewController> weak = weak_from_this();
    refreshButton_ =
        std::make_shared<BarButtonItem>(BarButtonSystemItem::Refresh, [weak](BarButtonItem&) {
          if (auto self = lock(weak)) self->queryLatestPoint();
        });
  }
  return refreshButton_;
}

const std::shared_ptr<BarButtonItem>& LUTrackLatestPointViewController::processOptionSetupButton() {
  if (!processOptionSetupButton_)
    processOptionSetupButton_ =
        makeSettingsButton(&LUTrackLatestPointViewController::showProcessOptions);
  return processOptionSetupButton_;
}

const std::shared_ptr<PNXQueryTrackProcessOption>&
LUTrackLatestPointViewController::processOption() {
  // These start values differ from those of the options screen, which opens with radius 0 and mode
  // 3. They apply until that screen saves and its option replaces this one.
  if (!processOption_) {
    processOption_ = std::make_shared<PNXQueryTrackProcessOption>();
    processOption_->denoise = true;
    processOption_->mapMatch = false;
    processOption_->radiusThreshold = 100;
    processOption_->transportMode = 2;
  }
  return processOption_;
}

void LUTrackLatestPointViewController::viewDidLoad() {
  LULatestPointMapScreen::viewDidLoad();
  setTitle(entityName.value_or("") + " 实时位置");
  navigationItem().rightItems = {refreshButton(), processOptionSetupButton()};
  // The query needs entityName, so a name set after loading is first used on the next refresh.
  queryLatestPoint();
}

void LUTrackLatestPointViewController::queryLatestPoint() {
  // Without a name no request is sent and no alert appears; only the log tells.
  if (!entityName || entityName->empty()) {
    korva::log::info("demo", "未指定entityName，无法查询实时位置");
    return;
  }
  // The captures are evaluated on the calling thread: the name is copied and the option pointer
  // fixed, so the block never reads the screen's fields from the global queue.
  korva::DispatchQueue::global()->async(
      [answers = latestPointAnswersOnMainThread(), name = *entityName, option = processOption()] {
        const PNXQueryTrackLatestPointRequest request(name, option, 3, LUConst::serviceID(), 0);
        PNXTrackAction::sharedInstance().queryTrackLatestPointWith(&request, answers);
      });
}

void LUTrackLatestPointViewController::showProcessOptions() {
  auto options = korva::ui::makeViewController<LUTrackLatestPointProcessOptionViewController>();
  std::weak_ptr<ViewController> weak = weak_from_this();
  options->completionHandler = [weak](std::shared_ptr<PNXQueryTrackProcessOption> option) {
    auto self = lock(weak);
    if (!self) return;
    // Replaced before querying, so the query started on the next line already carries the saved
    // options.
    self->processOption_ = std::move(option);
    self->queryLatestPoint();
  };
  if (NavigationController* navigation = navigationController())
    navigation->pushViewController(options, true);
}

void LUTrackLatestPointViewController::onQueryTrackLatestPoint(korva::Data response) {
  const LatestLocation answer = readLatestPoint(response);
  switch (answer.reading) {
    // An unreadable answer is dropped without an alert, unlike the two cases that follow.
    case lu::LatestPointReading::NotJson: return;
    case lu::LatestPointReading::Failed:
    case lu::LatestPointReading::NoPoint:
      // An answer without a usable point is a failure too: the map keeps
      // what it shows rather than jumping to 0,0.
      lu::presentAlert(shared_from_this(), "实时位置查询出错", "点击导航栏中的刷新按钮以重试");
      return;
    case lu::LatestPointReading::Point: break;
  }
  updateMapViewWithLocation(answer.location);
}
