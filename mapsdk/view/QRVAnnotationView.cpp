/*
 * Keeps an annotation view's state, frames its image and turns gestures into notifications. A tap
 * reaches handleSingleTap, which posts and then animates whatever callout the handlers attached
 * during the post. A long press goes through forward to handleLongpressGesture, which updates the
 * drag state, moves the frame where the state calls for it, and posts. Both rely on postWithView,
 * which can name the view only while a shared_ptr owns it. Frame changes go through setFrame,
 * because setImage works from the origin remembered there.
 */
#include "mapsdk/view/QRVAnnotationView.h"

#include <cmath>
#include <utility>

#include "engine/system/QRVNotificationCenter.h"
#include "mapsdk/view/QRSDKDeviceInfo.h"
#include "platform/device/device.h"
#include "platform/ui/layer.h"

using korva::ui::GestureRecognizer;
using korva::ui::GestureState;
using korva::ui::Point;
using korva::ui::Rect;
using korva::ui::Transform3D;

namespace {

// The recognisers reach their view through the recogniser, which keeps the
// view alive for the length of the action.
template <void (QRVAnnotationView::*Handler)(GestureRecognizer&)>
void forward(GestureRecognizer& recognizer) {
  // A recogniser with no view, or with one of another class, gives null here and the action is
  // dropped.
  if (auto view = std::dynamic_pointer_cast<QRVAnnotationView>(recognizer.view())) {
    ((*view).*Handler)(recognizer);
  }
}

}  // namespace

QRVAnnotationView::QRVAnnotationView(std::shared_ptr<QRVAnnotation> annotation,
                                     std::optional<std::string> reuseIdentifier)
    : View(Rect{}), internal_(std::make_unique<QRVAnnotationViewInternal>()) {
  internal_->annotation = std::move(annotation);
  internal_->reuseIdentifier = std::move(reuseIdentifier);
  setBackgroundColor(korva::ui::Color{1, 1, 1, 0});
  auto tap = std::make_shared<korva::ui::TapGestureRecognizer>([](GestureRecognizer& r) {
    if (auto view = std::dynamic_pointer_cast<QRVAnnotationView>(r.view())) view->handleSingleTap();
  });
  tap->numberOfTapsRequired = 1;
  tap->numberOfTouchesRequired = 1;
  addGestureRecognizer(tap);
}

QRVAnnotationView::~QRVAnnotationView() {
  internal_->annotation.reset();
  if (korva::Device::current().systemVersionNumber() >= 3.2) {
    // Each once, from a copy: released off the main thread, the view layer
    // refuses the removal, and a loop until none are left never ended.
    const auto recognizers = gestureRecognizers();
    // The list is a copy, so removing from the view does not disturb the iteration.
    for (const auto& recognizer : recognizers) removeGestureRecognizer(recognizer.get());
  }
}

void QRVAnnotationView::didMoveToSuperview() {
  View::didMoveToSuperview();
  // The tap recogniser was added in the constructor, before a shared_ptr
  // owned the view, so it has no link back to it yet; added again now, it
  // gets one (a superview holds its subviews by shared_ptr).
  const auto recognizers = gestureRecognizers();
  for (const auto& recognizer : recognizers) {
    // A recogniser that already has its view is left alone, so moving to another superview does
    // not add it twice.
    if (recognizer->view()) continue;
    removeGestureRecognizer(recognizer.get());
    addGestureRecognizer(recognizer);
  }
}

// The override keeps lastOrigin_ equal to the origin last asked for; drags, lifts and image
// changes all pass through here.
void QRVAnnotationView::setFrame(const Rect& frame) {
  View::setFrame(frame);
  lastOrigin_ = frame.origin;
}

