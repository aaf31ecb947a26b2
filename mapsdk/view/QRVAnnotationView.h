// Annotation views: the platform views that mark annotations on the map.
// The map view asks its delegate for one per annotation, lays it over the
// map after every frame from its annotation's coordinate and its centre
// offset, selects it, builds its callout and turns a finished drag back into
// a coordinate. The views themselves only keep their state, frame their
// image, and post notifications (QRVAnnotationNotifications.h) when tapped,
// dragged or re-offset; they never reach the map view directly.
//
// QRVAnnotationView is the base applications subclass; its state lives in a
// QRVAnnotationViewInternal the view owns. Views are reference objects held
// by std::shared_ptr (the map view and its delegate share them).
//
// Main thread only, like every view.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "mapsdk/view/QRVActionPaopaoView.h"
#include "mapsdk/view/QRVAnnotation.h"
#include "mapsdk/view/QRVAnnotationNotifications.h"
#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/image.h"
#include "platform/ui/view.h"

enum class QRVAnnotationViewDragState : std::uint64_t {
  None = 0,
  Starting = 1,
  Dragging = 2,
  Canceling = 3,
  Ending = 4,
};

// How far a view is lifted while it is dragged, in points.
inline constexpr double kQRVAnnotationViewDragLift = 20;
// How long a press must be held before a draggable view starts to move.
inline constexpr double kQRVAnnotationViewDragPressSeconds = 1.0;
// The bounce a callout makes when a tap opens it.
inline constexpr const char* kQRVPaopaoAnimationKey = "paopaoAnimation";
inline constexpr double kQRVPaopaoAnimationSeconds = 0.6;

// Tilts a view laid over the map with it (rotation and overlook in degrees):
// its layer tilted by the overlook about x, then turned by minus the rotation
// about z. Both (nearly) 0 give the identity and leave user interaction as it
// was; any other tilt turns it on.
void QRVTiltViewWithMap(korva::ui::View& view, float rotation, float overlook);

// The state of one annotation view; created by the view and owned by it for
// its whole life. Plain members with the view's initial values.
class QRVAnnotationViewInternal {
 public:
  QRVAnnotationViewInternal() = default;
  QRVAnnotationViewInternal(const QRVAnnotationViewInternal&) = delete;
  QRVAnnotationViewInternal& operator=(const QRVAnnotationViewInternal&) = delete;

  // The animated flags are ignored.
  void setSelected(bool selected, bool /*animated*/) { this->selected = selected; }
  void setDragState(QRVAnnotationViewDragState state, bool /*animated*/) { dragState = state; }

  std::optional<std::string> reuseIdentifier;
  std::shared_ptr<korva::ui::Image> image;
  korva::ui::Point centerOffset;
  korva::ui::Point calloutOffset;
  bool enabled = true;
  bool highlighted = false;
  bool selected = false;
  bool canShowCallout = true;
  std::shared_ptr<korva::ui::View> leftCalloutAccessoryView;
  std::shared_ptr<korva::ui::View> rightCalloutAccessoryView;
  std::shared_ptr<QRVActionPaopaoView> paopaoView;
  bool draggable = false;
  QRVAnnotationViewDragState dragState = QRVAnnotationViewDragState::None;
  std::shared_ptr<QRVAnnotation> annotation;
};

class QRVAnnotationView : public korva::ui::View {
 public:
  // A zero frame, transparent, with a one-finger single-tap recogniser.
  QRVAnnotationView(std::shared_ptr<QRVAnnotation> annotation,
                    std::optional<std::string> reuseIdentifier);
  // Clears the annotation and takes the recognisers off the view.
  ~QRVAnnotationView() override;

