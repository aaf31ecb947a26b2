/*
 * Queries a track, draws it on a map in one colour or coloured by speed, and plays an arrow along
 * it. A completed query prepares plain arrays, then moves to the main queue to replace
 * historyPoints_, which the segment control and playback read. Drawing clears the map before
 * adding new objects, and the delegate methods choose a view by overlay class or annotation title.
 * Two counters protect playback: playGeneration_ turns outdated timer callbacks away, and
 * pointsGeneration_ ends a run whose points have been replaced.
 */
#include "demo/history/LUHistoryTrackViewController.h"

#include <typeinfo>

#include "demo/common/LUInterface.h"
#include "demo/common/LUMapFit.h"
#include "demo/history/LUHistoryTrackDrawing.h"
#include "demo/history/LUHistoryTrackParamSetTableViewController.h"
#include "demo/history/LUHistoryViewModel.h"
#include "demo/history/LUMultiColorPolyline.h"
#include "mapsdk/overlay/QRVOverlayGLViews.h"
#include "mapsdk/overlay/QRVPointAnnotation.h"
#include "platform/base/clock.h"
#include "platform/base/dispatch.h"
#include "platform/base/run_loop.h"
#include "platform/base/user_defaults.h"
#include "platform/location/location_archive.h"
#include "platform/ui/image.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/screen.h"

using namespace korva::ui;

namespace {

constexpr double kPi = 3.141592653589793;
// Playback runs at fifty times the recorded pace.
constexpr double kPlaybackTimeScale = 0.02;
constexpr float kZoomLevel = 19;
constexpr double kSegmentHeight = 40;

// Null once the screen is gone; button, query and timer callbacks then do nothing.
std::shared_ptr<LUHistoryTrackViewController> lock(const std::weak_ptr<ViewController>& weak) {
  return std::dynamic_pointer_cast<LUHistoryTrackViewController>(weak.lock());
}

// The title is more than a caption: mapViewViewForAnnotation() compares it to decide which picture
// an annotation gets.
std::shared_ptr<QRVPointAnnotation> marker(korva::Coordinate coordinate, const char* title) {
  auto annotation = std::make_shared<QRVPointAnnotation>();
  annotation->setCoordinate(coordinate);
  annotation->setTitle(std::string(title));
  return annotation;
}

std::vector<korva::Coordinate> coordinatesOf(const std::vector<LUHistoryTrackPoint>& points) {
  std::vector<korva::Coordinate> coordinates;
  coordinates.reserve(points.size());
  for (const auto& p : points) coordinates.push_back(p.coordinate);
  return coordinates;
}

// Converts degrees to radians: a direction of 90 becomes about 1.571.
AffineTransform headingTransform(std::uint64_t direction) {
  return AffineTransform::rotation(static_cast<double>(direction) * kPi / 180);
}

}  // namespace

std::shared_ptr<LUHistoryTrackViewController> LUHistoryTrackViewController::create() {
  return std::shared_ptr<LUHistoryTrackViewController>(new LUHistoryTrackViewController,
                                                       korva::ui::DeleteOnMainThread{});
}

LUHistoryTrackViewController::~LUHistoryTrackViewController() {
  if (stepTimer_) stepTimer_->invalidate();
  // The map view goes before the rest of the screen.
  if (mapView_) {
    // The delegate is cleared before the map leaves its superview, so the removal cannot call back
    // into a screen that is already in its destructor.
    mapView_->setDelegate(nullptr);
    mapView_->removeFromSuperview();
    mapView_.reset();
  }
}

// Creation may fail and leave the pointer null, so callers test the result; the next call tries
// again.
const std::shared_ptr<QRVMapView>& LUHistoryTrackViewController::mapView() {
  if (!mapView_) {
    mapView_ = QRVMapView::create();
    if (mapView_) mapView_->setZoomLevel(kZoomLevel);
  }
  return mapView_;
}

