/*
 * Runs the fence form: it lays out the fields and the map, turns a map tap into a centre with a
 * marker and preview circle, and sends the result as a create or update request. The construction
 * mode fixes which of the two paths the done button takes. What differs between the kinds of fence
 * goes through the shared policy_, while the field texts and circleCenter_ are the state that both
 * paths read when done is tapped. Answers for either kind and operation meet in takeResult, which
 * leaves the form open on a failure and queues the pop on success. Views are built on first use,
 * through accessors that the layout code relies on.
 */
#include "demo/fence/LUFenceModificationViewController.h"

#include <typeinfo>

#include "demo/common/LUInterface.h"
#include "demo/common/LUMapScreen.h"
#include "mapsdk/overlay/QRVCircle.h"
#include "mapsdk/overlay/QRVPointAnnotation.h"
#include "platform/base/dispatch.h"
#include "platform/base/log.h"
#include "platform/base/user_defaults.h"
#include "platform/location/location_archive.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/screen.h"

using namespace korva::ui;

namespace {

constexpr const char* kMarkerReuseIdentifier = "fenceCenterAnnotationViewID";
// Used by both the preview circle and createNow. The radius field's placeholder and the "50"
// written back into that field spell the same number out as text, so all of them have to change
// together.
constexpr double kDefaultRadius = 50;

// Yields null both when the controller is gone and when it is not a fence editor, so callers need
// a single check.
std::shared_ptr<LUFenceModificationViewController> lock(const std::weak_ptr<ViewController>& w) {
  return std::dynamic_pointer_cast<LUFenceModificationViewController>(w.lock());
}

// The frame is sized to the text within a bound far larger than these captions need.
// setupConstraints relies on that size: it moves the labels but never measures them again.
std::shared_ptr<Label> makeLabel(const char* text) {
  auto label = std::make_shared<Label>();
  label->setText(text);
  label->setTextAlignment(korva::TextAlignment::kCenter);
  label->setFrame(Rect{{0, 0}, label->sizeThatFits({10000, 10000})});
  return label;
}

}  // namespace

// policy_ is a reference member, so the object that forKind returns has to outlive the editor.
LUFenceModificationViewController::LUFenceModificationViewController(
    lu::FenceKind kind, std::uint64_t modificationType, std::uint64_t fenceID,
    std::shared_ptr<PNXCircleFenceBase> fenceObject)
    : policy_(LUFencePolicy::forKind(kind)),
      modificatioinType_(modificationType),
      fenceID_(fenceID),
      originalFence_(std::move(fenceObject)) {}

// The body runs before the members are destroyed, so the editor lets go of its map ahead of the
// labels, fields and button.
LUFenceModificationViewController::~LUFenceModificationViewController() { mapView_ = nullptr; }

// A kind other than Local gets the server editor.
std::shared_ptr<LUFenceModificationViewController> makeFenceEditor(
    lu::FenceKind kind, std::uint64_t modificationType, std::uint64_t fenceID,
    std::shared_ptr<PNXCircleFenceBase> fence) {
  if (kind == lu::FenceKind::Local)
    return korva::ui::makeViewController<LULocalFenceModificationViewController>(
        modificationType, fenceID, std::move(fence));
  return korva::ui::makeViewController<LUServerFenceModificationViewController>(
      modificationType, fenceID, std::move(fence));
}

// Needs a shared_ptr that already owns the editor, so it cannot be called from the constructor.
// This is one reason the text fields, which take the editor as their delegate, are made on first
// use instead.
std::shared_ptr<LUFenceModificationViewController> LUFenceModificationViewController::self() {
  return std::static_pointer_cast<LUFenceModificationViewController>(shared_from_this());
}

const std::shared_ptr<Label>& LUFenceModificationViewController::nameLabel() {
  if (!nameLabel_) nameLabel_ = makeLabel("围栏名称");
  return nameLabel_;
}
const std::shared_ptr<Label>& LUFenceModificationViewController::denoiseLabel() {
  if (!denoiseLabel_) denoiseLabel_ = makeLabel("去噪精度");
  return denoiseLabel_;
}
const std::shared_ptr<Label>& LUFenceModificationViewController::radiusLabel() {
  if (!radiusLabel_) radiusLabel_ = makeLabel("圆形半径");
  return radiusLabel_;
}
const std::shared_ptr<Label>& LUFenceModificationViewController::centerLabel() {
  if (!centerLabel_) centerLabel_ = makeLabel("在地图空白处戳点，以确定圆形圆心位置");
  return centerLabel_;
}