  // -- State (kept in internal()).
  const std::optional<std::string>& reuseIdentifier() const { return internal_->reuseIdentifier; }
  const std::shared_ptr<QRVAnnotation>& annotation() const { return internal_->annotation; }
  void setAnnotation(std::shared_ptr<QRVAnnotation> annotation) {
    internal_->annotation = std::move(annotation);
  }
  const std::shared_ptr<korva::ui::Image>& image() const { return internal_->image; }
  // Re-frames the view to the image's size in points (pixels / the integer
  // screen scale) about the same annotation point, and shows the image as
  // the layer's contents. Nil gives a zero frame.
  virtual void setImage(std::shared_ptr<korva::ui::Image> image);
  korva::ui::Point centerOffset() const { return internal_->centerOffset; }
  // A change posts QRVNotificationUptateAnnotationCenterOffset.
  void setCenterOffset(korva::ui::Point offset);
  korva::ui::Point calloutOffset() const { return internal_->calloutOffset; }
  // A change moves an open callout (selected, with a paopaoView) by the new
  // offset.
  void setCalloutOffset(korva::ui::Point offset);
  bool isEnabled() const { return internal_->enabled; }
  void setEnabled(bool enabled) { internal_->enabled = enabled; }
  bool isHighlighted() const { return internal_->highlighted; }
  void setHighlighted(bool highlighted) { internal_->highlighted = highlighted; }
  bool isSelected() const { return internal_->selected; }
  // Stores the flag only: the map view shows and hides the callout.
  void setSelected(bool selected) { internal_->setSelected(selected, false); }
  virtual void setSelected(bool selected, bool animated) {
    internal_->setSelected(selected, animated);
  }
  bool canShowCallout() const { return internal_->canShowCallout; }
  void setCanShowCallout(bool can) { internal_->canShowCallout = can; }
  const std::shared_ptr<korva::ui::View>& leftCalloutAccessoryView() const {
    return internal_->leftCalloutAccessoryView;
  }
  void setLeftCalloutAccessoryView(std::shared_ptr<korva::ui::View> view) {
    internal_->leftCalloutAccessoryView = std::move(view);
  }
  const std::shared_ptr<korva::ui::View>& rightCalloutAccessoryView() const {
    return internal_->rightCalloutAccessoryView;
  }
  void setRightCalloutAccessoryView(std::shared_ptr<korva::ui::View> view) {
    internal_->rightCalloutAccessoryView = std::move(view);
  }
  const std::shared_ptr<QRVActionPaopaoView>& paopaoView() const { return internal_->paopaoView; }
  // An application's own callout (QRVActionPaopaoView made around a view).
  void setPaopaoView(std::shared_ptr<QRVActionPaopaoView> callout) {
    internal_->paopaoView = std::move(callout);
  }
  bool isDraggable() const { return internal_->draggable; }
  // Installs (YES) or removes (NO) the 1.0-s long-press drag recogniser.
  void setDraggable(bool draggable);
  QRVAnnotationViewDragState dragState() const { return internal_->dragState; }
  void setDragState(QRVAnnotationViewDragState state) { internal_->setDragState(state, false); }
  virtual void setDragState(QRVAnnotationViewDragState state, bool animated) {
    internal_->setDragState(state, animated);
  }
  // The drag state before the drag handler's last change.
  QRVAnnotationViewDragState oldDragState() const { return oldDragState_; }
  // With YES the map view tilts and turns the view with the map.
  bool enabled3D() const { return enabled3D_; }
  void setEnabled3D(bool enabled) { enabled3D_ = enabled; }
  QRVAnnotationViewInternal& internal() { return *internal_; }
  const QRVAnnotationViewInternal& internal() const { return *internal_; }

  // Called by the map view when it hands the view out of its reuse queue:
  // clears the annotation, the selection and the callout; the look stays.
  virtual void prepareForReuse();

  void didMoveToSuperview() override;
  // Remembers the origin beside setting the frame.
  void setFrame(const korva::ui::Rect& frame) override;

  // -- Touch handling (the recognisers' actions).
  // An enabled, unselected view asks to be selected and bounces the callout
  // the map view attached meanwhile.
  void handleSingleTap();
  void handleLongpressGesture(korva::ui::GestureRecognizer& recognizer);

  // -- For the map view.
  // Tilts the layer by the overlook and turns it by the rotation (degrees);
  // the identity when both are (nearly) 0.
  void update3DView(float rotation, float overlook);
  // The frame size recorded the first time the view was laid out in 3-D
  // (whole points); never refreshed, so later size changes do not move a
  // 3-D view's anchor.
  const std::optional<korva::ui::Size>& annotationViewFrameSize() const { return frameSize3D_; }
  void setAnnotationViewFrameSize(korva::ui::Size size) { frameSize3D_ = size; }

 protected:
  // Posts `name` with the view under kQRVAnnotationViewKey, and `object`.
  void postWithView(const char* name, const void* object);

 private:
  std::unique_ptr<QRVAnnotationViewInternal> internal_;
  bool enabled3D_ = false;
  QRVAnnotationViewDragState oldDragState_ = QRVAnnotationViewDragState::None;
  korva::ui::Point lastOrigin_;
  korva::ui::Point dragStart_;
  std::shared_ptr<korva::ui::LongPressGestureRecognizer> dragRecognizer_;
  std::optional<korva::ui::Size> frameSize3D_;
};