const std::shared_ptr<BarButtonItem>& LUHistoryTrackViewController::playButton() {
  if (!playButton_) {
    // The screen keeps the button and the button keeps this callback, so a strong pointer here
    // would keep both alive for good.
    std::weak_ptr<ViewController> weak = weak_from_this();
    playButton_ =
        std::make_shared<BarButtonItem>(BarButtonSystemItem::Play, [weak](BarButtonItem&) {
          if (auto self = lock(weak)) self->playHistoryAnnimation();
        });
  }
  return playButton_;
}

const std::shared_ptr<BarButtonItem>& LUHistoryTrackViewController::paramSetButton() {
  if (!paramSetButton_) {
    std::weak_ptr<ViewController> weak = weak_from_this();
    paramSetButton_ = std::make_shared<BarButtonItem>(Image::named("settings"), "settings",
                                                      [weak](BarButtonItem&) {
                                                        if (auto self = lock(weak))
                                                          self->showParamSettings();
                                                      });
  }
  return paramSetButton_;
}

const std::shared_ptr<BarButtonItem>& LUHistoryTrackViewController::refreshButton() {
  if (!refreshButton_) {
    std::weak_ptr<ViewController> weak = weak_from_this();
    refreshButton_ =
        std::make_shared<BarButtonItem>(BarButtonSystemItem::Search, [weak](BarButtonItem&) {
          if (auto self = lock(weak)) self->queryHistoryTrack();
        });
  }
  return refreshButton_;
}

const std::shared_ptr<SegmentedControl>& LUHistoryTrackViewController::wormSegmentControl() {
  if (!wormSegmentControl_) {
    wormSegmentControl_ =
        std::make_shared<SegmentedControl>(std::vector<std::string>{"单色图", "蚯蚓图"});
    // Index 0 is the single-colour line; didClickWormSegmentedControl() treats any other index as
    // the speed-coloured one. It is set before the target is added, so this first selection
    // triggers no drawing.
    wormSegmentControl_->setSelectedSegmentIndex(0);
    std::weak_ptr<ViewController> weak = weak_from_this();
    wormSegmentControl_->addTarget(
        [weak](Control& control) {
          auto self = lock(weak);
          if (auto* segment = dynamic_cast<SegmentedControl*>(&control); self && segment)
            self->didClickWormSegmentedControl(*segment);
        },
        kControlEventValueChanged);
  }
  return wormSegmentControl_;
}

// Builds the first query's parameters from the user defaults and keeps them: later searches repeat
// the same time span, even as the clock moves on, until the parameter screen hands over another
// record.
const std::shared_ptr<LUHistoryTrackParam>& LUHistoryTrackViewController::param() {
  if (!param_) {
    auto& defaults = korva::UserDefaults::standard();
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(korva::Clock::wallNow().time_since_epoch())
            .count();
    const std::int64_t start = defaults.integerForKey("history_track_start_time");
    const std::int64_t end = defaults.integerForKey("history_track_end_time");
    auto p = LUHistoryTrackParam::withDefaultProcessing();
    const korva::Value name = defaults.valueForKey("entity_name");
    // A stored value that is not a string leaves the entity name unset.
    if (const std::string* text = name.ifText()) p->entityName = *text;
    // A stored 0 counts as no stored time. With neither time stored and the clock at 1000000, the
    // span runs from 913600 to 1000000, one day.
    p->startTime = static_cast<std::uint64_t>(start != 0 ? start : now - 86400);
    p->endTime = static_cast<std::uint64_t>(end != 0 ? end : now);
    param_ = std::move(p);
  }
  return param_;
}

void LUHistoryTrackViewController::loadView() {
  setView(std::make_shared<View>(Screen::main().bounds()));
}

void LUHistoryTrackViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  setupUI();
}