namespace {

std::shared_ptr<TextField> makeField(const char* placeholder, KeyboardType keyboard,
                                     const std::shared_ptr<TextFieldDelegate>& delegate) {
  auto field = std::make_shared<TextField>();
  field->setBorderStyle(TextBorderStyle::RoundedRect);
  field->setPlaceholder(placeholder);
  field->setReturnKeyType(ReturnKeyType::Done);
  field->setKeyboardType(keyboard);
  field->setDelegate(delegate);
  return field;
}

}  // namespace

const std::shared_ptr<TextField>& LUFenceModificationViewController::nameTextField() {
  if (!nameTextField_)
    nameTextField_ = makeField("字母数字汉字下划线的组合", KeyboardType::Default, self());
  return nameTextField_;
}
const std::shared_ptr<TextField>& LUFenceModificationViewController::denoiseTextField() {
  if (!denoiseTextField_) denoiseTextField_ = makeField("默认0米", KeyboardType::NumberPad, self());
  return denoiseTextField_;
}
const std::shared_ptr<TextField>& LUFenceModificationViewController::radiusTextField() {
  if (!radiusTextField_) radiusTextField_ = makeField("默认50米", KeyboardType::NumberPad, self());
  return radiusTextField_;
}

// A separate flag records the attempt, because a null mapView_ may also mean that creation failed.
// The failure is remembered and not retried on each call, and callers must check for null.
const std::shared_ptr<QRVMapView>& LUFenceModificationViewController::mapView() {
  if (!mapViewMade_) {
    mapViewMade_ = true;
    mapView_ = QRVMapView::create();
    if (mapView_) mapView_->setZoomLevel(lu::kMapScreenZoomLevel);
  }
  return mapView_;
}

const std::shared_ptr<BarButtonItem>& LUFenceModificationViewController::doneButton() {
  if (!doneButton_) {
    // The editor owns the button and the button owns this handler, so capturing a shared_ptr here
    // would form a cycle and keep the editor alive.
    std::weak_ptr<ViewController> weak = weak_from_this();
    const bool create = modificatioinType_ == kCreate;
    doneButton_ = std::make_shared<BarButtonItem>("完成", [weak, create](BarButtonItem&) {
      auto s = lock(weak);
      if (!s) return;
      if (create)
        s->createCircleFence();
      else
        s->updateCircleFence();
    });
  }
  return doneButton_;
}

// The root view takes the same screen bounds that setupConstraints computes its frames from, so
// the two agree.
void LUFenceModificationViewController::loadView() {
  setView(std::make_shared<View>(Screen::main().bounds()));
}

void LUFenceModificationViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  setupUI();
}

// The subviews are added and placed first, then the map's starting position is chosen. A map that
// could not be made is skipped and the form still works without it.
void LUFenceModificationViewController::setupUI() {
  view()->setBackgroundColor(Color{1, 1, 1, 1});
  setTitle(modificatioinType_ == kCreate ? "新建圆形围栏" : "修改圆形围栏");
  for (const std::shared_ptr<View>& v : std::initializer_list<std::shared_ptr<View>>{
           nameLabel(), denoiseLabel(), radiusLabel(), centerLabel(), nameTextField(),
           denoiseTextField(), radiusTextField()})
    view()->addSubview(v);
  if (mapView()) view()->addSubview(mapView());
  setupConstraints();
  navigationItem().rightItems = {doneButton()};

  // The opener's centre wins. Otherwise the last stored location is tried, and if that is absent
  // or cannot be unarchived the map is left where it is.
  std::optional<korva::Coordinate> centre;
  if (!lu::isUnsetCoordinate(mapCenter_.latitude, mapCenter_.longitude)) {
    centre = mapCenter_;
  } else {
    const korva::Data stored = korva::UserDefaults::standard().dataForKey("latest_location");
    if (auto location = stored.empty() ? std::nullopt : korva::unarchiveLocation(stored))
      centre = location->coordinate;
  }
  if (!centre) return;
  // With no map this weak pointer is empty and the queued block does nothing. The same holds if
  // the map is released before the block runs.
  std::weak_ptr<QRVMapView> map = mapView();
  korva::DispatchQueue::main()->async([map, c = *centre] {
    if (auto m = map.lock()) {
      m->setCenterCoordinate(c, false);
      m->setZoomLevel(lu::kMapScreenZoomLevel);
    }
  });
}

