// The public map view's user location: the marker and its accuracy circle,
// placed at the user's point on every drawn frame and on every update, the
// four tracking modes with their marker images, the heading turning the
// marker or the map, and the compass view (the map tilted, heading up) with
// its animations.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "engine/base/tick_source.h"
#include "mapsdk/view/BundleUtil.h"
#include "mapsdk/view/LocationView.h"
#include "mapsdk/view/QRVMapView.h"
#include "mapsdk/view/SingleCircleView.h"
#include "platform/ui/layer.h"

using korva::ui::AffineTransform;
using korva::ui::Point;
using korva::ui::Rect;
using korva::ui::Size;
using korva::ui::Transform3D;

namespace {

// The marker's angles are single precision, π too.
constexpr float kPi = 3.14159265f;
// The widest accuracy circle, in points.
constexpr double kMaxCircleDiameter = 300;
// Heading changes (degrees) below these leave the marker (modes 1 and 2) or
// the map (the compass view) as they are.
constexpr float kMarkerTurnStep = 6;
// Finer than the marker's step: a change of 3 degrees turns the map in the compass view but leaves
// the marker in modes 1 and 2 alone.
constexpr float kMapTurnStep = 1;
// Faster than this (metres per second), the compass view turns to the course.
constexpr double kCourseSpeed = 10;
// The compass view takes headings only this long after it was entered, once
// its own animation into the tilt is over (engine ticks, milliseconds).
constexpr std::uint32_t kCompassSettleMs = 1000;
constexpr double kTurnSeconds = 0.3;
// Kept short because a follow move is skipped while another map animation runs; a long one would
// hold back later updates.
constexpr int kFollowMs = 100;
constexpr int kEnterCompassMs = 1200;
constexpr int kFlattenMs = 300;
// The same length as kEnterCompassMs, 1.2 s, so that the tilt of the marker ends together with the
// tilt of the map. Change the two together.
constexpr double kCompassSeconds = 1.2;
// The engine's tilt is negative where the layer's is positive: −45 here goes with the rotation by
// +45 degrees in compassTilt.
constexpr float kCompassOverlook = -45;
constexpr const char* kDirectionWheelImage = "direction_wheel";
// Keys of the compass view's tilt on the heading marker and on the circle.
constexpr const char* kHeadingMarkerTiltKey = "transform";
constexpr const char* kCircleTiltKey = "transform2";

// The modes drawn with _locationView. The fourth mode, FollowWithHeading, is drawn with _cellphone
// instead, and hiding the location flattens the map only in the modes listed here.
bool showsLocationView(QRVUserTrackingMode mode) {
  return mode == QRVUserTrackingModeNone || mode == QRVUserTrackingModeHeading ||
         mode == QRVUserTrackingModeFollow;
}

// The modes that keep the map centred on the user. Follow is in this group and in the one above,
// so neither test is the opposite of the other.
bool followsUser(QRVUserTrackingMode mode) {
  return mode == QRVUserTrackingModeFollow || mode == QRVUserTrackingModeFollowWithHeading;
}

korva::Duration seconds(double s) {
  return std::chrono::duration_cast<korva::Duration>(std::chrono::duration<double>(s));
}

// The compass view's tilt: from flat to 45° about x, held at its end.
std::shared_ptr<korva::ui::KeyframeAnimation> compassTilt() {
  auto tilt = std::make_shared<korva::ui::KeyframeAnimation>("transform");
  tilt->values = {Transform3D::identity(), Transform3D::rotation(M_PI / 4, 1, 0, 0)};
  tilt->setDuration(seconds(kCompassSeconds));
  tilt->setFillMode(korva::ui::FillMode::Forwards);
  // The fill mode keeps the last value only while the animation stays on the layer. If it were
  // removed on completion, the layer would jump back to flat.
  tilt->setRemovedOnCompletion(false);
  return tilt;
}

}  // namespace

// ---- Images -----------------------------------------------------------------------

std::shared_ptr<korva::ui::Image> QRVMapView::locationImage(const std::string& name) const {
  const std::optional<std::string> path = getMyBundlePathAllDpi(name);
  return path ? korva::ui::Image::fromFile(*path) : nullptr;
}