// Holds the annotation's point still while the size changes: the old centre minus the centre
// offset gives the anchor, and the new frame is centred on the anchor plus the offset. With origin
// (100, 100), size 20 x 40 and offset (0, -10) the anchor is (110, 130); an image of 80 x 120
// pixels at scale 2 is 40 x 60 points, so the new origin is (90, 90).
void QRVAnnotationView::setImage(std::shared_ptr<korva::ui::Image> image) {
  if (image) {
    const auto scale = static_cast<double>(static_cast<long>(QRSDKDeviceInfo::retinaScreenScale()));
    const double width = image->pixelWidth() / scale;
    const double height = image->pixelHeight() / scale;
    const Rect current = frame();
    const Point offset = internal_->centerOffset;
    const float anchorX = static_cast<float>(lastOrigin_.x + current.size.width / 2 - offset.x);
    const float anchorY = static_cast<float>(lastOrigin_.y + current.size.height / 2 - offset.y);
    // The anchor is already worked out and the tilt is dropped before the new frame is set, so the
    // frame applies to an untransformed layer.
    setLayerTransform(Transform3D::identity());
    setFrame(Rect{static_cast<float>(anchorX - width / 2 + offset.x),
                  static_cast<float>(anchorY - height / 2 + offset.y), width, height});
    layer().setContents(image->pixels());
    layer().setContentsScale(image->scale());
  } else {
    // This also resets lastOrigin_ to zero, so an image set next is centred on the superview's
    // origin until the view is placed again.
    setFrame(Rect{});
    layer().setContents(nullptr);
  }
  internal_->image = std::move(image);
}

// The object travels as a bare address, so a caller with an annotation must convert it to const
// QRVAnnotation* first, the type the map view compares.
void QRVAnnotationView::postWithView(const char* name, const void* object) {
  korva::NotificationObjects objects;
  if (auto self = std::dynamic_pointer_cast<QRVAnnotationView>(weak_from_this().lock())) {
    objects.set(kQRVAnnotationViewKey, std::move(self));
  }
  QRVNotificationCenter::sharedInstance().defaultCenter().post(
      korva::Notification(name, object, {}, std::move(objects)));
}

void QRVAnnotationView::setCenterOffset(Point offset) {
  if (offset == internal_->centerOffset) return;
  // Stored before the post, because handlers run inside it and must read the new offset.
  internal_->centerOffset = offset;
  postWithView(QRVNotificationUptateAnnotationCenterOffset, nullptr);
}

void QRVAnnotationView::setCalloutOffset(Point offset) {
  if (offset == internal_->calloutOffset) return;
  internal_->calloutOffset = offset;
  // A closed callout is not moved; the offset is just stored.
  if (internal_->selected && internal_->paopaoView) {
    Rect moved = internal_->paopaoView->frame();
    moved.origin.x += offset.x;
    moved.origin.y += offset.y;
    internal_->paopaoView->setFrame(moved);
  }
}

void QRVAnnotationView::setDraggable(bool draggable) {
  internal_->draggable = draggable;
  if (draggable) {
    // Setting true again keeps the existing recogniser, so one press never drives two drag
    // handlers.
    if (dragRecognizer_) return;
    dragRecognizer_ = std::make_shared<korva::ui::LongPressGestureRecognizer>(
        forward<&QRVAnnotationView::handleLongpressGesture>);
    dragRecognizer_->minimumPressDuration = kQRVAnnotationViewDragPressSeconds;
    dragRecognizer_->numberOfTouchesRequired = 1;
    addGestureRecognizer(dragRecognizer_);
  } else if (dragRecognizer_) {
    removeGestureRecognizer(dragRecognizer_.get());
    dragRecognizer_.reset();
  }
}

// The image, both offsets, the reuse identifier and the enabled and draggable settings survive, so
// whoever reuses the view must set a new annotation and change those where they differ.
void QRVAnnotationView::prepareForReuse() {
  internal_->annotation.reset();
  internal_->selected = false;
  internal_->paopaoView.reset();
}