void LUFenceModificationViewController::setupConstraints() {
  // The rows hang off each other four deep, deeper than the platform's
  // two-pass constraints follow, so their frames are worked out here, top
  // down, from the same rules.
  const Size screen = Screen::main().bounds().size;
  const double gap = 20;
  const double fieldHeight = 30;
  // Moves a view and keeps its size, which for the labels was fixed by makeLabel.
  const auto place = [](const std::shared_ptr<View>& v, double x, double y) {
    const Size size = v->frame().size;
    v->setFrame(Rect{x, y, size.width, size.height});
  };
  // The order matters from here on: each row reads the frame of the row above, which must already
  // be in place.
  const auto& name = nameLabel();
  place(name, screen.width * 0.05, kNavigationBarHeight + policy_.firstRowGap());
  // Right edges aligned with the row above.
  const auto& denoise = denoiseLabel();
  // Subtracting the width lines up the right edges. If the name label ends at x = 90 and this
  // label is 70 wide, it starts at 20 and also ends at 90.
  place(denoise, name->frame().maxX() - denoise->frame().width(), name->frame().maxY() + gap);
  const auto& radius = radiusLabel();
  place(radius, denoise->frame().maxX() - radius->frame().width(), denoise->frame().maxY() + gap);
  // Left edge aligned with the radius label.
  const auto& centre = centerLabel();
  place(centre, radius->frame().minX(), radius->frame().maxY() + gap);
  // The three labels share a right edge, so the fields form one column. Each field is centred on
  // its label: with a label midline at y = 100, the 30-high field runs from 85 to 115.
  const std::pair<std::shared_ptr<TextField>, std::shared_ptr<Label>> rows[] = {
      {nameTextField(), name}, {denoiseTextField(), denoise}, {radiusTextField(), radius}};
  for (const auto& [field, label] : rows)
    field->setFrame(Rect{label->frame().maxX() + gap, label->frame().midY() - fieldHeight / 2,
                         screen.width * 0.6, fieldHeight});
  if (mapView()) {
    // The map fills what is left under the hint. On a screen 568 high with top at 600 the height
    // becomes 0 instead of -32.
    const double top = centre->frame().maxY() + gap;
    mapView()->setFrame(Rect{0, top, screen.width, std::max(0.0, screen.height - top)});
  }
}

void LUFenceModificationViewController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  if (mapView()) lu::mapScreenWillAppear(*mapView(), self());
}

void LUFenceModificationViewController::viewWillDisappear(bool animated) {
  ViewController::viewWillDisappear(animated);
  if (mapView()) lu::mapScreenWillDisappear(*mapView());
}

bool LUFenceModificationViewController::shouldReturn(TextField& field) {
  return field.resignFirstResponder();
}

void LUFenceModificationViewController::touchesBegan(const TouchList& touches, const Event& event) {
  // Reads the members and not the accessors, so a touch never creates a field just to dismiss its
  // keyboard.
  for (const auto* field : {&nameTextField_, &denoiseTextField_, &radiusTextField_})
    if (*field) (*field)->resignFirstResponder();
  ViewController::touchesBegan(touches, event);
}

// Names exactly the map callbacks overridden in this class. Keep the two in step when a callback
// is added or removed.
bool LUFenceModificationViewController::respondsTo(QRVMapViewDelegateMethod method) const {
  return method == QRVMapViewDelegateMethod::mapViewOnClickedMapPoi ||
         method == QRVMapViewDelegateMethod::mapViewOnClickedMapBlank ||
         method == QRVMapViewDelegateMethod::mapViewViewForAnnotation ||
         method == QRVMapViewDelegateMethod::mapViewViewForOverlay;
}