std::vector<std::shared_ptr<korva::ui::Image>> QRVMapView::headingModeImages() const {
  std::vector<std::shared_ptr<korva::ui::Image>> frames;
  for (const std::string* name : {&_UserTrackingModeFollowWithHeadingLocationImg1,
                                  &_UserTrackingModeFollowWithHeadingLocationImg2}) {
    // A picture that cannot be found is left out, so the list can hold two, one or no frames.
    if (auto image = locationImage(*name)) frames.push_back(std::move(image));
  }
  return frames;
}

void QRVMapView::updateLocationImageWithMode(QRVUserTrackingMode mode) {
  // Without a marker there is nothing to do: updateLocationPosition calls this again as soon as it
  // has created one.
  if (!_locationView) return;
  switch (mode) {
    case QRVUserTrackingModeNone:
      _locationView->setImage(locationImage(_UserTrackingModeNoneLocationImg));
      break;
    case QRVUserTrackingModeHeading:
      _locationView->setImage(locationImage(_UserTrackingModeHeadingLocationImg));
      break;
    case QRVUserTrackingModeFollow:
      _locationView->setImage(locationImage(_UserTrackingModeFollowLocationImg));
      break;
    // The compass view shows _cellphone, so the marker is left without a picture until another
    // mode sets one.
    case QRVUserTrackingModeFollowWithHeading: _locationView->setImage(nullptr); break;
    default: break;
  }
}

void QRVMapView::updateLocationImageWithImg(const std::optional<std::string>& name,
                                            QRVUserTrackingMode mode) {
  // A missing name and an empty one mean the same: go back to the mode's default picture.
  const bool given = name && !name->empty();
  switch (mode) {
    case QRVUserTrackingModeNone:
      _UserTrackingModeNoneLocationImg = given ? *name : kQRVNoneLocationImage;
      break;
    case QRVUserTrackingModeHeading:
      _UserTrackingModeHeadingLocationImg = given ? *name : kQRVFixedLocationImage;
      break;
    case QRVUserTrackingModeFollow:
      _UserTrackingModeFollowLocationImg = given ? *name : kQRVFixedLocationImage;
      break;
    case QRVUserTrackingModeFollowWithHeading:
      // A given name fills both frames, so the marker's animation shows one unchanging picture;
      // only the defaults are two separate names.
      _UserTrackingModeFollowWithHeadingLocationImg1 = given ? *name : kQRVHeadingLocationImage1;
      _UserTrackingModeFollowWithHeadingLocationImg2 = given ? *name : kQRVHeadingLocationImage2;
      break;
    default: return;
  }
  // For another mode the stored name is enough, because setUserTrackingMode loads the picture when
  // that mode is entered.
  if (mode != _userTrackingMode) return;
  const bool shown = _showsUserLocation;
  if (mode == QRVUserTrackingModeFollowWithHeading) {
    // The frames are exchanged with the animation stopped and the marker hidden, then both are
    // restored. If the location was hidden already, the two calls that hide and show it do
    // nothing.
    if (_cellphone) _cellphone->stopAnimating();
    setShowsUserLocation(false);
    if (_cellphone) _cellphone->setAnimationImages(headingModeImages());
    setShowsUserLocation(shown);
    if (_cellphone) {
      _cellphone->setNeedsDisplay();
      _cellphone->startAnimating();
    }
    return;
  }
  if (mode == QRVUserTrackingModeNone && !shown) {
    updateLocationImageWithMode(mode);
    return;
  }
  // Hiding flattens the map in these modes: a new image while the location
  // is shown does so too.
  setShowsUserLocation(false);
  updateLocationImageWithMode(mode);
  setShowsUserLocation(shown);
  if (_locationView) _locationView->setNeedsDisplay();
}

// ---- Showing and the modes --------------------------------------------------------

void QRVMapView::showMarkers(QRVUserTrackingMode mode, bool shown) {
  if (showsLocationView(mode)) {
    if (_locationView) _locationView->setHidden(!shown);
    if (_cellphone) _cellphone->setHidden(true);
  } else if (mode == QRVUserTrackingModeFollowWithHeading) {
    if (_cellphone) _cellphone->setHidden(!shown);
    if (_locationView) _locationView->setHidden(true);
  }
}

