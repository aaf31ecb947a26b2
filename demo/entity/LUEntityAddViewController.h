// The add entity screen: a name and a description, sent as a new entity of
// the trace service. Once the service accepts it, the entity gets a first
// track point at the device's stored latest location, the opener's
// completion handler runs and the screen pops. Refusals show the service's
// message and keep the input.
//
// Main thread, except the answer handlers: they run on the SDK's answer
// queue, call the completion handler there and queue everything else.
#pragma once

#include <KorvaTraceSDK/PNXQueryDelegate.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ui/label.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view_controller.h"

class LUEntityAddViewController : public korva::ui::ViewController,
                                  public korva::ui::TextFieldDelegate,
                                  public PNXEntityDelegate,
                                  public PNXTrackDelegate {
 public:
  LUEntityAddViewController() = default;

  // Called once after the entity was added, on the answer's thread.
  std::function<void()> completionHandler;

  const std::shared_ptr<korva::ui::Label>& nameLabel();
  const std::shared_ptr<korva::ui::Label>& descLabel();
  const std::shared_ptr<korva::ui::TextField>& entityNameTextField();
  const std::shared_ptr<korva::ui::TextField>& entityDescTextField();
  const std::shared_ptr<korva::ui::BarButtonItem>& doneButton();

  void loadView() override;
  void viewDidLoad() override;
  void setupUI();
  void setupConstraints();
  void addEntity();

  bool shouldReturn(korva::ui::TextField& field) override;
  void touchesBegan(const korva::ui::TouchList& touches, const korva::ui::Event& event) override;

  bool respondsTo(PNXEntityDelegate::Method method) const override {
    return method == PNXEntityDelegate::Method::onAddEntity;
  }
  void onAddEntity(korva::Data response) override;
  bool respondsTo(PNXTrackDelegate::Method method) const override {
    return method == PNXTrackDelegate::Method::onAddCustomTrackPoint;
  }
  void onAddCustomTrackPoint(korva::Data response) override;

 private:
  // Builds the new entity's first point from the stored latest location and
  // sends it; without a usable stored location nothing is sent.
  void addFirstPoint(const std::string& entityName);
  // The name the last addition sent: the entity an accepted answer added.
  std::string sentName() const;

  std::shared_ptr<korva::ui::Label> nameLabel_, descLabel_;
  std::shared_ptr<korva::ui::TextField> entityNameTextField_, entityDescTextField_;
  std::shared_ptr<korva::ui::BarButtonItem> doneButton_;
  mutable std::mutex mutex_;
  std::string sentName_;  // guarded by mutex_
};