void LUFenceModificationViewController::mapViewOnClickedMapPoi(
    QRVMapView&, const std::shared_ptr<QRVMapPoi>& poi) {
  if (poi) pickCenter(poi->pt);
}

void LUFenceModificationViewController::mapViewOnClickedMapBlank(QRVMapView&,
                                                                 korva::Coordinate coordinate) {
  pickCenter(coordinate);
}

// Both kinds of map tap end here. circleCenter_ is stored at once, so a done tap sees the new
// centre even if the queued drawing has not run yet.
void LUFenceModificationViewController::pickCenter(korva::Coordinate point) {
  circleCenter_ = point;
  auto marker = std::make_shared<QRVPointAnnotation>();
  marker->setCoordinate(point);
  marker->setTitle("圆心");
  double radius = lu::doubleValueOfText(radiusTextField()->text());
  // The preview uses the radius as typed at the moment of the tap: "200" draws 200, an empty field
  // draws 50. Editing the field later does not redraw the circle until the next tap.
  if (lu::isZero(radius)) radius = kDefaultRadius;
  auto circle = QRVCircle::circleWithCenterCoordinate(point, radius);
  std::weak_ptr<QRVMapView> map = mapView();
  korva::DispatchQueue::main()->async([map, marker, circle, point] {
    auto m = map.lock();
    if (!m) return;
    // The old marker and circle go first. Clearing after the adds would remove the new ones too.
    m->removeAnnotations(m->annotations());
    m->removeOverlays(m->overlays());
    m->addAnnotation(marker);
    m->addOverlay(circle);
    m->setCenterCoordinate(point, true);
  });
}

std::shared_ptr<QRVAnnotationView> LUFenceModificationViewController::mapViewViewForAnnotation(
    QRVMapView& map, const std::shared_ptr<QRVAnnotation>& annotation) {
  if (!annotation) return nullptr;
  const QRVAnnotation& model = *annotation;
  // An exact type match, so a class derived from QRVPointAnnotation gets no marker view from here
  // either.
  if (typeid(model) != typeid(QRVPointAnnotation)) return nullptr;
  auto view = lu::imageAnnotationView(map, annotation, kMarkerReuseIdentifier, "icon_fence_center");
  view->setSelected(true, true);
  return view;
}

std::shared_ptr<QRVOverlayView> LUFenceModificationViewController::mapViewViewForOverlay(
    QRVMapView&, const std::shared_ptr<QRVOverlay>& overlay) {
  return lu::circleView(overlay, lu::kFenceCircleFill, lu::kHiddenCircleOutline);
}

// Holds the editor weakly, so if it is gone before the block runs, no fence is created.
void LUFenceModificationViewController::createCircleFence() {
  std::weak_ptr<ViewController> weak = weak_from_this();
  korva::DispatchQueue::main()->async([weak] {
    if (auto s = lock(weak)) s->createNow();
  });
}

// The checks run in sequence and the first that fails ends the attempt with one alert, with
// nothing sent. The fields are read when this runs, not when the button was tapped.
void LUFenceModificationViewController::createNow() {
  const lu::FenceWords& words = policy_.words();
  const std::string name = nameTextField()->text();
  double radius = lu::doubleValueOfText(radiusTextField()->text());
  if (name.empty()) {
    korva::log::info("demo", words.nameMissingLog);
    lu::presentAlert(shared_from_this(), words.nameMissingTitle, words.nameMissingMessage);
    return;
  }
  if (lu::isZero(radius)) {
    if (words.radiusDefaultLog) korva::log::info("demo", words.radiusDefaultLog);
    radius = kDefaultRadius;
    // Shows the user the radius that will be sent. It happens before the centre check, so after a
    // missing-centre alert the field already holds 50 and the next preview reads it from there.
    radiusTextField()->setText("50");
  }
  if (lu::isUnsetCoordinate(circleCenter_.latitude, circleCenter_.longitude)) {
    korva::log::info("demo", words.centreMissingLog);
    lu::presentAlert(shared_from_this(), "圆心必须设置", "请点击地图空白处以设置圆形围栏的圆心");
    return;
  }
  const std::uint64_t denoise = lu::denoiseOfText(denoiseTextField()->text());
  // Kept in a named local so the value stays alive while `entity` points at its text. The pointer
  // is null when the stored value is not text.
  const korva::Value stored = korva::UserDefaults::standard().valueForKey("entity_name");
  const std::string* entity = stored.ifText();
  if (!entity) {
    korva::log::info("demo", "没有设置登录的Entity终端名称");
    lu::presentAlert(shared_from_this(), "缺少监控对象",
                     "请进入轨迹追踪设置页面，设置当前登陆的Entity终端名称，DEMO创建的围栏，"
                     "以该名称作为监控对象");
    return;
  }
  auto fence = policy_.makeFence(circleCenter_, radius, denoise, name, *entity);
  policy_.create(fence, self());
}