void QRVMapView::setShowsUserLocation(bool shows) {
  // The work below belongs to a change of state. Callers rely on this when they save the flag,
  // hide, and put the saved value back: for a hidden location both calls are empty.
  if (shows == _showsUserLocation) return;
  showMarkers(_userTrackingMode, shows);
  if (!shows) {
    // Only a marker that is still registered for the user's record is taken off. A different view
    // held for that record stays where it is.
    if (_locationView && _userLocation && _annotationSide &&
        _annotationSide->viewForAnnotation(_userLocation) == _locationView) {
      if (_locationView->isSelected()) {
        _annotationSide->clearPaopao();
        _locationView->setSelected(false);
      }
      // Drops the registration but not the marker: _locationView stays, and the next
      // updateLocationPosition adds it to the parent and registers it again.
      _annotationSide->forgetView(_userLocation);
      _locationView->removeFromSuperview();
    }
    if (_tmpCircleView) {
      _tmpCircleView->removeFromSuperview();
      // The circle is discarded rather than hidden. The next placement builds a new one, with the
      // colours stored at that time.
      _tmpCircleView.reset();
    }
    // In the compass view the map keeps its tilt when the location is hidden; in the other three
    // modes hiding turns it flat and north up.
    if (showsLocationView(_userTrackingMode)) returnTo2D();
  }
  _showsUserLocation = shows;
}

void QRVMapView::setUserTrackingMode(QRVUserTrackingMode mode) {
  if (mode == _userTrackingMode) return;
  const bool shown = _showsUserLocation;
  // Runs while _userTrackingMode still holds the old mode, so it is the old mode's marker, callout
  // and circle that go.
  setShowsUserLocation(false);
  if (showsLocationView(mode)) {
    updateLocationImageWithMode(mode);
    if (_locationView) {
      _locationView->setEnabled3D(mode != QRVUserTrackingModeFollow);
      if (!shown) _locationView->setHidden(true);
    }
    // The heading marker is stopped and its wheel reset before the map is flattened, so that
    // nothing of the compass view remains on screen.
    stopCompassAnimation();
    returnTo2D();
    if (_locationView) _locationView->setNeedsDisplay();
  } else if (mode == QRVUserTrackingModeFollowWithHeading) {
    updateLocationImageWithMode(mode);
    if (_cellphone) {
      _cellphone->setAnimationImages(headingModeImages());
      if (shown) _cellphone->setHidden(false);
    }
    if (_locationView) {
      _locationView->setEnabled3D(false);
      _locationView->setHidden(true);
    }
    // Starts the waiting time during which onUpdateLocationHeading leaves the map alone, so that
    // headings do not interrupt the animation into the tilt.
    tStartFrom3DToCompass = _korva_vi::VSysTick();
  }
  // Stored before the shown state comes back, so that the new mode's marker
  // is the one that shows.
  _userTrackingMode = mode;
  setShowsUserLocation(shown);
  if (mode == QRVUserTrackingModeFollowWithHeading) {
    // Has to follow the restored flag, since playCompassAnimation takes the marker's visibility
    // from _showsUserLocation.
    playCompassAnimation();
    enterToCompass();
  }
  onUpdateMap();
  onUpdateLocationHeading();
}

// ---- Data and display parameters --------------------------------------------------

void QRVMapView::updateLocationData(const QRVUserLocation* userLocation) {
  // The record is created even for a null argument, so a call with null prepares it without
  // changing any data already in it.
  if (!_userLocation) _userLocation = std::make_shared<QRVUserLocationInternal>();
  if (userLocation == nullptr) return;
  // The same record is refilled instead of replaced, because the annotation side finds the marker
  // by this object.
  _userLocation->location = userLocation->location();
  _userLocation->heading = userLocation->heading();
  _userLocation->setTitle(userLocation->title);
  _userLocation->setSubtitle(userLocation->subtitle);
  _userLocation->isUpdating = userLocation->isUpdating();
  onUpdateMap();
  onUpdateLocationHeading();
}

