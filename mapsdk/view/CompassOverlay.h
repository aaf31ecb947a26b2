// The compass drawn over the map: a needle over a round background that turns
// with the map's rotation and tilts with its overlook. North-up and flat, it
// fades out over a second and lets touches through to the map; turned or
// tilted, it shows at once and a tap on it flattens the map and posts
// "QRVNotificationClickCompass" on the SDK's centre.
//
// The compass overlay owns its view, which lives in the internal view's touch
// view; the internal view sends the overlay draw after every frame while it
// is shown, and the overlay asks the view to update.
//
// Main thread only.
#pragma once

#include <memory>

#include "mapsdk/view/BaseOverlay.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"

class CompassOverlay;
class TapDetectingView;

class CompassView final : public korva::ui::View {
 public:
  // The compass's frame when made, in points.
  static constexpr double kOrigin = 10;
  static constexpr double kSide = 39;
  // Rotation plus overlook (degrees) below which the map counts as north-up
  // and flat.
  static constexpr double kFlatThreshold = 1e-6;
  // Seconds the compass takes to fade out.
  static constexpr double kFadeDuration = 1.0;

  // Made in the touch view of `mapView`, transparent and not taking touches.
  static std::shared_ptr<CompassView> create(const std::shared_ptr<TapDetectingView>& tapView,
                                             const std::shared_ptr<MapView>& mapView,
                                             const std::shared_ptr<CompassOverlay>& compassLay);

  // Follows the map's rotation and overlook (once per drawn frame).
  void update();
  // A non-null image replaces the needle and the background, in the
  // background's frame, scaled to fit; it turns as the needle does.
  void setCompassImage(const std::shared_ptr<korva::ui::Image>& image);
  // Fades the compass out, unless it is already transparent.
  void hideCompassAnimation();
  void hideCompassAnimationDidStop(bool finished);
  // A tap: flattens the map unless the overlay's delegate takes the tap,
  // then posts "QRVNotificationClickCompass".
  void onClickCompass();
  void touchesBegan(const korva::ui::TouchList& touches, const korva::ui::Event& event) override;
  // The rest of a touch on the compass is its own: the map under it would
  // read the end of the touch as a tap of its own.
  void touchesMoved(const korva::ui::TouchList&, const korva::ui::Event&) override {}
  void touchesEnded(const korva::ui::TouchList&, const korva::ui::Event&) override {}
  void touchesCancelled(const korva::ui::TouchList&, const korva::ui::Event&) override {}

  const std::shared_ptr<TapDetectingView>& tapDetectingView() const { return tapDetectingView_; }
  std::shared_ptr<CompassOverlay> compassLay() const { return compassLay_.lock(); }
  std::shared_ptr<MapView> matchInternalMap() const { return matchInternalMap_.lock(); }
  const std::shared_ptr<korva::ui::ImageView>& needleView() const { return needle_; }
  const std::shared_ptr<korva::ui::ImageView>& backgroundView() const { return background_; }

 private:
  CompassView();
  void init();

  std::shared_ptr<korva::ui::ImageView> needle_;
  std::shared_ptr<korva::ui::ImageView> background_;
  std::shared_ptr<TapDetectingView> tapDetectingView_;
  std::weak_ptr<CompassOverlay> compassLay_;
  std::weak_ptr<MapView> matchInternalMap_;
};

class CompassOverlay final : public BaseOverlay,
                             public std::enable_shared_from_this<CompassOverlay> {
 public:
  // With its compass view in the map view's touch view.
  static std::shared_ptr<CompassOverlay> initWithMapView(const std::shared_ptr<MapView>& mapView);
  // Takes the compass view off the map.
  ~CompassOverlay() override;

  // Moves the compass, keeping its size.
  void setCompassPosition(korva::ui::Point position);
  korva::ui::Point getCompassPosition() const;
  korva::ui::Size getCompassSize() const;
  void setCompassImage(const std::shared_ptr<korva::ui::Image>& image);
  // Shows or hides the compass (and its per-frame updates).
  void showCompassView(bool shown);
  void draw() override;

  const std::shared_ptr<CompassView>& compassView() const { return compassView_; }

 private:
  explicit CompassOverlay(const std::shared_ptr<MapView>& mapView) : BaseOverlay(mapView) {}
  std::shared_ptr<CompassView> compassView_;
};
