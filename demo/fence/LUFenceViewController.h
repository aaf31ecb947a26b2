// The fence screens: the circle fences of one kind (client-side, kept by
// the trace SDK on the device, or server-side, kept by the trace service)
// whose monitored object is the stored "entity_name", each a purple pin
// and a translucent blue disc on a map. Selecting a pin offers changing the
// fence, its live status, its alarms of the last day and deleting it; the
// add button opens the editor. The list reloads whenever the screen comes
// into view.
//
// One screen over LUFencePolicy; LULocalFenceViewController and
// LUServerFenceViewController only pick the kind. Requests go out from a
// global queue; answers are decoded where they arrive and every change of
// the map, the two annotation maps, alerts and navigation is queued on the
// main queue. Main thread otherwise.
#pragma once

#include <KorvaTraceSDK/PNXQueryDelegate.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "demo/fence/LUFencePolicy.h"
#include "mapsdk/view/QRVMapView.h"
#include "platform/ui/view_controller.h"

class LUFenceViewController : public korva::ui::ViewController,
                              public QRVMapViewDelegate,
                              public PNXFenceDelegate {
 public:
  ~LUFenceViewController() override;

  const LUFencePolicy& policy() const { return policy_; }
  // Null when the map SDK refused to make the view.
  const std::shared_ptr<QRVMapView>& mapView();
  const std::shared_ptr<korva::ui::BarButtonItem>& refreshButton();
  const std::shared_ptr<korva::ui::BarButtonItem>& addButton();
  // The fences on the map, keyed by their pin (which the key does not keep).
  const std::map<const QRVAnnotation*, std::uint64_t>& annotationMapToFenceID() const {
    return annotationMapToFenceID_;
  }
  const std::map<const QRVAnnotation*, std::shared_ptr<PNXCircleFenceBase>>&
  annotationMapToFenceObject() const {
    return annotationMapToFenceObject_;
  }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void setupUI();

  // Actions.
  void queryFence();
  void addFence();
  void updateFenceWithFenceID(std::uint64_t fenceID,
                              const std::shared_ptr<PNXCircleFenceBase>& originalFence);
  void deleteFenceWithMonitoredObject(const std::optional<std::string>& monitoredObject,
                                      std::uint64_t fenceID);
  void queryStatusWithMonitoredObject(const std::optional<std::string>& monitoredObject,
                                      std::uint64_t fenceID);
  void queryHistoryAlarmWithMonitoredObject(const std::optional<std::string>& monitoredObject,
                                            std::uint64_t fenceID);

  // Map view delegate.
  using PNXFenceDelegate::respondsTo;
  bool respondsTo(QRVMapViewDelegateMethod method) const override;
  std::shared_ptr<QRVAnnotationView> mapViewViewForAnnotation(
      QRVMapView& mapView, const std::shared_ptr<QRVAnnotation>& annotation) override;
  std::shared_ptr<QRVOverlayView> mapViewViewForOverlay(
      QRVMapView& mapView, const std::shared_ptr<QRVOverlay>& overlay) override;
  void mapViewDidSelectAnnotationView(QRVMapView& mapView,
                                      const std::shared_ptr<QRVAnnotationView>& view) override;

  // Fence delegate: both kinds' answers reach the same handlers.
  void onQueryLocalFence(korva::Data response) override { takeList(response); }
  void onQueryServerFence(korva::Data response) override { takeList(response); }
  void onDeleteLocalFence(korva::Data response) override { takeDelete(response); }
  void onDeleteServerFence(korva::Data response) override { takeDelete(response); }
  void onQueryLocalFenceStatus(korva::Data response) override { takeStatus(response); }
  void onQueryServerFenceStatus(korva::Data response) override { takeStatus(response); }
  void onQueryLocalFenceHistoryAlarm(korva::Data response) override { takeAlarms(response); }
  void onQueryServerFenceHistoryAlarm(korva::Data response) override { takeAlarms(response); }

 protected:
  explicit LUFenceViewController(lu::FenceKind kind);

 private:
  void takeList(const korva::Data& response);
  void takeDelete(const korva::Data& response);
  void takeStatus(const korva::Data& response);
  void takeAlarms(const korva::Data& response);
  // Main queue: the map and the annotation maps show exactly `fences`.
  void showFences(const std::vector<lu::FenceRecord>& fences);
  void openEditor(const std::shared_ptr<korva::ui::ViewController>& editor);
  void alert(std::string title, std::string message);
  std::shared_ptr<LUFenceViewController> self();

  const LUFencePolicy& policy_;
  std::shared_ptr<QRVMapView> mapView_;
  bool mapViewMade_ = false;
  std::shared_ptr<korva::ui::BarButtonItem> refreshButton_, addButton_;
  std::map<const QRVAnnotation*, std::uint64_t> annotationMapToFenceID_;
  std::map<const QRVAnnotation*, std::shared_ptr<PNXCircleFenceBase>> annotationMapToFenceObject_;
};

class LULocalFenceViewController final : public LUFenceViewController {
 public:
  LULocalFenceViewController() : LUFenceViewController(lu::FenceKind::Local) {}
};

class LUServerFenceViewController final : public LUFenceViewController {
 public:
  LUServerFenceViewController() : LUFenceViewController(lu::FenceKind::Server) {}
};