QRVLocationViewDisplayParam& QRVMapView::displayParam() {
  if (!_internalLocationViewDisplayParam) {
    _internalLocationViewDisplayParam = std::make_shared<QRVLocationViewDisplayParam>();
  }
  // The object is created on first use, and updateLocationViewWithParam overwrites it in place, so
  // a reference obtained earlier sees the new values.
  return *_internalLocationViewDisplayParam;
}

void QRVMapView::updateLocationViewWithParam(const QRVLocationViewDisplayParam* param) {
  QRVLocationViewDisplayParam& stored = displayParam();
  if (param != nullptr) {
    stored = *param;
  } else {
    // Null restores these five fields only; circle colours set earlier stay in force.
    stored.isAccuracyCircleShow = true;
    stored.isRotateAngleValid = true;
    stored.locationViewOffsetX = 0;
    stored.locationViewOffsetY = 0;
    stored.locationViewImgName.reset();
  }
  if (_tmpCircleView) {
    // A colour that is not set leaves the present circle as it is. A circle created later takes
    // both colours from the stored parameters.
    if (stored.accuracyCircleStrokeColor) {
      _tmpCircleView->setStrokeColor(stored.accuracyCircleStrokeColor);
      _tmpCircleView->setNeedsDisplay();
    }
    if (stored.accuracyCircleFillColor) {
      _tmpCircleView->setFillColor(stored.accuracyCircleFillColor);
      _tmpCircleView->setNeedsDisplay();
    }
  }
  // A copy: hiding and showing below may not change the name under us.
  const std::optional<std::string> name = stored.locationViewImgName;
  // One name goes to all four modes, and a missing one gives each mode its own default. Only the
  // current mode is redrawn; the others just store the name.
  for (QRVUserTrackingMode mode :
       {QRVUserTrackingModeNone, QRVUserTrackingModeFollow, QRVUserTrackingModeHeading,
        QRVUserTrackingModeFollowWithHeading}) {
    updateLocationImageWithImg(name, mode);
  }
  onUpdateMap();
  onUpdateLocationHeading();
}

bool QRVMapView::isUserLocationVisible() {
  // A record that is still updating counts as not visible, even if it has a position inside the
  // map's visible part.
  if (!_showsUserLocation || !_userLocation || _userLocation->isUpdating ||
      !_userLocation->location) {
    return false;
  }
  return QRVMapRectContainsPointInternal(
      visibleMapRect(), QRVMapPointForCoordinateInternal(_userLocation->coordinate()));
}

// ---- Following and the heading ----------------------------------------------------

void QRVMapView::onUpdateMap() {
  if (!_showsUserLocation || !_userLocation) return;
  // Without a fix there is nothing to follow: the record's coordinate would
  // be (0, 0).
  if (followsUser(_userTrackingMode) && m_mapView && _userLocation->location &&
      !m_mapView->animationIsRunning()) {
    // Starting from the current status and replacing only the centre keeps the zoom level,
    // rotation and tilt that the user has chosen.
    QRMapStatus status = m_mapView->getMapStatus();
    const _korva_vi::_VDPoint mc = QRTransCoordinateToMC(_userLocation->coordinate());
    status.center = QRPointMake(mc.x, mc.y);
    m_mapView->setMapStatus(status, true, kFollowMs);
  }
  updateLocationPosition(true);
}