void QRVAnnotationView::handleSingleTap() {
  if (!internal_->enabled || internal_->selected) return;
  // Keeps the view alive through the post, whose handlers may drop it.
  auto keep = weak_from_this().lock();
  // Delivered at once: the map view selects this view and attaches its
  // callout before the post returns.
  postWithView(QRVNotificationSelectAnnotationView, nullptr);
  // No callout was attached during the post, so there is nothing to bounce.
  if (!internal_->paopaoView) return;
  auto bounce = std::make_shared<korva::ui::KeyframeAnimation>("transform.scale");
  bounce->keyTimes = {0, 0.2, 0.3, 0.45, 0.5, 0.65, 0.7, 0.77, 0.8, 0.91, 0.94, 1.0};
  // Twelve scales pair by position with the twelve key times: 1.2 belongs to 0.3, which is 0.18 s
  // into the 0.6 s run. The last is 1.0, so the callout ends at its own size.
  for (double scale : {0.0, 1.15, 1.2, 0.85, 0.8, 1.05, 1.1, 0.98, 0.95, 1.02, 1.05, 1.0}) {
    bounce->values.emplace_back(scale);
  }
  bounce->setDuration(std::chrono::duration_cast<korva::Duration>(
      std::chrono::duration<double>(kQRVPaopaoAnimationSeconds)));
  internal_->paopaoView->layer().addAnimation(bounce, kQRVPaopaoAnimationKey);
}

void QRVAnnotationView::handleLongpressGesture(GestureRecognizer& recognizer) {
  if (!internal_->enabled) return;
  // Keeps the view alive through the post, whose handlers may drop it.
  auto keep = weak_from_this().lock();
  // The location is measured in the view itself, so the difference from dragStart_ is how far the
  // view lags behind the finger. Taking off the lift keeps it raised: pressed at y = 10 and lifted
  // by 20, an unmoved finger reads y = 30, and 30 - 10 - 20 moves the frame by 0.
  const auto follow = [&] {
    const Point location = recognizer.locationInView(this);
    Rect moved = frame();
    moved.origin.x += location.x - dragStart_.x;
    moved.origin.y += location.y - dragStart_.y - kQRVAnnotationViewDragLift;
    setFrame(moved);
  };
  switch (recognizer.state()) {
    case GestureState::Began: {
      oldDragState_ = QRVAnnotationViewDragState::None;
      internal_->dragState = QRVAnnotationViewDragState::Starting;
      // Taken before the lift below, since the lift changes where the finger lies within the view.
      dragStart_ = recognizer.locationInView(this);
      View::animate(0.3, [this] {
        Rect lifted = frame();
        lifted.origin.y -= kQRVAnnotationViewDragLift;
        setFrame(lifted);
      });
      QRVNotificationCenter::sharedInstance().defaultCenter().post(
          korva::Notification(QRVNotificationClearPaopao));
      break;
    }
    case GestureState::Changed:
      oldDragState_ = internal_->dragState;
      internal_->dragState = QRVAnnotationViewDragState::Dragging;
      follow();
      break;
    case GestureState::Ended:
      oldDragState_ = internal_->dragState;
      internal_->dragState = QRVAnnotationViewDragState::Ending;
      follow();
      break;
    // A cancelled press leaves the frame where the last move put it, but still posts, so that
    // handlers see the Canceling state.
    case GestureState::Cancelled:
      oldDragState_ = internal_->dragState;
      internal_->dragState = QRVAnnotationViewDragState::Canceling;
      break;
    default:
      oldDragState_ = internal_->dragState;
      internal_->dragState = QRVAnnotationViewDragState::Ending;
      break;
  }
  // Posted last, so that synchronous handlers find the new drag state and frame in place.
  postWithView(QRVNotificationUptateAnnotationCoordinate,
               static_cast<const QRVAnnotation*>(internal_->annotation.get()));
}

void QRVAnnotationView::update3DView(float rotation, float overlook) {
  QRVTiltViewWithMap(*this, rotation, overlook);
}

void QRVTiltViewWithMap(korva::ui::View& view, float rotation, float overlook) {
  if (std::fabs(overlook) + std::fabs(rotation) < 1e-6f) {
    view.setLayerTransform(Transform3D::identity());
    return;
  }
  view.setUserInteractionEnabled(true);
  constexpr float kPi = 3.14159265f;
  // Degrees become radians with the sign reversed: an overlook of -45 turns by about +0.785 about
  // x, and a rotation of 90 by about -1.571 about z.
  Transform3D t = korva::ui::rotate(Transform3D::identity(), -overlook * kPi / 180.0f, 1, 0, 0);
  t = korva::ui::rotate(t, -rotation * kPi / 180.0f, 0, 0, 1);
  view.setLayerTransform(t);
}
