// The history track screen: an entity's track for a time span on a map,
// drawn in one colour or coloured by speed, with start and end markers and
// a playback arrow that runs the track at fifty times its recorded pace.
// Queries go through a fresh history view model each; the parameters come
// from the user defaults at first and from the parameter screen after.
//
// Made with create(). Main thread, except the view model's completion,
// which only prepares plain arrays and queues the rest on the main queue:
// historyPoints is written there only, so the segment switch and the
// playback read it safely.
//
// Playback: every start takes a new generation; a step ends the chain when
// its generation is stale, at the last point, or once a new query replaced
// the points (which also ends it at once). Play takes the last arrow off the map (running or done)
// and starts again from the first point, so one arrow shows at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "demo/history/LUArrowAnnotationView.h"
#include "demo/history/LUHistoryTrackParam.h"
#include "demo/history/LUHistoryTrackPoint.h"
#include "mapsdk/view/QRVMapView.h"
#include "platform/base/run_loop.h"
#include "platform/ui/control.h"
#include "platform/ui/view_controller.h"

class QRVPointAnnotation;

inline constexpr const char* kStartPositionTitle = "起点";
inline constexpr const char* kEndPositionTitle = "终点";
inline constexpr const char* kArrowTitle = "箭头";
inline constexpr const char* historyTrackStartPositionAnnotationViewID =
    "historyTrackStartPositionAnnotationViewID";
inline constexpr const char* historyTrackEndPositionAnnotationViewID =
    "historyTrackEndPositionAnnotationViewID";
inline constexpr const char* historyTrackArrorAnnotationViewID =
    "historyTrackArrorAnnotationViewID";

// The single-colour track's stroke.
inline constexpr korva::ui::Color kHistoryTrackColour{1.0, 0, 0.4, 0.7};
inline constexpr double kHistoryTrackLineWidth = 3.0;

class LUHistoryTrackViewController : public korva::ui::ViewController, public QRVMapViewDelegate {
 public:
  static std::shared_ptr<LUHistoryTrackViewController> create();
  ~LUHistoryTrackViewController() override;

  // Built on first use.
  const std::shared_ptr<QRVMapView>& mapView();
  const std::shared_ptr<korva::ui::BarButtonItem>& playButton();
  const std::shared_ptr<korva::ui::BarButtonItem>& paramSetButton();
  const std::shared_ptr<korva::ui::BarButtonItem>& refreshButton();
  const std::shared_ptr<korva::ui::SegmentedControl>& wormSegmentControl();
  // The next query's parameters: built from the user defaults once, then
  // replaced (not copied) by the parameter screen's record.
  const std::shared_ptr<LUHistoryTrackParam>& param();
  void setParam(std::shared_ptr<LUHistoryTrackParam> param) { param_ = std::move(param); }
  // The last completed query's points, in time order.
  const std::vector<LUHistoryTrackPoint>& historyPoints() const { return historyPoints_; }
  std::uint64_t index() const { return index_; }
  const std::shared_ptr<LUArrowAnnotationView>& arrowAnnotationView() const {
    return arrowAnnotationView_;
  }
  bool isPlaying() const { return playing_; }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void setupUI();

  void queryHistoryTrack();
  void showParamSettings();
  void didClickWormSegmentedControl(korva::ui::SegmentedControl& control);
  void playHistoryAnnimation();
  void drawHistoryTrackWithPoints(const std::vector<LUHistoryTrackPoint>& points);
  void drawColoredHistoryTrackWithPoints(const std::vector<LUHistoryTrackPoint>& points);
  void mapViewFitForCoordinates(const std::vector<LUHistoryTrackPoint>& points);

  bool respondsTo(QRVMapViewDelegateMethod method) const override;
  std::shared_ptr<QRVOverlayView> mapViewViewForOverlay(
      QRVMapView& mapView, const std::shared_ptr<QRVOverlay>& overlay) override;
  std::shared_ptr<QRVAnnotationView> mapViewViewForAnnotation(
      QRVMapView& mapView, const std::shared_ptr<QRVAnnotation>& annotation) override;

 private:
  LUHistoryTrackViewController() = default;
  // Replaces what the map shows with the single-colour line through
  // `coordinates` (none: no line, no markers), fitted to `points`.
  void showSingleColourTrack(const std::vector<LUHistoryTrackPoint>& points,
                             const std::vector<korva::Coordinate>& coordinates);
  // Ends a running chain at once (new points came).
  void stopPlayback();
  // One playback step of the chain started with `generation`.
  void moveTheArrow(std::uint64_t generation);

  std::shared_ptr<QRVMapView> mapView_;
  std::shared_ptr<korva::ui::BarButtonItem> playButton_, paramSetButton_, refreshButton_;
  std::shared_ptr<korva::ui::SegmentedControl> wormSegmentControl_;
  std::shared_ptr<LUHistoryTrackParam> param_;
  std::vector<LUHistoryTrackPoint> historyPoints_;
  std::uint64_t pointsGeneration_ = 0;  // grows each time historyPoints_ is replaced
  std::uint64_t index_ = 0;
  std::shared_ptr<LUArrowAnnotationView> arrowAnnotationView_;
  std::shared_ptr<QRVPointAnnotation> arrowAnnotation_;
  std::uint64_t playGeneration_ = 0;
  std::uint64_t playedPointsGeneration_ = 0;
  bool playing_ = false;
  std::shared_ptr<korva::Timer> stepTimer_;  // the running chain's next step
};