void QRVMapView::onUpdateLocationHeading() {
  if (!_showsUserLocation || _userTrackingMode == QRVUserTrackingModeNone || !_userLocation ||
      !_userLocation->heading) {
    return;
  }
  QRMapStatus status = getIntenalMapStatus();
  const auto mapAngle = static_cast<float>(status.rotation);
  const korva::Heading& heading = *_userLocation->heading;
  auto angle = static_cast<float>(heading.magneticHeading);
  // The true heading is used only when it and its accuracy are both above 0. With a true heading
  // of −1 and a magnetic one of 90, the angle is 90.
  if (heading.headingAccuracy > 0 && heading.trueHeading > 0) {
    angle = static_cast<float>(heading.trueHeading);
  }
  // A plain difference that does not wrap at north: going from 359 to 1 counts as 358 and so
  // passes either threshold.
  const float change = std::fabs(_fLastAngle - angle);
  if (_userTrackingMode == QRVUserTrackingModeHeading ||
      _userTrackingMode == QRVUserTrackingModeFollow) {
    if (change >= kMarkerTurnStep) {
      _fLastAngle = angle;
      // The map's angle is stored along with the heading. Otherwise the next call would take the
      // same map angle for a new turn of the map.
      _fLastMapAngle = mapAngle;
      // The marker turns on the screen, not with the map, so the map's rotation is taken off:
      // heading 90 on a map turned by 30 gives 60 degrees, about 1.05 radians.
      updateCenterImgRotate(mapAngle > 0 ? (angle - mapAngle) * kPi / 180 : angle * kPi / 180);
    } else if (mapAngle != _fLastMapAngle) {
      // Only the map turned: the raw true heading, whatever its accuracy.
      _fLastMapAngle = mapAngle;
      updateCenterImgRotate((static_cast<float>(heading.trueHeading) - mapAngle) * kPi / 180);
    }
    return;
  }
  // The compass view measures against the last angle of modes 1 and 2,
  // which it never updates.
  if (_userTrackingMode != QRVUserTrackingModeFollowWithHeading || change < kMapTurnStep) return;
  // The course replaces the heading only after the threshold test, so at 12 m/s it is still a
  // change of the heading that lets the turn through.
  if (_userLocation->location && _userLocation->location->speed > kCourseSpeed) {
    angle = static_cast<float>(_userLocation->location->course);
  }
  // The unsigned difference stays right when the tick counter wraps: a start 100 ticks before the
  // wrap and a reading 50 after it give 150.
  const std::uint32_t since = _korva_vi::VSysTick() - tStartFrom3DToCompass;
  if (since <= kCompassSettleMs) return;
  if (m_mapView) {
    status.rotation = angle;
    m_mapView->setMapStatus(status, false);
  }
  korva::ui::View* wheel = _cellphone ? _cellphone->viewWithTag(kDirectionWheelTag) : nullptr;
  if (wheel == nullptr) return;
  std::weak_ptr<korva::ui::View> weak = weak_from_this();
  // The block captures locals by reference, so it must run before this method returns. The
  // completion may come later and therefore holds only a weak pointer, which is null once the map
  // view is gone.
  korva::ui::View::animate(
      kTurnSeconds, [&] { wheel->setTransform(AffineTransform::rotation(-angle * kPi / 180)); },
      [weak](bool) {
        if (auto self = std::static_pointer_cast<QRVMapView>(weak.lock())) {
          self->restackAfterTurn(self->_cellphone.get());
        }
      });
}

void QRVMapView::updateCenterImgRotate(float radians) {
  if (!displayParam().isRotateAngleValid) {
    // With turning switched off, the stored angle becomes 0, so a tilted map draws the marker
    // unturned. The view's present transform is not changed here.
    fLoctionTrueAngle = 0;
    return;
  }
  // Stored before the check for a marker, because updateLocationPosition uses this angle when it
  // places a marker on a tilted map, even one created later.
  fLoctionTrueAngle = radians;
  if (!_locationView) return;
  const std::shared_ptr<LocationView> marker = _locationView;
  std::weak_ptr<korva::ui::View> weak = weak_from_this();
  korva::ui::View::animate(
      kTurnSeconds, [&] { marker->setTransform(AffineTransform::rotation(radians)); },
      [weak](bool) {
        if (auto self = std::static_pointer_cast<QRVMapView>(weak.lock())) {
          self->restackAfterTurn(self->_locationView.get());
        }
      });
}

// Runs when a turn has ended and raises only the marker that turned, whereas restackUserLocation
// raises both. The circle goes to the back so that it covers no annotation.
void QRVMapView::restackAfterTurn(const korva::ui::View* marker) {
  const std::shared_ptr<korva::ui::View> parent = annotationParentView();
  if (!parent) return;
  parent->sendSubviewToBack(_tmpCircleView.get());
  parent->bringSubviewToFront(marker);
}

// ---- Placing the marker -----------------------------------------------------------