// Overlays the form on a copy of the original. With an original radius of 200, an empty field
// leaves 200 and "80" replaces it. Without an original, it starts from a blank fence made by the
// policy.
void LUFenceModificationViewController::updateCircleFence() {
  // The original is never changed: the request carries a copy.
  std::shared_ptr<PNXCircleFenceBase> fence =
      originalFence_ ? policy_.copyFence(*originalFence_) : policy_.makeFence({}, 0, 0, {}, {});
  const std::string name = nameTextField()->text();
  if (!name.empty()) fence->fenceName = name;
  const double radius = lu::doubleValueOfText(radiusTextField()->text());
  if (!lu::isZero(radius)) fence->radius = radius;
  // Written whatever the original held, so an updated fence goes out with the same coordinate type
  // constant each time.
  fence->coordType = kFenceCoordType;
  fence->denoiseAccuracy = lu::denoiseOfText(denoiseTextField()->text());
  if (!lu::isUnsetCoordinate(circleCenter_.latitude, circleCenter_.longitude))
    fence->center = circleCenter_;
  // The texts, centre and id are all read before queueing, because the block may run off the main
  // thread and must not touch the views. Unlike creation, it holds the editor strongly, so the
  // update is still sent if the screen closes first.
  auto editor = self();
  const std::uint64_t id = fenceID_;
  auto send = [editor, id, fence] { editor->policy_.update(id, fence, editor); };
  if (policy_.updatesFromGlobalQueue())
    korva::DispatchQueue::global()->async(send);
  else
    korva::DispatchQueue::main()->async(send);
}

void LUFenceModificationViewController::takeCreated(const korva::Data& response) {
  takeResult(lu::FenceOperation::Create, response);
}

void LUFenceModificationViewController::takeUpdated(const korva::Data& response) {
  takeResult(lu::FenceOperation::Update, response);
}

// The operation selects the alert title and is passed to the decoder together with the kind. The
// byte view borrows from `response`, so it must not be kept beyond this call.
void LUFenceModificationViewController::takeResult(lu::FenceOperation operation,
                                                   const korva::Data& response) {
  const std::string_view bytes(reinterpret_cast<const char*>(response.data()), response.size());
  const auto answer = lu::decodeFenceResult(policy_.kind(), operation, bytes);
  // No alert is shown for an answer that is not JSON; the editor stays open with its contents.
  if (answer.reading == lu::FenceReading::NotJson) return;
  if (answer.reading == lu::FenceReading::Failed) {
    const lu::FenceWords& words = policy_.words();
    lu::presentAlert(
        shared_from_this(),
        operation == lu::FenceOperation::Create ? words.createFailedTitle : words.updateFailedTitle,
        answer.message);
    return;
  }
  // The stack is examined inside the block, because it can change between the answer and the pop.
  // If the user has already gone back, or another screen is on top, popping would remove the wrong
  // screen, so nothing happens.
  std::weak_ptr<ViewController> weak = weak_from_this();
  korva::DispatchQueue::main()->async([weak] {
    auto editor = weak.lock();
    NavigationController* navigation = editor ? editor->navigationController() : nullptr;
    if (navigation && navigation->topViewController() == editor)
      navigation->popViewController(true);
  });
}
