// The cache size screen: a size in megabytes handed to the trace SDK as the
// ceiling of its local track store. Success pops the screen; a refusal is
// explained in an alert whose OK pops it. The call goes out on a global
// queue and is answered on that thread. Main thread otherwise.
#pragma once

#include <KorvaTraceSDK/PNXTraceDelegate.h>

#include <memory>

#include "platform/ui/label.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view_controller.h"

class LUCacheVolumnViewController : public korva::ui::ViewController,
                                    public korva::ui::TextFieldDelegate,
                                    public PNXTraceDelegate {
 public:
  LUCacheVolumnViewController() = default;

  const std::shared_ptr<korva::ui::Label>& infoLabel();
  const std::shared_ptr<korva::ui::TextField>& volumnTextField();
  const std::shared_ptr<korva::ui::BarButtonItem>& doneButton();

  void loadView() override;
  void viewDidLoad() override;
  void setupUI();
  void setupConstraints();
  void setCacheVolumn();

  bool shouldReturn(korva::ui::TextField& field) override;
  void touchesBegan(const korva::ui::TouchList& touches, const korva::ui::Event& event) override;

  bool respondsTo(PNXTraceDelegate::Method method) const override {
    return method == PNXTraceDelegate::Method::onSetCacheMaxSize;
  }
  void onSetCacheMaxSize(std::uint64_t code) override;

 private:
  void pop();

  std::shared_ptr<korva::ui::Label> infoLabel_;
  std::shared_ptr<korva::ui::TextField> volumnTextField_;
  std::shared_ptr<korva::ui::BarButtonItem> doneButton_;
};
