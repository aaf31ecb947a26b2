// The base of overlay views that draw through the platform's 2-D graphics
// instead of GL: a subclass builds its shape in createPath (with
// pointForMapPoint, into the view's own coordinates) and stores it with
// setPath; the view fills and strokes it with its style whenever the
// platform asks it to draw. The map view inserts such a view into its
// overlay container, frames it on the visible part of the overlay's
// bounding rectangle and asks it to redraw each frame; each
// setNeedsDisplayInMapRect drops the path, so the next draw rebuilds it.
//
// The style properties are atomic (one lock); the rest is main thread only.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "mapsdk/overlay/QRVOverlayView.h"
#include "mapsdk/overlay/QRVPath.h"

class QRVOverlayPathView : public QRVOverlayView {
 public:
  // Platform line cap and join values.
  static constexpr std::int32_t kLineCapButt = 0, kLineCapRound = 1, kLineCapSquare = 2;
  static constexpr std::int32_t kLineJoinMiter = 0, kLineJoinRound = 1, kLineJoinBevel = 2;

  explicit QRVOverlayPathView(std::shared_ptr<QRVOverlay> overlay = nullptr)
      : QRVOverlayView(std::move(overlay)) {}

  std::optional<Colour> fillColor() const;
  void setFillColor(std::optional<Colour> colour);
  std::optional<Colour> strokeColor() const;
  void setStrokeColor(std::optional<Colour> colour);
  // View points, not scaled by the zoom scale.
  double lineWidth() const;
  void setLineWidth(double width);
  std::int32_t lineJoin() const;
  void setLineJoin(std::int32_t join);
  std::int32_t lineCap() const;
  void setLineCap(std::int32_t cap);
  double miterLimit() const;
  void setMiterLimit(double limit);
  double lineDashPhase() const;
  void setLineDashPhase(double phase);
  // Dash lengths; none draws a solid stroke.
  std::optional<std::vector<double>> lineDashPattern() const;
  void setLineDashPattern(std::optional<std::vector<double>> pattern);

  // Owned: setting frees the path it replaces.
  std::optional<QRVPath> path() const;
  void setPath(std::optional<QRVPath> path);
  // Subclasses build the path here; the base builds nothing.
  virtual void createPath() {}
  void invalidatePath();

  // Stroke colour (when set), width, cap, join, miter limit and dash, on the
  // context; the zoom scale is not used.
  void applyStrokePropertiesToContext(korva::ui::GraphicsContext& context, float zoomScale);
  // The fill colour, when set.
  void applyFillPropertiesToContext(korva::ui::GraphicsContext& context, float zoomScale);
  // Add the path and stroke (fill) it, only with a stroke (fill) colour.
  void strokePath(const QRVPath& path, korva::ui::GraphicsContext& context);
  void fillPath(const QRVPath& path, korva::ui::GraphicsContext& context);

  bool canDrawMapRect(const QRVMapRect& mapRect, float zoomScale) override;
  // Builds the path when there is none (nothing without one), applies the
  // style, clips to the map rectangle grown by the line width, then fills
  // (non-zero) and strokes with whatever colours the context holds.
  void drawMapRect(const QRVMapRect& mapRect, float zoomScale,
                   korva::ui::GraphicsContext& context) override;
  // Marks the map rectangle's size, grown by the line width, and drops the
  // path.
  void setNeedsDisplayInMapRect(const QRVMapRect& mapRect) override;
  // The frame, then bounds of its size grown by lineWidth on every side.
  void setFrame(const korva::ui::Rect& frame) override;
  bool isPathView() const override { return true; }

 private:
  mutable std::mutex mutex_;
  std::optional<Colour> fillColor_;
  std::optional<Colour> strokeColor_;
  double lineWidth_ = 0;
  std::int32_t lineJoin_ = kLineJoinRound;
  std::int32_t lineCap_ = kLineCapRound;
  double miterLimit_ = 10.0;
  double lineDashPhase_ = 0;
  std::optional<std::vector<double>> lineDashPattern_;
  std::optional<QRVPath> path_;
};