void LUHistoryTrackViewController::setupUI() {
  setTitle("查询历史轨迹");
  view()->setBackgroundColor(Color{1, 1, 1, 1});
  navigationItem().rightItems = {playButton(), paramSetButton(), refreshButton()};
  const auto& root = view();
  // Without a map the rest of the screen is still set up. The map is added before the segment
  // control so that the control lies on top of it.
  if (const auto& map = mapView()) {
    root->addSubview(map);
    // The constraints tie the map to its parent, so they follow addSubview(), which makes the two
    // related.
    root->addConstraints({{map, LayoutAttribute::Top, root, LayoutAttribute::Top},
                          {map, LayoutAttribute::Bottom, root, LayoutAttribute::Bottom},
                          {map, LayoutAttribute::Left, root, LayoutAttribute::Left},
                          {map, LayoutAttribute::Right, root, LayoutAttribute::Right}});
  }
  const auto& segment = wormSegmentControl();
  root->addSubview(segment);
  root->addConstraints(
      {{segment, LayoutAttribute::CenterX, root, LayoutAttribute::CenterX},
       {segment, LayoutAttribute::Bottom, root, LayoutAttribute::Bottom},
       {segment,
        LayoutAttribute::Width,
        {},
        LayoutAttribute::None,
        1,
        Screen::main().bounds().width() * 0.6},
       {segment, LayoutAttribute::Height, {}, LayoutAttribute::None, 1, kSegmentHeight}});
  root->setNeedsLayout();

  // Centring on the last stored location is optional: missing or unreadable data ends the set-up
  // here, with the screen already complete.
  const korva::Data stored = korva::UserDefaults::standard().dataForKey("latest_location");
  if (stored.empty()) return;
  const auto location = korva::unarchiveLocation(stored);
  if (!location) return;
  std::weak_ptr<ViewController> weak = weak_from_this();
  // Runs on a later turn of the main queue, so both the screen and its map are checked again.
  korva::DispatchQueue::main()->async([weak, coordinate = location->coordinate] {
    auto self = lock(weak);
    if (!self || !self->mapView()) return;
    self->mapView()->setCenterCoordinate(coordinate);
    self->mapView()->setZoomLevel(kZoomLevel);
  });
}

void LUHistoryTrackViewController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  if (const auto& map = mapView()) {
    map->viewWillAppear();
    // The delegate is set on appearing and cleared on disappearing, which confines the map's
    // requests for views to the time the screen is in use.
    map->setDelegate(std::dynamic_pointer_cast<QRVMapViewDelegate>(shared_from_this()));
  }
  wormSegmentControl()->setSelectedSegmentIndex(0);
}

void LUHistoryTrackViewController::viewWillDisappear(bool animated) {
  ViewController::viewWillDisappear(animated);
  if (const auto& map = mapView()) {
    map->viewWillDisappear();
    map->setDelegate(nullptr);
  }
}

// Filtering happens in the completion handler, off the main queue, and its results move into the
// main-queue block. Screen state is touched inside that block alone, after the weak pointer has
// been locked.
void LUHistoryTrackViewController::queryHistoryTrack() {
  auto model = LUHistoryViewModel::create();
  std::weak_ptr<ViewController> weak = weak_from_this();
  model->completionHandler = [weak](const std::vector<LUHistoryTrackPoint>& points) {
    // Off the main queue: only plain arrays are made here.
    std::vector<LUHistoryTrackPoint> copy = points;
    std::vector<korva::Coordinate> line = lu::singleColourCoordinates(copy);
    korva::DispatchQueue::main()->async([weak, copy = std::move(copy), line = std::move(line)] {
      auto self = lock(weak);
      if (!self) return;
      // The points, their counter and the playback stop change within one turn of the main queue.
      // The step timer runs on the main run loop, so a step cannot see new points together with
      // the old counter.
      self->historyPoints_ = copy;
      ++self->pointsGeneration_;
      // Has to come before the redraw, which takes every annotation off the map, the arrow
      // included.
      self->stopPlayback();
      // A completed query is drawn in one colour whatever the segment says.
      self->showSingleColourTrack(self->historyPoints_, line);
    });
  };
  model->queryHistoryWithParam(param());
}

