// The base of every overlay view: the link between an overlay model and the
// map view that shows it, the conversions between map points and view points
// for views drawn through the platform's 2-D graphics, and the GL ES passes
// the GL overlay views draw with from glRender: solid lines with half-disc
// caps, dashed lines, lines with a repeating or stretched texture, lines cut
// into parts with a texture or colour each, and filled areas.
//
// The map view calls glRender after each map frame, inside the map's GL
// context, in the order of its overlay list. Each pass keeps the vertex data
// it built, in buffers of that context, and builds it again only when its
// points, its width or texture length in map units (which follow the level),
// its build flags or the context change: a frame that only moves the camera
// draws what is there. Vertices are relative to the pass's first point; the
// matrix moves them to the map centre and scales them by 1 / 2^(18 - level),
// so single-precision vertices keep their precision at every level. Indices
// are 32-bit (GL_UNSIGNED_INT); where the context lacks
// GL_OES_element_index_uint, a line beyond 65,535 vertices is logged once
// and skipped.
//
// The view reaches the internal map view and its engine control's GL view
// through weak links, looked up again for every pass, so a view that
// outlives its map view draws nothing instead of touching freed objects.
//
// Stroke textures are GL names owned through korva::GLName, made with the
// map view's surface context current: a view dropped outside that context
// (or after its map view went) has them deleted at the context's next frame.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/base/CVPoint.h"
#include "mapsdk/overlay/QRVOverlay.h"
#include "mapsdk/view/MapController.h"
#include "mapsdk/view/QRVBaseView.h"
#include "mapsdk/view/QRVGeometry.h"
#include "platform/base/value.h"
#include "platform/gl/gl_name.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image.h"
#include "platform/ui/layer.h"
#include "platform/ui/view.h"

class MapView;
namespace _korva_vi::vi_map {
class CVQGL;
}

// The view's link to its map view.
class QRVOverlayViewInternal {
 public:
  std::int32_t zoomLevel() const { return zoomLevel_; }
  void setZoomLevel(std::int32_t level) { zoomLevel_ = level; }
  std::shared_ptr<QRVBaseView> mapView() const { return mapView_.lock(); }
  void setMapView(std::weak_ptr<QRVBaseView> mapView) { mapView_ = std::move(mapView); }

 private:
  std::int32_t zoomLevel_ = 0;
  std::weak_ptr<QRVBaseView> mapView_;
};

// Logged by the textured pass without a texture or a colour.
inline constexpr const char* kQRVOverlayNoTextureNoColour =
    "绘制时，必须加载纹理图片或者设置strokeColor";
// Logged by the multi-part pass without per-part textures or colours.
inline constexpr const char* kQRVOverlayNoPartTexturesNoColours =
    "分段纹理/分段颜色绘制时，必须加载纹理图片或者设置colors数组";
// Logged by the textured pass of the stored texture for another name.
inline constexpr const char* kQRVOverlayInvalidTextureID = "textureID无效";

// The default textures, in the SDK's resource bundle.
inline constexpr const char* kQRVLineTextureImage = "images/line_texture.png";
inline constexpr const char* kQRVLineDashTextureImage = "images/lineDashTexture.png";
inline constexpr const char* kQRVLineNoFocusTextureImage = "images/icon_line_nofocus.png";

class QRVOverlayView : public korva::ui::View {
 public:
  using Colour = korva::ui::Color;

  // An empty, clear view of the model; linked to the map view the model
  // carries as its geometry delegate, if any.
  explicit QRVOverlayView(std::shared_ptr<QRVOverlay> overlay);
  // Deletes the stroke texture and the per-part textures.
  ~QRVOverlayView() override;

  const std::shared_ptr<QRVOverlay>& overlay() const { return overlay_; }
  // Creates or updates the link, takes the internal view and its engine
  // control's GL view.
  void setOverlayGeometryDelegate(const std::shared_ptr<QRVBaseView>& mapView);
  const std::shared_ptr<QRVOverlayViewInternal>& delegate() const { return delegate_; }

  const std::vector<Colour>& colors() const { return colors_; }
  void setColors(std::vector<Colour> colors) { colors_ = std::move(colors); }

  // -- Textures.
  unsigned strokeTextureID() const { return strokeTexture_.get(); }
  // 0 is ignored; otherwise the view owns `name` (made in the map view's
  // context) and deletes the texture it held.
  void setStrokeTextureID(unsigned name);
  // The single stroke texture from an image (its size in points); null
  // deletes it. Answers the name, 0 on failure.
  unsigned loadStrokeTextureImage(const std::shared_ptr<korva::ui::Image>& image);
  // The per-part textures; false for none, for a null element, or when no
  // image loaded.
  bool loadStrokeTextureImages(const std::vector<std::shared_ptr<korva::ui::Image>>& images);
  // One per-part texture into `index`; null deletes the slot's texture.
  unsigned loadStrokeTextureImages(const std::shared_ptr<korva::ui::Image>& image, int index);
  std::int32_t strokeTextureWidth() const { return strokeTextureWidth_; }
  std::int32_t strokeTextureHeight() const { return strokeTextureHeight_; }
  std::int32_t strokeTextureCount() const { return strokeTextureCount_; }
  unsigned partTextureID(int index) const;
  bool isCustomStrokeTexture() const { return customStrokeTexture_; }
  bool keepScaleFlag() const { return keepScaleFlag_; }

  // -- Conversions (unchanged input without a map view).
  korva::ui::Point pointForMapPoint(QRVMapPoint point);
  QRVMapPoint mapPointForPoint(korva::ui::Point point);
  korva::ui::Rect rectForMapRect(const QRVMapRect& rect);
  QRVMapRect mapRectForRect(const korva::ui::Rect& rect);

