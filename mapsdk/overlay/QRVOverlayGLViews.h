// The GL overlay views an application hands the map view for its shapes:
// QRVOverlayGLBasicView holds the drawing style (colours, width, dash and
// texture tiling) and announces each change; QRVPolylineView,
// QRVPolygonView and QRVCircleView draw their model in glRender with the
// passes of QRVOverlayView; QRVGroundOverlayView draws nothing itself (the
// map view hands its model to the engine).
//
// Style changes post QRVNotificationUptateOverlays with the view under
// "overlayview" (QRVOverlay.h), which makes the map view redraw.
//
// create(overlay) stands for initWithOverlay: and answers null for a model of
// another class; the constructors stand for initWithPolyline: and its
// siblings, without the check. Main thread only.
#pragma once

#include <memory>
#include <optional>

#include "mapsdk/overlay/QRVCircle.h"
#include "mapsdk/overlay/QRVGroundOverlay.h"
#include "mapsdk/overlay/QRVOverlayView.h"
#include "mapsdk/overlay/QRVPath.h"
#include "mapsdk/overlay/QRVPolygon.h"
#include "mapsdk/overlay/QRVPolyline.h"

class QRVOverlayGLBasicView : public QRVOverlayView {
 public:
  explicit QRVOverlayGLBasicView(std::shared_ptr<QRVOverlay> overlay)
      : QRVOverlayView(std::move(overlay)) {}

  const std::optional<Colour>& strokeColor() const { return strokeColor_; }
  // Nothing for null or an equal colour; otherwise stores and posts.
  void setStrokeColor(const std::optional<Colour>& colour);
  const std::optional<Colour>& fillColor() const { return fillColor_; }
  void setFillColor(const std::optional<Colour>& colour);
  double lineWidth() const { return lineWidth_; }
  // Stores and posts when the value differs (NaN always differs).
  void setLineWidth(double width);
  bool lineDash() const override { return lineDash_; }
  void setLineDash(bool dash);
  bool tileTexture() const { return tileTexture_; }
  void setTileTexture(bool tile);
  bool keepScale() const { return keepScale_; }
  // Stores a change; posts only while tileTexture is on.
  void setKeepScale(bool keep);

  // The path for drawing through the view system; owned, replacing frees
  // the old one.
  const std::optional<QRVPath>& path() const { return path_; }
  void setPath(std::optional<QRVPath> path) { path_ = std::move(path); }

  void postOverlayUpdateMessage();

  bool respondsToGlRender() const override { return true; }

 protected:
  // Clips to the map rectangle grown by the line width, adds the path and
  // strokes it (and fills it first, even-odd, when `fill`), in the colours
  // and line style set on the context.
  void drawPath(const QRVMapRect& mapRect, korva::ui::GraphicsContext& context, bool fill);

 private:
  std::optional<Colour> strokeColor_;
  std::optional<Colour> fillColor_;
  double lineWidth_ = 0;
  bool lineDash_ = false;
  bool tileTexture_ = false;
  bool keepScale_ = false;
  std::optional<QRVPath> path_;
};

class QRVPolylineView : public QRVOverlayGLBasicView {
 public:
  explicit QRVPolylineView(std::shared_ptr<QRVPolyline> polyline);
  static std::shared_ptr<QRVPolylineView> create(const std::shared_ptr<QRVOverlay>& overlay);

  std::shared_ptr<QRVPolyline> polyline() const;
  bool isFocus() const { return isFocus_; }
  // Stores and posts a change.
  void setIsFocus(bool focus);

  // The parts with their textures or colours when the model has parts and
  // indexes, else the whole line with the stroke texture.
  void glRender() override;
  void createPath();
  void drawMapRect(const QRVMapRect& mapRect, float zoomScale,
                   korva::ui::GraphicsContext& context) override;

 private:
  bool isFocus_ = true;
};

class QRVPolygonView : public QRVOverlayGLBasicView {
 public:
  explicit QRVPolygonView(std::shared_ptr<QRVPolygon> polygon);
  static std::shared_ptr<QRVPolygonView> create(const std::shared_ptr<QRVOverlay>& overlay);

  std::shared_ptr<QRVPolygon> polygon() const;
  // The area (any simple outline), then the closed outline.
  void glRender() override;
  void createPath();
  void drawMapRect(const QRVMapRect& mapRect, float zoomScale,
                   korva::ui::GraphicsContext& context) override;
};

class QRVCircleView : public QRVOverlayGLBasicView {
 public:
  explicit QRVCircleView(std::shared_ptr<QRVCircle> circle);
  static std::shared_ptr<QRVCircleView> create(const std::shared_ptr<QRVOverlay>& overlay);

  std::shared_ptr<QRVCircle> circle() const;
  // The disc as a triangle fan, then the closed outline.
  void glRender() override;
  void createPath();
  // Tilts the view's layer with the overlook (about x); flat below 1e-6.
  void update3DView(double rotation, double overlook) override;
};

class QRVGroundOverlayView : public QRVOverlayGLBasicView {
 public:
  explicit QRVGroundOverlayView(std::shared_ptr<QRVGroundOverlay> groundOverlay);
  static std::shared_ptr<QRVGroundOverlayView> create(const std::shared_ptr<QRVOverlay>& overlay);

  std::shared_ptr<QRVGroundOverlay> groundOverlay() const;
  void glRender() override {}
};
