/*
 * Shows one kind of circle fence on a map and drives the requests a user can make about them.
 * Requests run through the policy on a global queue with the screen as delegate; the answer
 * handlers decode the bytes, then redraw the map, ask for the list again or raise an alert. The
 * two annotation maps tie each pin to its fence ID and fence object, and are refilled together on
 * the main queue with every redraw, so a selected pin can be traced back to its fence. The screen
 * has to be owned by a shared_ptr before its view loads, since the callbacks and requests take
 * pointers to it from shared_from_this or weak_from_this.
 */
#include "demo/fence/LUFenceViewController.h"

#include <typeinfo>

#include "demo/common/LUInterface.h"
#include "demo/common/LUMapFit.h"
#include "demo/common/LUMapScreen.h"
#include "demo/fence/LUFenceModificationViewController.h"
#include "mapsdk/overlay/QRVCircle.h"
#include "mapsdk/overlay/QRVPointAnnotation.h"
#include "mapsdk/view/QRVPinAnnotationView.h"
#include "platform/base/clock.h"
#include "platform/base/dispatch.h"
#include "platform/base/user_defaults.h"
#include "platform/location/location_archive.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/screen.h"

using namespace korva::ui;

namespace {

constexpr const char* kPinReuseIdentifier = "fenceCenterAnnotationViewID";

// Gives null both when the screen is gone and when the controller is of another class, so callers
// need one test.
std::shared_ptr<LUFenceViewController> lock(const std::weak_ptr<ViewController>& weak) {
  return std::dynamic_pointer_cast<LUFenceViewController>(weak.lock());
}

// The stored entity name, when there is one.
std::optional<std::string> storedEntityName() {
  // A value that is missing or isn't text counts as no name, and the list request then goes out
  // without a monitored object.
  const korva::Value stored = korva::UserDefaults::standard().valueForKey("entity_name");
  if (const std::string* name = stored.ifText()) return *name;
  return std::nullopt;
}

// Joins the alarms one per line. The newline goes in front of every line but the first, so two
// alarms give "A\nB" with no trailing break.
std::string alarmText(const lu::FenceAlarmAnswer& answer) {
  if (answer.none) return lu::kNoAlarmText;
  std::string text;
  for (const auto& a : answer.alarms) {
    if (!text.empty()) text += "\n";
    text += lu::alarmLine(a.monitoredObject, lu::formatTime(a.time), a.action, a.fenceName);
  }
  return text;
}

}  // namespace

// policy_ is a reference; it stays valid because forKind returns an object that lives as long as
// the program.
LUFenceViewController::LUFenceViewController(lu::FenceKind kind)
    : policy_(LUFencePolicy::forKind(kind)) {}

// Lets go of the map view before the members are destroyed. Left to the default order, the
// annotation maps and the buttons, declared after it, would go first.
LUFenceViewController::~LUFenceViewController() { mapView_ = nullptr; }

std::shared_ptr<LUFenceViewController> LUFenceViewController::self() {
  return std::static_pointer_cast<LUFenceViewController>(shared_from_this());
}

const std::shared_ptr<QRVMapView>& LUFenceViewController::mapView() {
  if (!mapViewMade_) {
    // Set before the attempt and whatever its outcome, so a refused map view isn't tried again on
    // each call. The pointer then stays null, which is why callers test it.
    mapViewMade_ = true;
    mapView_ = lu::makeScreenMapView(Rect{{0, 0}, Screen::main().bounds().size});
  }
  return mapView_;
}

const std::shared_ptr<BarButtonItem>& LUFenceViewController::refreshButton() {
  if (!refreshButton_) {
    // The screen owns the button and the button owns this handler; a strong pointer here would
    // close the cycle and keep the screen alive for good. addButton does the same.
    std::weak_ptr<ViewController> weak = weak_from_this();
    refreshButton_ =
        std::make_shared<BarButtonItem>(BarButtonSystemItem::Refresh, [weak](BarButtonItem&) {
          if (auto s = lock(weak)) s->queryFence();
        });
  }
  return refreshButton_;
}

const std::shared_ptr<BarButtonItem>& LUFenceViewController::addButton() {
  if (!addButton_) {
    std::weak_ptr<ViewController> weak = weak_from_this();
    addButton_ = std::make_shared<BarButtonItem>(BarButtonSystemItem::Add, [weak](BarButtonItem&) {
      if (auto s = lock(weak)) s->addFence();
    });
  }
  return addButton_;
}

void LUFenceViewController::loadView() { setView(std::make_shared<View>(Screen::main().bounds())); }

void LUFenceViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  setupUI();
}