void QRVMapView::restackUserLocation() {
  const std::shared_ptr<korva::ui::View> parent = annotationParentView();
  if (!parent) return;
  parent->sendSubviewToBack(_tmpCircleView.get());
  parent->bringSubviewToFront(_locationView.get());
  // Raised last, so the heading marker ends above the ordinary one.
  parent->bringSubviewToFront(_cellphone.get());
}

// The flag tells who calls: true from onUpdateMap, which leaves the stacking alone, and false from
// the pass before the annotations are placed, which restacks before and after the work.
void QRVMapView::updateLocationPosition(bool fromUpdate) {
  // No fix yet: nothing to place.
  if (!_userLocation || !_userLocation->location || !_annotationSide) return;
  const std::shared_ptr<korva::ui::View> parent = annotationParentView();
  if (!parent) return;
  Point p;
  // Only the point is used and the answer is ignored, so a marker outside the screen is placed
  // too.
  _annotationSide->isAnnotationViewInScreen(_userLocation, &p);
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
  IVMapbaseInterface* control = mapControl();
  const _korva_framework::CMapStatus engine =
      control != nullptr ? control->GetMapStatus() : _korva_framework::CMapStatus();
  const float rotation = engine.rotation, overlook = engine.overlook;

  // An invalid (negative) accuracy gives no circle rather than a negative
  // frame.
  double diameter = 2 * _userLocation->location->horizontalAccuracy /
                    std::pow(2.0, 18.0 - static_cast<double>(engine.level));
  // An accuracy of 50 m gives 100 points at level 18 and 25 at level 16; at level 20 it would be
  // 400 and is cut to 300.
  diameter = diameter > 0 ? std::trunc(std::min(diameter, kMaxCircleDiameter)) : 0;
  const Rect circleFrame(p.x - diameter / 2, p.y - diameter / 2, diameter, diameter);
  const QRVLocationViewDisplayParam& param = displayParam();
  if (!_tmpCircleView) {
    _tmpCircleView = std::make_shared<SingleCircleView>(circleFrame);
    // Index 0 puts the circle beneath the other children of the touch view, and switching off
    // interaction on the next line leaves touches to the map.
    parent->insertSubview(_tmpCircleView, 0);
    _tmpCircleView->setUserInteractionEnabled(false);
    _tmpCircleView->setStrokeColor(param.accuracyCircleStrokeColor);
    _tmpCircleView->setFillColor(param.accuracyCircleFillColor);
  }
  // The frame is meant for an untransformed layer, so the tilt of the last pass is cleared first
  // and applied again after the frame is set.
  _tmpCircleView->setLayerTransform(Transform3D::identity());
  _tmpCircleView->setFrame(circleFrame);
  _tmpCircleView->setNeedsDisplay();
  _tmpCircleView->update3DView(rotation, overlook);
  _tmpCircleView->setHidden(!param.isAccuracyCircleShow);

  if (!_locationView) {
    _locationView = std::make_shared<LocationView>(_userLocation, std::nullopt);
    _locationView->setMapView(std::static_pointer_cast<QRVMapView>(weak_from_this().lock()));
    updateLocationImageWithMode(_userTrackingMode);
  }
  // Beneath an open callout; the per-frame pass then brings the callouts
  // above it again.
  if (_annotationSide->isPaoPaoViewShow()) {
    parent->insertSubview(_locationView, 1);
  } else {
    parent->addSubview(_locationView);
  }
  if (!fromUpdate) restackUserLocation();
  // Done on each pass, which also restores the registration that hiding the location removed.
  _annotationSide->enterView(_userLocation, _locationView);

  // The offsets move the marker and the circle alike, since the circle takes its centre from the
  // marker: a point (100, 200) with offsets (0, −10) puts both at (100, 190).
  const Point at{p.x + param.locationViewOffsetX, p.y + param.locationViewOffsetY};
  switch (_userTrackingMode) {
    case QRVUserTrackingModeNone:
      _locationView->update3DView(rotation, overlook);
      _locationView->setCenter(at);
      _tmpCircleView->setCenter(_locationView->center());
      break;
    case QRVUserTrackingModeHeading:
    case QRVUserTrackingModeFollow:
      // Flat, the marker keeps the turn its last heading gave it.
      if (std::fabs(overlook) >= 1e-6f) {
        // Dividing by −180 flips the sign, so an overlook of −45 becomes a tilt of about +0.785
        // radians. The heading's turn about z is added to that tilt; the order of the two matters.
        Transform3D t = korva::ui::rotate(Transform3D::identity(), overlook * kPi / -180, 1, 0, 0);
        t = korva::ui::rotate(t, fLoctionTrueAngle, 0, 0, 1);
        _locationView->setLayerTransform(t);
      }
      _locationView->setCenter(at);
      _tmpCircleView->setCenter(_locationView->center());
      break;
    case QRVUserTrackingModeFollowWithHeading:
      if (_cellphone) {
        // Back on the map after the screen went away and came back.
        if (_cellphone->superview() != parent.get()) parent->addSubview(_cellphone);
        _cellphone->setCenter(at);
        _tmpCircleView->setCenter(_cellphone->center());
      }
      break;
    default: break;
  }
  // Comes after the switch, so that the selection is renewed with the marker at its new centre.
  if (_locationView->isSelected())
    _annotationSide->selectAnnotationView(_locationView, false, false);
  if (!fromUpdate) restackUserLocation();
}

