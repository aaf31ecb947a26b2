// The fence editor: creates a circle fence of one kind, or changes one that
// exists (its id and fence object given by the opener). The user types a
// name, a denoise accuracy and a radius, taps the map for the centre (a
// marker and a preview circle show it) and taps done; success pops the
// editor, a refusal shows the answer's message and keeps everything typed.
// Nothing is handed back: the fence screen reloads when shown again.
//
// Creating checks the name, then defaults an empty radius to 50, then
// needs a centre and the stored "entity_name"; updating checks nothing and
// keeps the original's name, radius and centre where the fields are empty
// (the denoise accuracy always comes from its field, 0 when empty).
//
// One editor over LUFencePolicy; LULocalFenceModificationViewController and
// LUServerFenceModificationViewController only pick the kind. Main thread,
// except the answer handlers, which only decode and queue on the main queue.
#pragma once

#include <KorvaTraceSDK/PNXQueryDelegate.h>

#include <cstdint>
#include <memory>

#include "demo/fence/LUFencePolicy.h"
#include "mapsdk/view/QRVMapView.h"
#include "platform/ui/label.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view_controller.h"

class LUFenceModificationViewController : public korva::ui::ViewController,
                                          public QRVMapViewDelegate,
                                          public korva::ui::TextFieldDelegate,
                                          public PNXFenceDelegate {
 public:
  // 0 creates a fence; any other mode changes `fenceID`.
  static constexpr std::uint64_t kCreate = 0;
  static constexpr std::uint64_t kUpdate = 1;

  ~LUFenceModificationViewController() override;

  const LUFencePolicy& policy() const { return policy_; }
  std::uint64_t modificatioinType() const { return modificatioinType_; }
  std::uint64_t fenceID() const { return fenceID_; }
  const std::shared_ptr<PNXCircleFenceBase>& originalFence() const { return originalFence_; }
  korva::Coordinate mapCenter() const { return mapCenter_; }
  // Set by the opener before the push.
  void setMapCenter(korva::Coordinate center) { mapCenter_ = center; }
  korva::Coordinate circleCenter() const { return circleCenter_; }

  const std::shared_ptr<korva::ui::Label>& nameLabel();
  const std::shared_ptr<korva::ui::Label>& denoiseLabel();
  const std::shared_ptr<korva::ui::Label>& radiusLabel();
  const std::shared_ptr<korva::ui::Label>& centerLabel();
  const std::shared_ptr<korva::ui::TextField>& nameTextField();
  const std::shared_ptr<korva::ui::TextField>& denoiseTextField();
  const std::shared_ptr<korva::ui::TextField>& radiusTextField();
  // Null when the map SDK refused to make the view.
  const std::shared_ptr<QRVMapView>& mapView();
  const std::shared_ptr<korva::ui::BarButtonItem>& doneButton();

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void setupUI();
  void setupConstraints();

  // The done button's actions.
  void createCircleFence();
  void updateCircleFence();

  bool shouldReturn(korva::ui::TextField& field) override;
  void touchesBegan(const korva::ui::TouchList& touches, const korva::ui::Event& event) override;

  // Map view delegate.
  using PNXFenceDelegate::respondsTo;
  bool respondsTo(QRVMapViewDelegateMethod method) const override;
  void mapViewOnClickedMapPoi(QRVMapView& mapView, const std::shared_ptr<QRVMapPoi>& poi) override;
  void mapViewOnClickedMapBlank(QRVMapView& mapView, korva::Coordinate coordinate) override;
  std::shared_ptr<QRVAnnotationView> mapViewViewForAnnotation(
      QRVMapView& mapView, const std::shared_ptr<QRVAnnotation>& annotation) override;
  std::shared_ptr<QRVOverlayView> mapViewViewForOverlay(
      QRVMapView& mapView, const std::shared_ptr<QRVOverlay>& overlay) override;

  // Fence delegate.
  void onCreateLocalFence(korva::Data response) override { takeCreated(response); }
  void onCreateServerFence(korva::Data response) override { takeCreated(response); }
  void onUpdateLocalFence(korva::Data response) override { takeUpdated(response); }
  void onUpdateServerFence(korva::Data response) override { takeUpdated(response); }

 protected:
  LUFenceModificationViewController(lu::FenceKind kind, std::uint64_t modificationType,
                                    std::uint64_t fenceID,
                                    std::shared_ptr<PNXCircleFenceBase> fenceObject);

 private:
  void pickCenter(korva::Coordinate point);
  void createNow();
  void takeCreated(const korva::Data& response);
  void takeUpdated(const korva::Data& response);
  void takeResult(lu::FenceOperation operation, const korva::Data& response);
  std::shared_ptr<LUFenceModificationViewController> self();

  const LUFencePolicy& policy_;
  std::uint64_t modificatioinType_ = kCreate;
  std::uint64_t fenceID_ = 0;
  std::shared_ptr<PNXCircleFenceBase> originalFence_;
  korva::Coordinate mapCenter_{};
  korva::Coordinate circleCenter_{};
  std::shared_ptr<korva::ui::Label> nameLabel_, denoiseLabel_, radiusLabel_, centerLabel_;
  std::shared_ptr<korva::ui::TextField> nameTextField_, denoiseTextField_, radiusTextField_;
  std::shared_ptr<QRVMapView> mapView_;
  bool mapViewMade_ = false;
  std::shared_ptr<korva::ui::BarButtonItem> doneButton_;
};

class LULocalFenceModificationViewController final : public LUFenceModificationViewController {
 public:
  explicit LULocalFenceModificationViewController(std::uint64_t modificationType,
                                                  std::uint64_t fenceID = 0,
                                                  std::shared_ptr<PNXCircleFenceBase> fence = {})
      : LUFenceModificationViewController(lu::FenceKind::Local, modificationType, fenceID,
                                          std::move(fence)) {}
};

class LUServerFenceModificationViewController final : public LUFenceModificationViewController {
 public:
  explicit LUServerFenceModificationViewController(std::uint64_t modificationType,
                                                   std::uint64_t fenceID = 0,
                                                   std::shared_ptr<PNXCircleFenceBase> fence = {})
      : LUFenceModificationViewController(lu::FenceKind::Server, modificationType, fenceID,
                                          std::move(fence)) {}
};

// The editor of `kind`.
std::shared_ptr<LUFenceModificationViewController> makeFenceEditor(
    lu::FenceKind kind, std::uint64_t modificationType, std::uint64_t fenceID = 0,
    std::shared_ptr<PNXCircleFenceBase> fence = {});
