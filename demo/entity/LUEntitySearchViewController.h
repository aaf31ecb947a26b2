// The bound search: the entities whose latest location lies in the part of
// the map on screen, each marked with a purple pin, the map then fitted to
// them. The searched region is kept in the user defaults and shown again
// the next time the screen opens; without one the map opens at the device's
// stored latest location. The filter screen's result becomes the search's
// filter and searches at once.
//
// Main thread, except the answer handler: it decodes on the SDK's answer
// queue and queues every change of the map and every alert on the main
// queue. Failed searches and "nothing found" leave pins and region alone.
#pragma once

#include <KorvaTraceSDK/PNXEntityRequest.h>
#include <KorvaTraceSDK/PNXQueryDelegate.h>

#include <memory>
#include <optional>
#include <vector>

#include "demo/entity/LUEntityAnswers.h"
#include "mapsdk/view/QRVGeometry.h"
#include "mapsdk/view/QRVMapView.h"
#include "platform/ui/view_controller.h"

class LUEntitySearchViewController : public korva::ui::ViewController,
                                     public QRVMapViewDelegate,
                                     public PNXEntityDelegate {
 public:
  LUEntitySearchViewController() = default;
  ~LUEntitySearchViewController() override;

  // Null when the map SDK refused to make a view.
  const std::shared_ptr<QRVMapView>& mapView();
  const std::shared_ptr<korva::ui::BarButtonItem>& searchButton();
  const std::shared_ptr<korva::ui::BarButtonItem>& filterButton();
  const std::shared_ptr<PNXQueryEntityFilterOption>& filterOption();

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void setupUI();
  void searchEntity();
  void showFilterSettings();
  // Fits the map to the coordinates; none that are numbers keep the region.
  void mapViewFitForCoordinates(const std::vector<korva::Coordinate>& coordinates);

  bool respondsTo(QRVMapViewDelegateMethod method) const override {
    return method == QRVMapViewDelegateMethod::mapViewViewForAnnotation;
  }
  std::shared_ptr<QRVAnnotationView> mapViewViewForAnnotation(
      QRVMapView& mapView, const std::shared_ptr<QRVAnnotation>& annotation) override;

  bool respondsTo(PNXEntityDelegate::Method method) const override {
    return method == PNXEntityDelegate::Method::onEntityBoundSearch;
  }
  void onEntityBoundSearch(korva::Data response) override;

 private:
  // The region the map opens with: the last searched one, else the stored
  // latest location with a 0.05 degree span, else none.
  static std::optional<QRVCoordinateRegion> initialRegion();
  void showFound(const std::vector<lu::FoundEntity>& entities);

  std::shared_ptr<QRVMapView> mapView_;
  bool mapViewMade_ = false;
  std::shared_ptr<korva::ui::BarButtonItem> searchButton_, filterButton_;
  std::shared_ptr<PNXQueryEntityFilterOption> filterOption_;
};