// ---- The compass view -------------------------------------------------------------

void QRVMapView::playCompassAnimation() {
  const std::shared_ptr<korva::ui::View> parent = annotationParentView();
  // The heading marker and its wheel are built once and kept. Later entries into the mode only
  // restart the animations below.
  if (!_cellphone) {
    _cellphone = std::make_shared<korva::ui::ImageView>();
    _cellphone->setAnimationImages(headingModeImages());
    _cellphone->sizeToFit();
    auto wheel = std::make_shared<korva::ui::ImageView>(locationImage(kDirectionWheelImage));
    wheel->setTag(kDirectionWheelTag);
    _cellphone->addSubview(wheel);
    wheel->sizeToFit();
    const Size phone = _cellphone->frame().size, ring = wheel->frame().size;
    // Centres the wheel on the marker, so both must have their sizes by now. A marker 40 wide and
    // a wheel 100 wide give x = −30: the wheel sticks out equally on both sides.
    wheel->setFrame(Rect((phone.width - ring.width) / 2, (phone.height - ring.height) / 2,
                         ring.width, ring.height));
    if (parent) parent->addSubview(_cellphone);
    // Without a fix the marker has no place yet; updateLocationPosition centres it once there is
    // one.
    if (_userLocation && _userLocation->location && m_mapView) {
      const Point p = convertCoordinate(_userLocation->coordinate(), m_mapView.get());
      const QRVLocationViewDisplayParam& param = displayParam();
      _cellphone->setCenter({p.x + param.locationViewOffsetX, p.y + param.locationViewOffsetY});
    }
  }
  _cellphone->setHidden(!_showsUserLocation);
  _cellphone->setAnimationDuration(kCompassSeconds);
  _cellphone->startAnimating();
  _cellphone->layer().addAnimation(compassTilt(), kHeadingMarkerTiltKey);
  if (_tmpCircleView) _tmpCircleView->layer().addAnimation(compassTilt(), kCircleTiltKey);
  if (parent) parent->bringSubviewToFront(_cellphone.get());
}

void QRVMapView::stopCompassAnimation() {
  if (!_cellphone) return;
  if (_cellphone->isAnimating()) {
    _cellphone->stopAnimating();
    if (korva::ui::View* wheel = _cellphone->viewWithTag(kDirectionWheelTag)) {
      // Clears the turn of the last heading, so the wheel does not begin the next compass view
      // with an old angle.
      wheel->setTransform(AffineTransform::rotation(0));
    }
  }
  _cellphone->setHidden(true);
}