void LUFenceViewController::setupUI() {
  view()->setBackgroundColor(Color{1, 1, 1, 1});
  // With no map view the rest of the screen is still set up.
  if (mapView()) view()->addSubview(mapView());
  navigationItem().rightItems = {refreshButton(), addButton()};
  setTitle(policy_.words().screenTitle);
  navigationItem().backBarButtonItem = std::make_shared<BarButtonItem>("返回");
  const korva::Data stored = korva::UserDefaults::standard().dataForKey("latest_location");
  // Without a stored location, or with one that can't be unarchived, the map keeps the region it
  // was made with.
  if (stored.empty()) return;
  const auto location = korva::unarchiveLocation(stored);
  if (!location) return;
  // Holds the map view weakly, so the queued block doesn't prolong its life. If the view was
  // refused, lock() gives null and the block does nothing.
  std::weak_ptr<QRVMapView> map = mapView();
  korva::DispatchQueue::main()->async([map, centre = location->coordinate] {
    if (auto m = map.lock()) {
      m->setCenterCoordinate(centre);
      m->setZoomLevel(lu::kMapScreenZoomLevel);
    }
  });
}

void LUFenceViewController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  if (mapView()) lu::mapScreenWillAppear(*mapView(), self());
  // Runs on every appearance, the return from the editor included, so a fence created or changed
  // there shows up without a manual refresh.
  queryFence();
}

void LUFenceViewController::viewWillDisappear(bool animated) {
  ViewController::viewWillDisappear(animated);
  if (mapView()) lu::mapScreenWillDisappear(*mapView());
}

// The entity name is read on the calling thread, before the hop to the global queue. The block
// holds the screen strongly, so it outlives the request call even if it is popped meanwhile; here
// the screen is both the owner of policy_ and the delegate.
void LUFenceViewController::queryFence() {
  const std::optional<std::string> entity = storedEntityName();
  auto screen = self();
  korva::DispatchQueue::global()->async([screen, entity] { screen->policy_.list(entity, screen); });
}

void LUFenceViewController::addFence() {
  auto editor = makeFenceEditor(policy_.kind(), LUFenceModificationViewController::kCreate);
  // A new fence starts at the centre of what the user is looking at. Without a map view the editor
  // keeps its own default.
  if (mapView()) editor->setMapCenter(mapView()->region().center);
  openEditor(editor);
}

// originalFence may be null: the local kind then sets no centre, and the server kind doesn't read
// it for the centre at all.
void LUFenceViewController::updateFenceWithFenceID(
    std::uint64_t fenceID, const std::shared_ptr<PNXCircleFenceBase>& originalFence) {
  auto editor = makeFenceEditor(policy_.kind(), LUFenceModificationViewController::kUpdate, fenceID,
                                originalFence);
  if (policy_.changeOpensAtListRegion()) {
    if (mapView()) editor->setMapCenter(mapView()->region().center);
  } else if (originalFence) {
    editor->setMapCenter(originalFence->center);
  }
  openEditor(editor);
}

void LUFenceViewController::openEditor(const std::shared_ptr<ViewController>& editor) {
  if (!policy_.pushesEditorLater()) {
    if (NavigationController* navigation = navigationController())
      navigation->pushViewController(editor, true);
    return;
  }
  // The screen is held weakly and the editor strongly until the block runs. By then the screen may
  // be gone or off its navigation stack; the navigation controller is therefore looked up inside
  // the block, and with none the editor is dropped.
  std::weak_ptr<ViewController> weak = weak_from_this();
  korva::DispatchQueue::main()->async([weak, editor] {
    auto screen = weak.lock();
    if (NavigationController* navigation = screen ? screen->navigationController() : nullptr)
      navigation->pushViewController(editor, true);
  });
}

// The pin isn't touched here. It goes when takeDelete sees a successful answer and asks for the
// list again.
void LUFenceViewController::deleteFenceWithMonitoredObject(
    const std::optional<std::string>& monitoredObject, std::uint64_t fenceID) {
  auto screen = self();
  korva::DispatchQueue::global()->async([screen, monitoredObject, fenceID] {
    screen->policy_.remove(monitoredObject, fenceID, screen);
  });
}

void LUFenceViewController::queryStatusWithMonitoredObject(
    const std::optional<std::string>& monitoredObject, std::uint64_t fenceID) {
  auto screen = self();
  korva::DispatchQueue::global()->async([screen, monitoredObject, fenceID] {
    screen->policy_.status(monitoredObject, fenceID, screen);
  });
}

void LUFenceViewController::queryHistoryAlarmWithMonitoredObject(
    const std::optional<std::string>& monitoredObject, std::uint64_t fenceID) {
  auto screen = self();
  korva::DispatchQueue::global()->async([screen, monitoredObject, fenceID] {
    const std::uint64_t end = korva::Clock::unixSeconds();
    // The times are unsigned, so subtracting a day from a smaller clock value would wrap to a huge
    // start. At 1700000000 the start is 1699913600; at 50000 it is 0.
    const std::uint64_t start = end >= kAlarmHistorySeconds ? end - kAlarmHistorySeconds : 0;
    screen->policy_.alarms(monitoredObject, fenceID, start, end, screen);
  });
}