void LUHistoryTrackViewController::showParamSettings() {
  auto settings = LUHistoryTrackParamSetTableViewController::create();
  std::weak_ptr<ViewController> weak = weak_from_this();
  settings->completionHandler = [weak](const std::shared_ptr<LUHistoryTrackParam>& param) {
    auto self = lock(weak);
    if (!self) return;
    // Replaced before the query starts, because queryHistoryTrack() reads its parameters through
    // param().
    self->param_ = param;
    self->queryHistoryTrack();
  };
  if (NavigationController* navigation = navigationController())
    navigation->pushViewController(settings, true);
}

void LUHistoryTrackViewController::didClickWormSegmentedControl(SegmentedControl& control) {
  // With no points there is nothing to redraw, and the map is left as it is.
  if (historyPoints_.empty()) return;
  if (control.selectedSegmentIndex() == 0)
    drawHistoryTrackWithPoints(historyPoints_);
  else
    drawColoredHistoryTrackWithPoints(historyPoints_);
}

void LUHistoryTrackViewController::drawHistoryTrackWithPoints(
    const std::vector<LUHistoryTrackPoint>& points) {
  std::weak_ptr<ViewController> weak = weak_from_this();
  // The block owns copies of the points and the line, because the caller passes historyPoints_ by
  // reference and a finished query may replace it before the block runs.
  korva::DispatchQueue::main()->async([weak, points, line = lu::singleColourCoordinates(points)] {
    if (auto self = lock(weak)) self->showSingleColourTrack(points, line);
  });
}

void LUHistoryTrackViewController::showSingleColourTrack(
    const std::vector<LUHistoryTrackPoint>& points,
    const std::vector<korva::Coordinate>& coordinates) {
  const auto& map = mapView();
  if (!map) return;
  // Overlays and annotations are cleared even when no line follows, so an empty result does not
  // leave the previous track on the map.
  map->removeOverlays(map->overlays());
  map->removeAnnotations(map->annotations());
  mapViewFitForCoordinates(points);
  // With every point left out there is no line and nothing to mark.
  if (coordinates.empty()) return;
  map->addOverlay(QRVPolyline::polylineWithCoordinates(coordinates.data(), coordinates.size()));
  map->addAnnotation(marker(coordinates.front(), kStartPositionTitle));
  map->addAnnotation(marker(coordinates.back(), kEndPositionTitle));
}

// Speeds, segments and markers are worked out before the main-queue block, which then swaps the
// map's contents in one go. If no point is kept, the function returns early and the present
// drawing stays.
void LUHistoryTrackViewController::drawColoredHistoryTrackWithPoints(
    const std::vector<LUHistoryTrackPoint>& points) {
  const lu::SpeedColouredTrack track = lu::speedColouredTrack(points);
  if (track.kept.empty()) return;
  std::vector<std::shared_ptr<QRVOverlay>> segments;
  segments.reserve(track.colours.size());
  // Four kept points give three segments, with colours[0] running from point 0 to point 1. A
  // single kept point gives no segment, and both markers share its position.
  for (std::size_t j = 1; j < track.kept.size(); ++j) {
    const korva::Coordinate ends[2] = {track.kept[j - 1].coordinate, track.kept[j].coordinate};
    segments.push_back(std::make_shared<LUMultiColorPolyline>(ends, track.colours[j - 1]));
  }
  auto start = marker(track.kept.front().coordinate, kStartPositionTitle);
  auto end = marker(track.kept.back().coordinate, kEndPositionTitle);
  std::weak_ptr<ViewController> weak = weak_from_this();
  korva::DispatchQueue::main()->async(
      [weak, kept = track.kept, segments = std::move(segments), start, end] {
        auto self = lock(weak);
        if (!self || !self->mapView()) return;
        const auto& map = self->mapView();
        map->removeOverlays(map->overlays());
        map->removeAnnotations(map->annotations());
        self->mapViewFitForCoordinates(kept);
        map->addOverlays(segments);
        map->addAnnotation(start);
        map->addAnnotation(end);
      });
}