  // -- Drawing through the view system.
  virtual bool canDrawMapRect(const QRVMapRect& mapRect, float zoomScale);
  virtual void update3DView(double rotation, double overlook);
  virtual void drawMapRect(const QRVMapRect& mapRect, float zoomScale,
                           korva::ui::GraphicsContext& context);
  virtual void setNeedsDisplayInMapRect(const QRVMapRect& mapRect);
  // drawRect: the rectangle as a map rectangle at the whole map level's
  // zoom scale.
  void draw(korva::ui::GraphicsContext& context, const korva::ui::Rect& rect) override;

  // -- GL drawing. Views that draw with GL answer respondsToGlRender and
  // draw in glRender; the others are placed in the overlay container.
  virtual bool respondsToGlRender() const { return false; }
  virtual void glRender() {}
  // Whether the default texture is the dash (the GL views' lineDash).
  virtual bool lineDash() const { return false; }
  // Whether this is a path view, which converts into its own coordinates.
  virtual bool isPathView() const { return false; }

  // -- The passes. Points are map points; widths are in points.
  void renderLines(const QRVMapPoint* points, std::uint64_t count,
                   const std::optional<Colour>& strokeColor, double lineWidth, bool looped);
  void renderLines(const QRVMapPoint* points, std::uint64_t count,
                   const std::optional<Colour>& strokeColor, double lineWidth, bool looped,
                   bool lineDash);
  void renderTexturedLines(const QRVMapPoint* points, std::uint64_t count, double lineWidth,
                           unsigned textureID, const std::optional<Colour>& strokeColor,
                           bool looped, bool tileTexture, bool keepScale);
  void renderTexturedLines(const QRVMapPoint* points, std::uint64_t count, double lineWidth,
                           unsigned textureID, bool looped);
  void renderTexturedLinesWithPartPoints(
      const std::vector<std::vector<korva::Coordinate>>& partPoints, double lineWidth,
      const korva::ValueArray& textureIndexs, bool isFocus, bool tileTexture, bool keepScale);
  void renderTexturedLinesWithPartPoints(
      const std::vector<std::vector<korva::Coordinate>>& partPoints, double lineWidth,
      const korva::ValueArray& textureIndexs, bool isFocus);
  void renderRegion(const QRVMapPoint* points, std::uint64_t count,
                    const std::optional<Colour>& fillColor, bool usingTriangleFan);
  void renderATRegion(const QRVMapPoint* points, std::uint64_t count,
                      const std::optional<Colour>& fillColor, bool usingTriangleFan);

  // The process-wide screen scale every line width is multiplied by.
  static int screenScale();

 protected:
  std::shared_ptr<MapView> internalMapView() const { return internalMapView_.lock(); }

 private:
  struct Frame;
  struct Texture {
    korva::GLName name;
    std::int32_t width = 0;
    std::int32_t height = 0;
  };
  // The map status of the link's map view; all zero without one.
  QRMapStatus status() const;
  _korva_vi::vi_map::CVQGL* gl() const;
  // The status, scale and GL view of a pass; false when there is nothing to
  // draw into.
  bool beginFrame(Frame& frame) const;
  // Loads an image into a texture with the map view's surface current.
  std::optional<Texture> makeTexture(const korva::ui::Image& image);
  void loadDefaultTexture(const char* path);
  // The points of a textured line: map points (closed into a ring when
  // `looped`) or the coordinates of a part.
  struct LineInput {
    const QRVMapPoint* mapPoints = nullptr;
    const korva::Coordinate* coordinates = nullptr;
    std::uint64_t count = 0;
    bool looped = false;
  };
  // Draws an indexed textured line (the repeating or the stretched builder)
  // with the geometry of `slot`.
  void drawTexturedLine(const Frame& frame, int slot, const LineInput& line, unsigned texture,
                        float textureLength, float width, bool tiled, bool keepScale,
                        const Colour& colour, bool repeatS);
  // The vertex data of each pass, by the pass's slot; made on first use.
  struct Geometry;
  Geometry& geometry(int slot);
  // Drops the geometry of `slot` and every later one (parts no longer drawn).
  void dropGeometryFrom(int slot);

  std::shared_ptr<QRVOverlay> overlay_;
  QRVMapRect boundingMapRect_;
  std::shared_ptr<QRVOverlayViewInternal> delegate_;
  // Weak: a path view is a subview of the internal view's container.
  std::weak_ptr<MapView> internalMapView_;
  korva::GLName strokeTexture_;
  std::int32_t strokeTextureWidth_ = 0;
  std::int32_t strokeTextureHeight_ = 0;
  std::vector<Texture> partTextures_ = std::vector<Texture>(4);
  std::int32_t strokeTextureCount_ = 0;
  bool customStrokeTexture_ = false;
  bool keepScaleFlag_ = false;
  bool loggedTooLong_ = false;  // a line too long for 16-bit indices, once
  std::vector<std::unique_ptr<Geometry>> geometries_;
  std::vector<Colour> colors_;
};

// Tests: pretend the GL context has (or lacks) 32-bit indices; nothing asks
// the context again.
void QRVOverlayViewSetElementIndexUintForTesting(std::optional<bool> available);

// The smallest power of two not below `value`; 0 for 0.
std::uint32_t Next2Pow2(std::uint32_t value);

// An image's pixels as a texture's: `width` x `height` premultiplied RGBA
// rows in the top-left corner of a zeroed `textureWidth` x `textureHeight`
// buffer. Empty when a side is 0 or a size overflows.
std::vector<std::uint8_t> QRVTexturePixels(const std::uint8_t* pixels, std::uint32_t width,
                                           std::uint32_t height, std::uint32_t textureWidth,
                                           std::uint32_t textureHeight);