void LUFenceViewController::alert(std::string title, std::string message) {
  lu::presentAlert(shared_from_this(), std::move(title), std::move(message));
}

// Runs on the thread that delivers the answer, so it decodes here and leaves the map to a block on
// the main queue. Bytes that aren't JSON are dropped and the pins on the map stay; a failed answer
// also leaves them and raises an alert.
void LUFenceViewController::takeList(const korva::Data& response) {
  // A view into the response, not a copy: it is valid while the caller's data lives, which covers
  // the decoding.
  const std::string_view bytes(reinterpret_cast<const char*>(response.data()), response.size());
  lu::FenceListAnswer answer = lu::decodeFenceList(policy_.kind(), bytes);
  switch (answer.reading) {
    case lu::FenceReading::NotJson: return;
    case lu::FenceReading::Failed:
      // The server refuses a list without a monitored object with status 2:
      // the entity name is what is missing.
      alert(lu::kListFailedTitle, policy_.kind() == lu::FenceKind::Server && answer.status == 2
                                      ? lu::kEntityNameGuidance
                                      : answer.message);
      return;
    case lu::FenceReading::Done: break;
  }
  std::weak_ptr<ViewController> weak = weak_from_this();
  // The fences are moved into the block, since answer ends with this function. The answer.empty
  // flag read below is a separate member and isn't affected by the move.
  korva::DispatchQueue::main()->async([weak, fences = std::move(answer.fences)] {
    if (auto screen = lock(weak)) screen->showFences(fences);
  });
  // Queued after the map's update: the alert comes up over a cleared map.
  if (answer.empty) alert(policy_.words().emptyListTitle, lu::kEmptyListMessage);
}

// Replaces everything shown, so an empty list clears the map. Both annotation maps get an entry
// for every pin; mapViewDidSelectAnnotationView relies on finding a pin in both.
void LUFenceViewController::showFences(const std::vector<lu::FenceRecord>& fences) {
  annotationMapToFenceID_.clear();
  annotationMapToFenceObject_.clear();
  std::vector<std::shared_ptr<QRVAnnotation>> annotations;
  std::vector<std::shared_ptr<QRVOverlay>> circles;
  std::vector<korva::Coordinate> centres;
  for (const lu::FenceRecord& f : fences) {
    const korva::Coordinate centre{f.latitude, f.longitude};
    centres.push_back(centre);
    auto pin = std::make_shared<QRVPointAnnotation>();
    pin->setCoordinate(centre);
    pin->setTitle("名称: " + f.name);
    // A fence with denoise 30 ends its subtitle with "去噪精度: 30米".
    pin->setSubtitle("半径: " + std::to_string(lu::wholeMetres(f.radius)) +
                     "米; 去噪精度: " + std::to_string(f.denoise) + "米");
    annotations.push_back(pin);
    circles.push_back(QRVCircle::circleWithCenterCoordinate(centre, f.radius));
    // Keyed by the pin's address, which doesn't own the pin. The entries are cleared at the start
    // of the next redraw, before new pins are made, so an old address can't stand for a new fence.
    annotationMapToFenceID_[pin.get()] = f.id;
    annotationMapToFenceObject_[pin.get()] =
        policy_.makeFence(centre, f.radius, f.denoise, f.name, f.monitoredObject);
  }
  QRVMapView* map = mapView().get();
  if (!map) return;
  // The old overlays and pins go before the new ones are added; the other way round these calls
  // would remove the new ones too.
  map->removeOverlays(map->overlays());
  map->removeAnnotations(map->annotations());
  map->addAnnotations(annotations);
  map->addOverlays(circles);
  // With no centre to fit, the region stays.
  lu::mapViewFitForCoordinates(*map, centres);
}

void LUFenceViewController::takeDelete(const korva::Data& response) {
  const std::string_view bytes(reinterpret_cast<const char*>(response.data()), response.size());
  const auto answer = lu::decodeFenceResult(policy_.kind(), lu::FenceOperation::Delete, bytes);
  if (answer.reading == lu::FenceReading::Done) {
    // Asks for the list again instead of removing the one pin, so the map shows what the SDK or
    // the service now holds. Bytes that aren't JSON cause neither a reload nor an alert.
    queryFence();
  } else if (answer.reading == lu::FenceReading::Failed) {
    alert(lu::kDeleteFailedTitle, answer.message);
  }
}