void LUHistoryTrackViewController::mapViewFitForCoordinates(
    const std::vector<LUHistoryTrackPoint>& points) {
  // The lu:: qualifier is needed: inside the class the member of the same name hides the free
  // function.
  if (const auto& map = mapView()) lu::mapViewFitForCoordinates(*map, coordinatesOf(points));
}

void LUHistoryTrackViewController::playHistoryAnnimation() {
  // The alert covers both cases without points: no query has finished yet, or the last one
  // returned none.
  if (historyPoints_.empty()) {
    lu::presentAlert(shared_from_this(), "没有轨迹可播放", "请先查询轨迹再播放");
    return;
  }
  const auto& map = mapView();
  if (!map) return;
  // One arrow at a time: a new start takes the last one off, running or not.
  if (arrowAnnotation_) map->removeAnnotation(arrowAnnotation_);
  mapViewFitForCoordinates(historyPoints_);
  arrowAnnotation_ = marker(historyPoints_.front().coordinate, kArrowTitle);
  map->addAnnotation(arrowAnnotation_);
  // From here the order matters. The index returns to the start, the old timer is dropped and the
  // points' counter is recorded before moveTheArrow() compares it. The raised generation shuts out
  // any step left over from an earlier run.
  index_ = 0;
  playing_ = true;
  if (stepTimer_) stepTimer_->invalidate();
  playedPointsGeneration_ = pointsGeneration_;
  moveTheArrow(++playGeneration_);
}

void LUHistoryTrackViewController::stopPlayback() {
  // Raising the generation stops a step that invalidate() no longer catches, since moveTheArrow()
  // compares the number its timer captured with the present one.
  ++playGeneration_;
  playing_ = false;
  if (stepTimer_) stepTimer_->invalidate();
}

// Performs one step and schedules the next with the same generation number. The three stop
// conditions are tested before any point is read: a newer run or a stop, replaced points, and the
// last point reached.
void LUHistoryTrackViewController::moveTheArrow(std::uint64_t generation) {
  if (generation != playGeneration_) return;
  // Written as index_ + 1 because size() - 1 would wrap around on an empty list. Three points give
  // two steps; a single point ends the run at once with the arrow resting on it.
  if (playedPointsGeneration_ != pointsGeneration_ || index_ + 1 >= historyPoints_.size()) {
    playing_ = false;
    return;
  }
  const LUHistoryTrackPoint& current = historyPoints_[index_];
  const LUHistoryTrackPoint& next = historyPoints_[index_ + 1];
  // The view exists once the map has asked for it. Until then turning is skipped, and
  // mapViewViewForAnnotation() gives the new view its first heading.
  if (arrowAnnotationView_) {
    const auto& image = arrowAnnotationView_->imageView();
    image->setTransform(AffineTransform::identity());
    image->setTransform(headingTransform(current.direction));
  }
  // The points are in time order, so the step is never negative.
  const double seconds = kPlaybackTimeScale *
                         (static_cast<double>(next.loctime) - static_cast<double>(current.loctime));
  // Ten recorded seconds play in 0.2 s, and points in the same second give a step of zero length.
  // Both times are converted to double before subtracting, since the unsigned values would wrap if
  // the later point had the smaller time.
  const double duration = seconds > 0 ? seconds : 0;
  View::animate(duration, [this] {
    // The index advances inside the block, so the heading set above belongs to the point being
    // left and the coordinate below to the point being reached.
    ++index_;
    const auto annotation =
        arrowAnnotationView_ ? arrowAnnotationView_->annotation() : arrowAnnotation_;
    if (annotation) annotation->setCoordinate(historyPoints_[index_].coordinate);
  });
  // The next step follows the step's time, not the animation's completion:
  // the map moves the arrow's view on its own schedule, so the block may
  // hold no animation at all, and its completion would come at once.
  std::weak_ptr<ViewController> weak = weak_from_this();
  // The callback carries its generation by value, so after a restart or stop the number no longer
  // matches and the chain of steps ends there.
  stepTimer_ = korva::RunLoop::main()->performAfter(
      std::chrono::duration_cast<korva::Duration>(std::chrono::duration<double>(duration)),
      [weak, generation] {
        if (auto self = lock(weak)) self->moveTheArrow(generation);
      });
}

