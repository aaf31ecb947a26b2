// One entity's latest point on a map: a marker titled with the entity's name
// and a circle as wide as the point's accuracy, the map centred on it. The
// screen asks once when it loads, again on the refresh button and after the
// processing options screen saves new options. A failed query, or an answer
// without a usable point, is explained in an alert and leaves the map as
// it was.
//
// Main thread, except the answer handler: it decodes on the SDK's answer
// queue and queues everything else on the main queue.
#pragma once

#include <KorvaTraceSDK/PNXQueryDelegate.h>
#include <KorvaTraceSDK/PNXTrackRequest.h>

#include <memory>
#include <optional>
#include <string>

#include "demo/common/LULatestPointMapScreen.h"

class LUTrackLatestPointViewController : public LULatestPointMapScreen, public PNXTrackDelegate {
 public:
  LUTrackLatestPointViewController() = default;

  // Set by the opener before the screen loads.
  std::optional<std::string> entityName;

  const std::shared_ptr<korva::ui::BarButtonItem>& refreshButton();
  const std::shared_ptr<korva::ui::BarButtonItem>& processOptionSetupButton();
  // The options every query sends; main thread.
  const std::shared_ptr<PNXQueryTrackProcessOption>& processOption();

  void viewDidLoad() override;
  void queryLatestPoint();
  void showProcessOptions();

  using LULatestPointMapScreen::respondsTo;
  bool respondsTo(PNXTrackDelegate::Method method) const override {
    return method == PNXTrackDelegate::Method::onQueryTrackLatestPoint;
  }
  void onQueryTrackLatestPoint(korva::Data response) override;

 private:
  // The marker is titled with the entity's name.
  std::optional<std::string> markerTitle() override { return entityName; }

  std::shared_ptr<korva::ui::BarButtonItem> refreshButton_, processOptionSetupButton_;
  std::shared_ptr<PNXQueryTrackProcessOption> processOption_;
};