void QRVMapView::enterToCompass() {
  if (!m_mapView || !_userLocation || !_userLocation->location) return;
  QRMapStatus status = m_mapView->getMapStatus();
  status.overlook = kCompassOverlook;
  // The map opens at the last angle the marker took in modes 1 and 2; newer headings turn it after
  // the waiting time.
  status.rotation = _fLastAngle;
  // Through the SDK's coordinate type, as following does: a GCJ-02
  // location taken as kr09ll would centre the map away from the user.
  const _korva_vi::_VDPoint mc = QRTransCoordinateToMC(_userLocation->coordinate());
  // A Mercator value that truncates to 0, such as 0.7, is treated as no position. The whole move
  // is dropped then, the tilt included.
  if (QRVTruncToInt32(mc.x) == 0 || QRVTruncToInt32(mc.y) == 0) return;
  status.center = QRPointMake(mc.x, mc.y);
  m_mapView->setMapStatus(status, true, kEnterCompassMs);
}

void QRVMapView::returnTo2D() {
  if (!m_mapView) return;
  QRMapStatus status = m_mapView->getMapStatus();
  // Only rotation and tilt are reset; centre and zoom level stay as the map has them.
  status.rotation = 0;
  status.overlook = 0;
  m_mapView->setMapStatus(status, true, kFlattenMs);
  // The views are flattened at once, without waiting for the next placement to read the new tilt
  // from the engine.
  if (_tmpCircleView) _tmpCircleView->update3DView(0, 0);
  if (_locationView) {
    _locationView->update3DView(0, 0);
    _locationView->setHidden(false);
    _locationView->setNeedsDisplay();
  }
  if (_cellphone) _cellphone->setHidden(true);
}

void QRVMapView::onClickCompass() {
  if (_userTrackingMode != QRVUserTrackingModeFollowWithHeading) return;
  setUserTrackingMode(QRVUserTrackingModeFollow);
  // The mode change has flattened the map already, but its closing onUpdateMap may have set a
  // follow status since. Repeating the call makes the flat status the last one requested.
  returnTo2D();
}

void QRVMapView::moveToCancelCompass() {
  if (!followsUser(_userTrackingMode)) return;
  QRMapStatus status = getIntenalMapStatus();
  status.rotation = 0;
  status.overlook = 0;
  if (m_mapView) m_mapView->setMapStatus(status, false);
  if (_locationView) _locationView->update3DView(0, 0);
  const bool shown = _showsUserLocation;
  setShowsUserLocation(false);
  // Heading mode keeps the marker turning but no longer centres the map, so the user's own move is
  // not undone by the next update.
  setUserTrackingMode(QRVUserTrackingModeHeading);
  // The location was hidden before the mode change, so setUserTrackingMode saw it as hidden and
  // its closing updates returned early. The real state has to be put back here.
  setShowsUserLocation(shown);
}

// ---- Disappearing and teardown ----------------------------------------------------

void QRVMapView::takeUserLocationOffMap() {
  // The heading marker is only detached, and updateLocationPosition adds it to the parent again.
  // The circle and the ordinary marker are released and built anew.
  if (_cellphone) _cellphone->removeFromSuperview();
  if (_tmpCircleView) _tmpCircleView->removeFromSuperview();
  _tmpCircleView.reset();
  if (!_locationView) return;
  _locationView->removeFromSuperview();
  // Deselecting has to come before forgetView, while the record still leads to its view.
  if (_locationView->isSelected()) deselectAnnotation(_userLocation, false);
  // The next frame makes a new marker; the old one is no annotation view of
  // this map any more.
  if (_annotationSide && _userLocation &&
      _annotationSide->viewForAnnotation(_userLocation) == _locationView) {
    _annotationSide->forgetView(_userLocation);
  }
  _locationView.reset();
}

void QRVMapView::teardownUserLocation() {
  // The record goes first: without it updateLocationPosition returns at once and cannot create the
  // views again during the teardown.
  _userLocation.reset();
  // The three pointers have different types, so they are cast to the common base to fit one list;
  // a view that was never created is null and is skipped.
  for (korva::ui::View* view : {static_cast<korva::ui::View*>(_tmpCircleView.get()),
                                static_cast<korva::ui::View*>(_locationView.get()),
                                static_cast<korva::ui::View*>(_cellphone.get())}) {
    if (view != nullptr) view->removeFromSuperview();
  }
  _tmpCircleView.reset();
  _locationView.reset();
  _cellphone.reset();
}