// Lists the delegate calls this screen answers; another override has to be added here as well, or
// the screen reports that it does not handle it.
bool LUHistoryTrackViewController::respondsTo(QRVMapViewDelegateMethod method) const {
  return method == QRVMapViewDelegateMethod::mapViewViewForOverlay ||
         method == QRVMapViewDelegateMethod::mapViewViewForAnnotation;
}

std::shared_ptr<QRVOverlayView> LUHistoryTrackViewController::mapViewViewForOverlay(
    QRVMapView&, const std::shared_ptr<QRVOverlay>& overlay) {
  if (!overlay) return nullptr;
  // Exact classes: a subclass of the plain line is not the single-colour track.
  const QRVOverlay& model = *overlay;
  // typeid is applied to a reference, which yields the class of the object itself; applied to the
  // pointer it would yield the declared type.
  if (typeid(model) == typeid(QRVPolyline)) {
    auto view = QRVPolylineView::create(overlay);
    if (!view) return nullptr;
    view->setStrokeColor(kHistoryTrackColour);
    view->setLineWidth(kHistoryTrackLineWidth);
    return view;
  }
  if (typeid(model) == typeid(LUMultiColorPolyline)) {
    auto view = QRVPolylineView::create(overlay);
    if (!view) return nullptr;
    // The cast needs no run-time check because the typeid comparison has just established the
    // exact class.
    view->setStrokeColor(static_cast<const LUMultiColorPolyline&>(model).color);
    view->setLineWidth(kHistoryTrackLineWidth);
    return view;
  }
  // Other overlay classes get no view from this screen.
  return nullptr;
}

std::shared_ptr<QRVAnnotationView> LUHistoryTrackViewController::mapViewViewForAnnotation(
    QRVMapView& mapView, const std::shared_ptr<QRVAnnotation>& annotation) {
  if (!annotation) return nullptr;
  // An annotation without a title is treated as having an empty one, so the comparisons below need
  // no separate test.
  const std::string title = annotation->title().value_or("");
  // Start and end markers use separate identifiers, so a reused view already carries the right
  // picture and the image is set on new views alone.
  const auto markerView = [&](const char* identifier, const char* image) {
    if (auto reused = mapView.dequeueReusableAnnotationViewWithIdentifier(std::string(identifier)))
      return reused;
    auto view = std::make_shared<QRVAnnotationView>(annotation, std::string(identifier));
    view->setImage(Image::named(image));
    return view;
  };
  if (title == kStartPositionTitle)
    return markerView(historyTrackStartPositionAnnotationViewID, "icon_start");
  if (title == kEndPositionTitle)
    return markerView(historyTrackEndPositionAnnotationViewID, "icon_end");
  if (title == kArrowTitle) {
    if (auto reused = mapView.dequeueReusableAnnotationViewWithIdentifier(
            std::string(historyTrackArrorAnnotationViewID)))
      return reused;
    auto arrow = std::make_shared<LUArrowAnnotationView>(
        annotation, std::string(historyTrackArrorAnnotationViewID));
    // The first step may have run before this view existed and so could not turn it; the first
    // point's direction is applied here instead.
    if (!historyPoints_.empty())
      arrow->imageView()->setTransform(headingTransform(historyPoints_.front().direction));
    // Kept so that moveTheArrow() can turn the picture at later steps and reach the annotation
    // through its view.
    arrowAnnotationView_ = arrow;
    return arrow;
  }
  return nullptr;
}