void LUFenceViewController::takeStatus(const korva::Data& response) {
  const std::string_view bytes(reinterpret_cast<const char*>(response.data()), response.size());
  const auto answer = lu::decodeFenceStatus(policy_.kind(), bytes);
  if (answer.reading == lu::FenceReading::Done)
    alert(lu::kStatusTitle, answer.text);
  else if (answer.reading == lu::FenceReading::Failed)
    alert(lu::kStatusFailedTitle, answer.message);
}

// An answer without alarms is still a success: alarmText supplies its wording, and the failure
// title is kept for answers read as Failed.
void LUFenceViewController::takeAlarms(const korva::Data& response) {
  const std::string_view bytes(reinterpret_cast<const char*>(response.data()), response.size());
  const auto answer = lu::decodeFenceAlarms(policy_.kind(), bytes);
  if (answer.reading == lu::FenceReading::Done)
    alert(lu::kAlarmTitle, alarmText(answer));
  else if (answer.reading == lu::FenceReading::Failed)
    alert(lu::kAlarmFailedTitle, answer.message);
}

// Names the map callbacks this class implements. An override added for another callback belongs in
// this list as well, or the class would report that it doesn't handle it.
bool LUFenceViewController::respondsTo(QRVMapViewDelegateMethod method) const {
  return method == QRVMapViewDelegateMethod::mapViewViewForAnnotation ||
         method == QRVMapViewDelegateMethod::mapViewViewForOverlay ||
         method == QRVMapViewDelegateMethod::mapViewDidSelectAnnotationView;
}

std::shared_ptr<QRVAnnotationView> LUFenceViewController::mapViewViewForAnnotation(
    QRVMapView& map, const std::shared_ptr<QRVAnnotation>& annotation) {
  if (!annotation) return nullptr;
  const QRVAnnotation& model = *annotation;
  // Compares the exact class, so a subclass of QRVPointAnnotation gets null here too, where a
  // dynamic cast would let it through.
  if (typeid(model) != typeid(QRVPointAnnotation)) return nullptr;
  auto view = std::dynamic_pointer_cast<QRVPinAnnotationView>(
      map.dequeueReusableAnnotationViewWithIdentifier(kPinReuseIdentifier));
  if (view)
    view->setAnnotation(annotation);
  else
    view = std::make_shared<QRVPinAnnotationView>(annotation, kPinReuseIdentifier);
  view->setPinColor(QRVPinAnnotationColorPurple);
  view->setAnimatesDrop(true);
  return view;
}

std::shared_ptr<QRVOverlayView> LUFenceViewController::mapViewViewForOverlay(
    QRVMapView&, const std::shared_ptr<QRVOverlay>& overlay) {
  return lu::circleView(overlay, lu::kFenceCircleFill, lu::kHiddenCircleOutline);
}

void LUFenceViewController::mapViewDidSelectAnnotationView(
    QRVMapView&, const std::shared_ptr<QRVAnnotationView>& view) {
  if (!view) return;
  const QRVAnnotation* key = view->annotation().get();
  const auto id = annotationMapToFenceID_.find(key);
  const auto fence = annotationMapToFenceObject_.find(key);
  // A pin replaced by a reload since it was drawn is no longer in the maps; its selection is
  // ignored.
  if (id == annotationMapToFenceID_.end() || fence == annotationMapToFenceObject_.end()) return;
  // The ID, the fence and its monitored object are copied out of the maps because the sheet stays
  // up while a reload may clear them. The actions use the fence's own monitored object, not the
  // stored entity name, which may have changed since the list was fetched.
  const std::uint64_t fenceID = id->second;
  const std::shared_ptr<PNXCircleFenceBase> object = fence->second;
  const std::optional<std::string> monitored = object->monitoredObject;
  std::weak_ptr<ViewController> weak = weak_from_this();
  std::vector<lu::SheetAction> actions{
      {"更改",
       [weak, fenceID, object] {
         if (auto s = lock(weak)) s->updateFenceWithFenceID(fenceID, object);
       }},
      {"实时状态",
       [weak, fenceID, monitored] {
         if (auto s = lock(weak)) s->queryStatusWithMonitoredObject(monitored, fenceID);
       }},
      {"历史报警",
       [weak, fenceID, monitored] {
         if (auto s = lock(weak)) s->queryHistoryAlarmWithMonitoredObject(monitored, fenceID);
       }},
      {"删除",
       [weak, fenceID, monitored] {
         if (auto s = lock(weak)) s->deleteFenceWithMonitoredObject(monitored, fenceID);
       },
       AlertActionStyle::Destructive},
  };
  lu::presentActionSheet(shared_from_this(), "选择对围栏ID: " + std::to_string(fenceID) + " 的操作",
                         std::nullopt, std::move(actions));
}
