/*
 * Draws lines, textured lines and filled areas in GL over the map, loads the textures they use,
 * and converts between map units and view points. A pass calls beginFrame for the map status and
 * the GL objects, picks its Geometry slot, rebuilds the vertices only when their input has
 * changed, then pushes the matrix and draws. Vertices stay relative to an origin near the shape,
 * and the distance to the map centre goes into the matrix, so moving the map rebuilds nothing,
 * while zooming rebuilds lines because their width is in map units. The link to the map view comes
 * from setOverlayGeometryDelegate; without it the passes draw nothing and the conversions hand
 * their numbers back unchanged.
 */
#include "mapsdk/overlay/QRVOverlayView.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "common/coord/coord_transform.h"
#include "engine/gfx/CMatrixStack.h"
#include "engine/gfx/CQGLProgram.h"
#include "engine/gfx/CVQGL.h"
#include "engine/gfx/gl_state.h"
#include "engine/gfx/polyline_geometry.h"
#include "engine/gfx/texture.h"
#include "mapsdk/overlay/overlay_geometry.h"
#include "mapsdk/view/BundleUtil.h"
#include "mapsdk/view/KorvaMapEAGLView.h"
#include "mapsdk/view/MapView.h"
#include "mapsdk/view/QRMapViewManager.h"
#include "mapsdk/view/QRSDKDeviceInfo.h"
#include "platform/base/log.h"
#include "platform/base/paths.h"
#include "platform/ui/gl_view.h"
#include "platform/ui/graphics_context.h"

using _korva_vi::_VPoint3;
using _korva_vi::_VPointF3;
using _korva_vi::vi_map::CMatrixStack;
using _korva_vi::vi_map::CQGLProgram;
using _korva_vi::vi_map::CVQGL;

namespace {

// Shared by all views and written again by each constructor. Line widths are multiplied by it to
// get from points to pixels.
int g_screenScale = 1;

void logLine(const std::string& line) { korva::log::info("overlayview", line); }

constexpr korva::ui::Color kWhite{1, 1, 1, 1};

// Whether the context of `view` draws 32-bit indices, asked once per context.
std::optional<bool> g_indexUintOverride;
// Must run with the view's context current, because glGetString answers for the current context
// and not for `view`. The answer is remembered by weak pointer, which does not keep a context
// alive. Without a context the question is asked again on each call.
bool contextHasIndexUint(const std::shared_ptr<MapView>& view) {
  if (g_indexUintOverride) return *g_indexUintOverride;
  static std::vector<std::pair<std::weak_ptr<korva::ui::GLESContext>, bool>> known;
  const std::shared_ptr<korva::ui::GLESContext> context = view ? view->context() : nullptr;
  // Expired entries go first: they would lock to null and match a view that has no context.
  std::erase_if(known, [](const auto& entry) { return entry.first.expired(); });
  for (const auto& [weak, has] : known) {
    if (weak.lock() == context) return has;
  }
  const auto* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  // A null string, as GL gives when no context is current, counts as lacking the extension.
  const bool has =
      extensions != nullptr && std::strstr(extensions, "GL_OES_element_index_uint") != nullptr;
  if (context) known.emplace_back(context, has);
  return has;
}

}  // namespace

void QRVOverlayViewSetElementIndexUintForTesting(std::optional<bool> available) {
  // An empty optional hands the decision back to the extension string.
  g_indexUintOverride = available;
}

// What every pass of one frame shares: the status, its scale and the GL view.
struct QRVOverlayView::Frame {
  QRMapStatus status;
  double s = 1;  // map units per pixel
  // Borrowed from the map control for the length of one pass, like `stack`; the frame frees
  // neither.
  CVQGL* gl = nullptr;
  CMatrixStack* stack = nullptr;
  std::shared_ptr<MapView> mapView;

  // Pushes the map's rotations, an optional translation and the 1 / s scale.
  void push(float tx = 0, float ty = 0) const {
    // Calls apply to a vertex in reverse order: first the scale to pixels, then the translation,
    // then the turn about z and the tilt about x. The translation must therefore be in pixels
    // already. With s = 4, a vertex 400 map units from the origin lands 100 pixels from it. Each
    // push needs its pop, or the map's own matrix stays changed.
    stack->qglPushMatrix();
    stack->qglRotatef(static_cast<float>(status.overlook), 1, 0, 0);
    stack->qglRotatef(static_cast<float>(status.rotation), 0, 0, 1);
    if (tx != 0 || ty != 0) stack->qglTranslatef(tx, ty, 0);
    const auto k = static_cast<float>(1.0 / s);
    stack->qglScalef(k, k, k);
  }
  void pop() const { stack->qglPopMatrix(); }
  // Uses program `index` with the matrix and colour; false when it is missing.
  bool use(int index, const korva::ui::Color& colour) const {
    CQGLProgram* program = gl->m_pGLProgramCache->GetGLProgram(index);
    if (program == nullptr || program->m_program == 0) return false;
    // Has to come before the uniforms, since GL writes uniforms to the program in use. Callers
    // push first, so the matrix sent is the one for this shape.
    program->Use();
    program->UpdateMVPUniform();
    program->UpdateColorUniform(static_cast<float>(colour.r), static_cast<float>(colour.g),
                                static_cast<float>(colour.b), static_cast<float>(colour.a));
    return true;
  }
};

namespace {

// The blend function is set only when blending is switched on. Passes switch it off again when
// they finish, so one that needs it must ask for it itself.
void blend(bool on) {
  namespace gfx = _korva_vi::vi_map;
  gfx::GLSetBlend(on);
  if (on) gfx::GLBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

}  // namespace

// ---- Life cycle ---------------------------------------------------------------

QRVOverlayView::QRVOverlayView(std::shared_ptr<QRVOverlay> overlay)
    : korva::ui::View(korva::ui::Rect{}), overlay_(std::move(overlay)) {
  // Fully transparent, so the map shows through wherever the overlay paints nothing.
  setBackgroundColor(korva::ui::Color{0, 0, 0, 0});
  // Taken once, at construction. Its origin is the zero point of the view coordinates in the
  // conversions below; without an overlay it is an empty rectangle.
  boundingMapRect_ = overlay_ ? overlay_->boundingMapRect() : QRVMapRect{};
  g_screenScale = static_cast<int>(QRSDKDeviceInfo::retinaScreenScale());
  // The cast drops fractions, so a scale below 1 would become 0 and take every line width with it.
  if (g_screenScale < 1) g_screenScale = 1;
  if (overlay_) {
    // An overlay that already knows its map view links this view at once; otherwise the link waits
    // for setOverlayGeometryDelegate.
    if (auto mapView = overlay_->overlayGeometryDelegate().lock()) {
      setOverlayGeometryDelegate(mapView);
    }
  }
}

QRVOverlayView::~QRVOverlayView() = default;

int QRVOverlayView::screenScale() { return g_screenScale; }

void QRVOverlayView::setOverlayGeometryDelegate(const std::shared_ptr<QRVBaseView>& mapView) {
  if (!delegate_) delegate_ = std::make_shared<QRVOverlayViewInternal>();
  delegate_->setMapView(mapView);
  // Passing null breaks the link: gl() then finds no map view, beginFrame fails and the passes
  // draw nothing.
  internalMapView_ = mapView ? mapView->getMapView() : nullptr;
}

// Falls back to a default status when there is no delegate or its map view is gone, so callers
// need no null check.
QRMapStatus QRVOverlayView::status() const {
  if (delegate_) {
    if (auto mapView = delegate_->mapView()) return mapView->getIntenalMapStatus();
  }
  return QRMapStatus{};
}

// Follows the chain from map view to map control to GL object and answers null at the first
// missing link. The pointer stays owned by the map side.
CVQGL* QRVOverlayView::gl() const {
  const std::shared_ptr<MapView> mapView = internalMapView_.lock();
  if (!mapView) return nullptr;
  IVMapbaseInterface* control =
      QRMapViewManager::sharedInstance().getCMapControlWithMapView(mapView);
  return control != nullptr ? control->GetQGL() : nullptr;
}

// ---- Textures -------------------------------------------------------------------

std::uint32_t Next2Pow2(std::uint32_t value) {
  // Rounds up to a power of two: 100 gives 128 and 128 stays 128. The loop stops at 2^31, because
  // one more shift would make p zero and never end; a larger value such as 2^31 + 1 answers 0,
  // which callers take as failure.
  if (value == 0) return 0;
  std::uint32_t p = 1;
  while (p < value && p < (1u << 31)) p <<= 1;
  return p < value ? 0 : p;
}

std::vector<std::uint8_t> QRVTexturePixels(const std::uint8_t* pixels, std::uint32_t width,
                                           std::uint32_t height, std::uint32_t textureWidth,
                                           std::uint32_t textureHeight) {
  // The texture must be at least as large as the image on both sides; otherwise the row copies
  // would run past the end, so the answer is empty.
  if (pixels == nullptr || width == 0 || height == 0 || textureWidth < width ||
      textureHeight < height) {
    return {};
  }
  const std::uint64_t bytes = std::uint64_t{textureWidth} * textureHeight * 4;
  if (bytes > std::numeric_limits<std::size_t>::max() / 2) return {};
  // Starts as zeros, which leaves the padding to the right of and below the image transparent.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(bytes), 0);
  const std::size_t row = std::size_t{width} * 4;
  for (std::uint32_t y = 0; y < height; ++y) {
    // Source and target rows differ in length. A 3 x 2 image in a 4 x 2 texture copies 12 bytes to
    // offsets 0 and 16, and 4 zero bytes follow each row.
    std::memcpy(&out[std::size_t{y} * textureWidth * 4], &pixels[std::size_t{y} * row], row);
  }
  return out;
}

// Draws the image into a bitmap, pads it to power-of-two sides and uploads it. An image of 100 x
// 30 points becomes a 128 x 32 texture, and the returned width and height are those padded sides.
// Every refusal answers nothing and leaves the caller's present texture alone.
std::optional<QRVOverlayView::Texture> QRVOverlayView::makeTexture(const korva::ui::Image& image) {
  const double pw = image.size().width, ph = image.size().height;
  // Sizes in points, truncated; computed in 64 bits.
  const auto w = std::isfinite(pw) && pw >= 1 ? static_cast<std::uint64_t>(pw) : 0;
  const auto h = std::isfinite(ph) && ph >= 1 ? static_cast<std::uint64_t>(ph) : 0;
  // The limit of 2^30 keeps the casts to 32 bits exact and lets Next2Pow2 find a power for either
  // side.
  if (w == 0 || h == 0 || w > (1u << 30) || h > (1u << 30)) {
    logLine("stroke texture refused: an image side is 0 or too large");
    return std::nullopt;
  }
  // OpenGL ES 2 repeats a texture only when its sides are powers of two, and drawTexturedLine sets
  // GL_REPEAT.
  const std::uint32_t tw = Next2Pow2(static_cast<std::uint32_t>(w));
  const std::uint32_t th = Next2Pow2(static_cast<std::uint32_t>(h));
  const std::shared_ptr<MapView> mapView = internalMapView_.lock();
  const std::shared_ptr<KorvaMapEAGLView> surface = mapView ? mapView->eaglmapview() : nullptr;
  if (surface) surface->setCurrentContext();
  // Hands the context back on every way out, the early returns included. It is destroyed at the
  // end of the function, so the upload still runs with the map's context current.
  struct Recover {
    const std::shared_ptr<KorvaMapEAGLView>& surface;
    ~Recover() {
      if (surface) surface->recoverCurrentContext();
    }
  } recover{surface};
  if (!korva::GLName::canAdopt()) {
    logLine("stroke texture refused: no GL context");
    return std::nullopt;
  }
  // Starts at 0 because a failing glGetIntegerv leaves it untouched; the test below then refuses
  // the image.
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  // Checked before the bitmap is allocated, so an oversized image costs no memory.
  if (tw == 0 || th == 0 || maxSize <= 0 || tw > static_cast<std::uint32_t>(maxSize) ||
      th > static_cast<std::uint32_t>(maxSize)) {
    logLine("stroke texture refused: " + std::to_string(tw) + " x " + std::to_string(th) +
            " is larger than the GL limit " + std::to_string(maxSize));
    return std::nullopt;
  }
  // The image drawn into a bitmap of its size in points, premultiplied.
  std::vector<std::uint8_t> drawn(static_cast<std::size_t>(w * h * 4), 0);
  {
    // Lives in its own block, so the context that writes into `drawn` is gone before those bytes
    // are moved or copied.
    auto context = korva::ui::GraphicsContext::createForPixels(drawn.data(), static_cast<int>(w),
                                                               static_cast<int>(h));
    if (!context) return std::nullopt;
    context->drawImage(image,
                       korva::ui::Rect{0, 0, static_cast<double>(w), static_cast<double>(h)});
  }
  // Sides that are powers of two already need no padding, and the bitmap is moved instead of
  // copied.
  std::vector<std::uint8_t> texture =
      tw == w && th == h ? std::move(drawn)
                         : QRVTexturePixels(drawn.data(), static_cast<std::uint32_t>(w),
                                            static_cast<std::uint32_t>(h), tw, th);
  if (texture.empty()) return std::nullopt;
  unsigned name = 0;
  _korva_vi::vi_map::CreateTextrue(name, tw, th, 32, texture.data());
  if (name == 0) return std::nullopt;
  Texture made;
  // From here the GLName owns the texture, so the caller gets ownership together with the size.
  made.name = korva::GLName::adopt(korva::GLNameKind::texture, name);
  made.width = static_cast<std::int32_t>(tw);
  made.height = static_cast<std::int32_t>(th);
  return made;
}

// Takes ownership of a texture the caller made; 0 is ignored and keeps the present one. The map
// view's context is made current first, since a texture name means something only in its own
// context or one sharing with it.
void QRVOverlayView::setStrokeTextureID(unsigned name) {
  if (name == 0) return;
  const std::shared_ptr<MapView> mapView = internalMapView_.lock();
  const std::shared_ptr<KorvaMapEAGLView> surface = mapView ? mapView->eaglmapview() : nullptr;
  if (surface) surface->setCurrentContext();
  strokeTexture_.reset();
  strokeTexture_ = korva::GLName::adopt(korva::GLNameKind::texture, name);
  if (!strokeTexture_)
    logLine("stroke texture " + std::to_string(name) + " not adopted: no GL context");
  if (surface) surface->recoverCurrentContext();
}

// Null clears the stroke texture, while an image that cannot be loaded leaves the old one in
// place; both answer 0. Success marks the texture as custom, so a caller that loads a default
// picture through here has to clear that mark afterwards.
unsigned QRVOverlayView::loadStrokeTextureImage(const std::shared_ptr<korva::ui::Image>& image) {
  if (!image) {
    strokeTexture_.reset();
    return 0;
  }
  std::optional<Texture> made = makeTexture(*image);
  if (!made) return 0;
  strokeTextureWidth_ = made->width;
  strokeTextureHeight_ = made->height;
  strokeTexture_ = std::move(made->name);
  keepScaleFlag_ = true;
  customStrokeTexture_ = strokeTexture_.get() != 0;
  return strokeTexture_.get();
}

bool QRVOverlayView::loadStrokeTextureImages(
    const std::vector<std::shared_ptr<korva::ui::Image>>& images) {
  if (images.empty()) return false;
  // Stays 0 until the whole list has been walked. A null image ends the walk, and drawing then
  // treats the view as one without part textures.
  strokeTextureCount_ = 0;
  partTextures_ = std::vector<Texture>(images.size());
  int loaded = 0;
  for (const auto& image : images) {
    if (!image) return false;
    // The slot number moves on only after a success, so the loaded textures sit side by side from
    // 0. If the second of three images fails, the third goes into slot 1 and the count is 2.
    if (loadStrokeTextureImages(image, loaded) != 0) ++loaded;
  }
  strokeTextureCount_ = loaded;
  return loaded > 0;
}

// Fills one existing slot; the vector is never grown here. A null image empties the slot, a failed
// load keeps what was there, and both answer 0, as an index out of range does.
unsigned QRVOverlayView::loadStrokeTextureImages(const std::shared_ptr<korva::ui::Image>& image,
                                                 int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= partTextures_.size()) return 0;
  Texture& slot = partTextures_[static_cast<std::size_t>(index)];
  if (!image) {
    slot.name.reset();
    return 0;
  }
  std::optional<Texture> made = makeTexture(*image);
  if (!made) return 0;
  slot = std::move(*made);
  keepScaleFlag_ = true;
  return slot.name.get();
}

// Answers 0, which is never a texture name in GL, for an index out of range or an empty slot.
unsigned QRVOverlayView::partTextureID(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= partTextures_.size()) return 0;
  return partTextures_[static_cast<std::size_t>(index)].name.get();
}

void QRVOverlayView::loadDefaultTexture(const char* path) {
  const std::filesystem::path file = korva::paths::bundle(kQRVMapApiBundleName) / path;
  loadStrokeTextureImage(korva::ui::Image::fromFile(file.string()));
}

// ---- Conversions ----------------------------------------------------------------

korva::ui::Point QRVOverlayView::pointForMapPoint(QRVMapPoint point) {
  const std::shared_ptr<QRVBaseView> m = delegate_ ? delegate_->mapView() : nullptr;
  if (!m) return {point.x, point.y};
  const korva::Coordinate c = QRVCoordinateForMapPointInternal(point);
  // A path view asks for points in its own coordinates, so no origin has to be taken off.
  if (isPathView()) return m->convertCoordinate(c, this);
  // Other views measure from the corner of the bounding rectangle: a point at (120, 80) in the map
  // view with the corner at (100, 50) gives (20, 30).
  const korva::ui::Point p = m->convertCoordinate(c, m->getMapView().get());
  const korva::ui::Point o = m->convertCoordinate(
      QRVCoordinateForMapPointInternal(boundingMapRect_.origin), m->getMapView().get());
  return {p.x - o.x, p.y - o.y};
}

// The inverse of pointForMapPoint. It adds the corner's position back before asking the map view,
// so both must use the same boundingMapRect_ origin.
QRVMapPoint QRVOverlayView::mapPointForPoint(korva::ui::Point point) {
  const std::shared_ptr<QRVBaseView> m = delegate_ ? delegate_->mapView() : nullptr;
  if (!m) return {point.x, point.y};
  if (isPathView()) return QRVMapPointForCoordinateInternal(m->convertPoint(point, this));
  const korva::ui::Point o = m->convertCoordinate(
      QRVCoordinateForMapPointInternal(boundingMapRect_.origin), m->getMapView().get());
  return QRVMapPointForCoordinateInternal(
      m->convertPoint({point.x + o.x, point.y + o.y}, m->getMapView().get()));
}

// Converts like pointForMapPoint: straight into a path view's coordinates, or relative to the
// bounding rectangle's corner for other views.
korva::ui::Rect QRVOverlayView::rectForMapRect(const QRVMapRect& rect) {
  const std::shared_ptr<QRVBaseView> m = delegate_ ? delegate_->mapView() : nullptr;
  if (!m) return {rect.origin.x, rect.origin.y, rect.size.width, rect.size.height};
  korva::ui::Rect r;
  if (isPathView()) {
    r = m->convertMapRect(rect, this);
  } else {
    r = m->convertMapRect(rect, m->getMapView().get());
    const korva::ui::Point o = m->convertCoordinate(
        QRVCoordinateForMapPointInternal(boundingMapRect_.origin), m->getMapView().get());
    r.origin.x -= o.x;
    r.origin.y -= o.y;
  }
  // A single point or a level line has no width or height, and an empty rectangle would mark
  // nothing for redrawing, so a zero side becomes 1. A rectangle whose origin is not finite is no
  // real place and keeps its zero size.
  if (std::isfinite(rect.origin.x) && std::isfinite(rect.origin.y)) {
    if (r.size.width == 0) r.size.width = 1;
    if (r.size.height == 0) r.size.height = 1;
  }
  return r;
}

QRVMapRect QRVOverlayView::mapRectForRect(const korva::ui::Rect& rect) {
  const std::shared_ptr<QRVBaseView> m = delegate_ ? delegate_->mapView() : nullptr;
  if (!m) return {{rect.origin.x, rect.origin.y}, {rect.size.width, rect.size.height}};
  korva::ui::Rect r = rect;
  const korva::ui::View* into = this;
  // The map view can only convert from its own coordinates here, so the corner's offset is added
  // first and `into` is switched to match.
  if (!isPathView()) {
    const korva::ui::Point o = m->convertCoordinate(
        QRVCoordinateForMapPointInternal(boundingMapRect_.origin), m->getMapView().get());
    r.origin.x += o.x;
    r.origin.y += o.y;
    into = m->getMapView().get();
  }
  const QRVCoordinateRegion region = m->convertRect(r, into);
  // Only the centre goes through the coordinate conversion; the span is passed on as it is.
  return QRVInternalMapRectForCoordinateRegion(
      {QRTransCoordinateToKorvaIfNeed(region.center), region.span});
}

// ---- Drawing through the view system -------------------------------------------------

bool QRVOverlayView::canDrawMapRect(const QRVMapRect&, float) { return true; }
void QRVOverlayView::update3DView(double, double) {}
void QRVOverlayView::drawMapRect(const QRVMapRect&, float, korva::ui::GraphicsContext&) {}

void QRVOverlayView::setNeedsDisplayInMapRect(const QRVMapRect& mapRect) {
  const korva::ui::Rect r = rectForMapRect(mapRect);
  // Only the converted size counts: the marked area starts at the view's own corner, wherever the
  // map rectangle lies.
  setNeedsDisplayInRect({0, 0, r.size.width, r.size.height});
}

void QRVOverlayView::draw(korva::ui::GraphicsContext& context, const korva::ui::Rect& rect) {
  const QRVMapRect mapRect = mapRectForRect(rect);
  // The fraction of the level is dropped, so the zoom scale changes in steps. Level 16.7 counts as
  // 16 and gives 1 / 2^2 = 0.25; level 18 gives 1.
  const double level = std::trunc(status().level);
  const auto zoomScale = static_cast<float>(1.0 / std::exp2(18.0 - level));
  drawMapRect(mapRect, zoomScale, context);
}

// ---- GL passes ------------------------------------------------------------------

namespace {

// The places of a view's passes in its geometry; the parts of a line follow
// kFirstPartSlot, one each.
enum GeometrySlot : int {
  // Each pass has a slot of its own, so a view that draws an area and then its outline keeps both
  // builds instead of overwriting one with the other in each frame.
  kLineSlot,
  kDashedSlot,
  kRegionSlot,
  kAreaSlot,
  kTexturedSlot,
  // Has to stay last: part k uses kFirstPartSlot + k, and a pass listed after it would share a
  // slot with a part.
  kFirstPartSlot
};

_VPoint3 integerPoint(QRVMapPoint point) {
  const _korva_vi::_VPoint p = MctPointForQRVMapPoint(point);
  return {p.x, p.y, 0};
}

std::vector<_VPoint3> integerPoints(const QRVMapPoint* points, std::uint64_t count, bool looped) {
  std::vector<_VPoint3> out;
  out.reserve(static_cast<std::size_t>(count) + (looped ? 1 : 0));
  for (std::uint64_t k = 0; k < count; ++k) out.push_back(integerPoint(points[k]));
  // Closing repeats the first point, so three looped points come out as four and the last segment
  // needs no special case.
  if (looped && !out.empty()) out.push_back(out.front());
  return out;
}

// The Mercator points of a part's coordinates, (longitude, latitude) as given.
std::vector<_VPoint3> partPoints(const korva::Coordinate* part, std::uint64_t count) {
  std::vector<_VPoint3> out;
  out.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t k = 0; k < count; ++k) {
    const _korva_vi::_VDPoint mc = _korva_vi::ll2mc({part[k].longitude, part[k].latitude});
    out.push_back({QRVTruncToInt32(mc.x), QRVTruncToInt32(mc.y), 0});
  }
  return out;
}

// Points relative to `origin`, as single-precision vertices.
std::vector<_VPointF3> relativePoints(const QRVMapPoint* points, std::uint64_t count,
                                      _VPoint3 origin) {
  std::vector<_VPointF3> out;
  // One place more than the points, for the closing point that renderLines may add.
  out.reserve(static_cast<std::size_t>(count) + 1);
  for (std::uint64_t k = 0; k < count; ++k) {
    const _VPoint3 p = integerPoint(points[k]);
    // A float holds whole numbers exactly only up to 2^24, and map coordinates can be larger.
    // Subtracting in double first leaves small numbers: 20000175 with an origin at 20000000
    // becomes 175 exactly.
    out.push_back({static_cast<float>(p.x - static_cast<double>(origin.x)),
                   static_cast<float>(p.y - static_cast<double>(origin.y)), 0});
  }
  return out;
}

}  // namespace

// What one pass built, kept while what it was built from stays the same: its
// input points (compared byte for byte), its build parameters and the GL
// context. Vertices are relative to `origin`; ranges drawn apart (a line's
// strip and its caps) carry their own offset from it. The data lives in
// buffers of the context; where none can be made, in the client arrays.
struct QRVOverlayView::Geometry {
  using Params = std::array<double, 6>;
  struct Range {
    int first = 0;
    int count = 0;
    _VPointF3 offset{0, 0, 0};
  };

  // The context test has a special case. When the context of the build has died and there is none
  // now, both sides are null and look equal; hadContext tells this apart from a build made without
  // a context, whose arrays are still good. A NaN parameter equals nothing, so it forces a rebuild
  // each time.
  bool matches(const Frame& f, const void* data, std::size_t bytes, const Params& p) const {
    const std::shared_ptr<korva::ui::GLESContext> now = f.mapView ? f.mapView->context() : nullptr;
    return built && params == p && context.lock() == now && (now || !hadContext) &&
           input.size() == bytes && (bytes == 0 || std::memcmp(input.data(), data, bytes) == 0);
  }

  // Forgets what was built and records what the new build is made from.
  void start(const Frame& f, const void* data, std::size_t bytes, const Params& p) {
    const std::shared_ptr<korva::ui::GLESContext> now = f.mapView ? f.mapView->context() : nullptr;
    context = now;
    hadContext = now != nullptr;
    const auto* first = static_cast<const unsigned char*>(data);
    // A copy of the bytes, because the model may change its points in place and a kept pointer
    // would then compare equal to itself.
    input.assign(first, first + bytes);
    params = p;
    // Set before anything is built, so an empty result is remembered too and not tried again until
    // the input changes.
    built = true;
    vertices.SetSize(0, 0);
    texCoords.SetSize(0, 0);
    indices.SetSize(0, 0);
    shortIndices.clear();
    ranges.clear();
    vertexBuffer.reset();
    texCoordBuffer.reset();
    indexBuffer.reset();
    vertexCount = indexCount = 0;
    shortIndex = false;
  }

  // Indices the context can draw: 32-bit ones as they are, or, without the
  // extension, 16-bit copies when every vertex is addressable; none (logged
  // once) when a vertex is not.
  void fitIndices(bool indexUint, bool* loggedTooLong) {
    // Has to run between building and upload, since upload takes the index count and type from
    // here.
    if (indexUint || indices.GetSize() == 0) return;
    // With 65535 vertices the highest index is 65534, which fits 16 bits. A line of 40000 vertices
    // gets short copies, while one of 70000 loses its indices; its count becomes 0 and the pass
    // skips it.
    if (vertices.GetSize() > 65535) {
      if (!*loggedTooLong) {
        logLine("a line of " + std::to_string(vertices.GetSize()) +
                " vertices needs 32-bit indices, which this GL context lacks; not drawn");
        *loggedTooLong = true;
      }
      indices.RemoveAll();
      return;
    }
    shortIndex = true;
    shortIndices.resize(static_cast<std::size_t>(indices.GetSize()));
    for (int k = 0; k < indices.GetSize(); ++k) {
      shortIndices[static_cast<std::size_t>(k)] = static_cast<std::uint16_t>(indices[k]);
    }
    indices.RemoveAll();
  }

  // Moves the arrays into buffers of the current context when it can own
  // them; otherwise they stay in client memory.
  void upload() {
    // The counts are taken before the arrays are emptied and before any early return, because
    // drawing reads them in both cases, with buffers and without.
    vertexCount = vertices.GetSize();
    indexCount = shortIndex ? static_cast<int>(shortIndices.size()) : indices.GetSize();
    hasTexCoords = texCoords.GetSize() > 0;
    if (!korva::GLName::canAdopt() || vertexCount == 0) return;
    korva::GLName v = korva::GLName::generate(korva::GLNameKind::buffer);
    korva::GLName t =
        hasTexCoords ? korva::GLName::generate(korva::GLNameKind::buffer) : korva::GLName();
    korva::GLName i =
        indexCount > 0 ? korva::GLName::generate(korva::GLNameKind::buffer) : korva::GLName();
    // All or nothing: when one name is missing, the others are released as they go out of scope,
    // and the complete arrays stay in client memory for bind to use.
    if (!v || (hasTexCoords && !t) || (indexCount > 0 && !i)) return;
    glBindBuffer(GL_ARRAY_BUFFER, v.get());
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(sizeof(_VPointF3)) * vertexCount,
                 vertices.GetData(), GL_STATIC_DRAW);
    if (t) {
      glBindBuffer(GL_ARRAY_BUFFER, t.get());
      glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(sizeof(float)) * texCoords.GetSize(),
                   texCoords.GetData(), GL_STATIC_DRAW);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (i) {
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, i.get());
      if (shortIndex) {
        glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                     static_cast<GLsizeiptr>(sizeof(std::uint16_t) * shortIndices.size()),
                     shortIndices.data(), GL_STATIC_DRAW);
      } else {
        glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                     static_cast<GLsizeiptr>(sizeof(std::uint32_t)) * indexCount, indices.GetData(),
                     GL_STATIC_DRAW);
      }
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }
    // Stored only after every upload call, so the members never name a buffer that was not given
    // its data.
    vertexBuffer = std::move(v);
    texCoordBuffer = std::move(t);
    indexBuffer = std::move(i);
    // glBufferData has copied the contents, so the client arrays can be released.
    vertices.RemoveAll();
    texCoords.RemoveAll();
    indices.RemoveAll();
    shortIndices = {};
  }

  // The arrays for drawing; whatever buffers the map left bound are replaced.
  void bind() const {
    // Without a buffer this binds 0, and GL then reads the last argument of glVertexAttribPointer
    // as a client address. With a buffer the same argument is an offset, hence the null.
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer.get());
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, vertexBuffer ? nullptr : vertices.GetData());
    if (hasTexCoords) {
      glBindBuffer(GL_ARRAY_BUFFER, texCoordBuffer.get());
      glEnableVertexAttribArray(2);
      glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 0,
                            texCoordBuffer ? nullptr : texCoords.GetData());
    } else {
      // An array left enabled by earlier drawing would otherwise still be read, with a pointer
      // that does not belong to this shape.
      glDisableVertexAttribArray(2);
    }
    // The attribute pointers keep the buffer they were set with, so the array binding can go. The
    // index binding is read by the draw call itself and must stay until unbind.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer.get());
  }
  void drawElements() const {
    // Null is offset 0 in the bound index buffer; without one it is replaced by the address of the
    // client array.
    const void* from = nullptr;
    if (!indexBuffer) {
      from = shortIndex ? static_cast<const void*>(shortIndices.data())
                        : static_cast<const void*>(indices.GetData());
    }
    glDrawElements(GL_TRIANGLES, indexCount, shortIndex ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                   from);
  }
  // Leaves no buffer bound for the map's client-side arrays.
  static void unbind() { glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0); }

  // The matrix translation of a point `offset` from the origin, in pixels.
  _VPointF3 translation(const Frame& f, const _VPointF3& offset) const {
    // Worked out anew for each frame from the current centre. With the origin at 1000, the centre
    // at 600, no offset and s = 4 the shift is 100 pixels.
    return {static_cast<float>((origin.x - f.status.center.x + offset.x) / f.s),
            static_cast<float>((origin.y - f.status.center.y + offset.y) / f.s), 0};
  }

  // Weak, so a cached shape does not keep a GL context alive.
  std::weak_ptr<korva::ui::GLESContext> context;
  bool hadContext = false;
  bool built = false;
  std::vector<unsigned char> input;
  Params params{};

  // The first input point of the build. Vertices mean nothing without it, so it changes only
  // together with them.
  _VPoint3 origin{0, 0, 0};
  std::vector<Range> ranges;
  OverlayVertexArray vertices;
  OverlayTexCoordArray texCoords;
  OverlayIndexArray indices;
  std::vector<std::uint16_t> shortIndices;
  korva::GLName vertexBuffer;
  korva::GLName texCoordBuffer;
  korva::GLName indexBuffer;
  // Both counts stay valid after upload has emptied the arrays; drawing must use them and not
  // GetSize.
  int vertexCount = 0;
  int indexCount = 0;
  bool hasTexCoords = false;
  bool shortIndex = false;
};

QRVOverlayView::Geometry& QRVOverlayView::geometry(int slot) {
  const auto index = static_cast<std::size_t>(slot);
  // Growing the vector moves only the owning pointers, so a Geometry reference obtained earlier
  // stays valid.
  if (geometries_.size() <= index) geometries_.resize(index + 1);
  if (!geometries_[index]) geometries_[index] = std::make_unique<Geometry>();
  return *geometries_[index];
}

void QRVOverlayView::dropGeometryFrom(int slot) {
  // Destroys the slots from `slot` on together with their buffers; a shorter vector is left as it
  // is.
  if (geometries_.size() > static_cast<std::size_t>(slot)) {
    geometries_.resize(static_cast<std::size_t>(slot));
  }
}

void QRVOverlayView::renderLines(const QRVMapPoint* points, std::uint64_t count,
                                 const std::optional<Colour>& strokeColor, double lineWidth,
                                 bool looped) {
  if (points == nullptr || count == 0 || !strokeColor) return;
  Frame f;
  if (!beginFrame(f)) return;
  // The width in map units that gives the wanted pixels at this zoom: scale 2, width 3 and s = 4
  // give 24 units, drawn as 6 pixels. It is one of the build parameters, so a new zoom level
  // rebuilds the line.
  const auto width = static_cast<float>(g_screenScale * lineWidth * f.s);
  Geometry& g = geometry(kLineSlot);
  const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(QRVMapPoint);
  const Geometry::Params params{width, looped ? 1.0 : 0.0};
  if (!g.matches(f, points, bytes, params)) {
    g.start(f, points, bytes, params);
    g.origin = integerPoint(points[0]);
    std::vector<_VPointF3> pts = relativePoints(points, count, g.origin);
    if (looped) pts.push_back(pts.front());
    const auto n = static_cast<unsigned>(std::min<std::size_t>(pts.size(), 0xFFFFFFFFu));
    QGLCreatePolyLineCropFixedList2(&g.vertices, pts.data(), n, false, true, width);
    // The strip must be the first range, since the draw loop tells it from the caps by its place.
    g.ranges.push_back({0, g.vertices.GetSize(), {0, 0, 0}});
    // A cap needs a neighbouring point for its direction, so a single point gets none.
    if (n >= 2) {
      const std::pair<const _VPointF3*, const _VPointF3*> ends[] = {{&pts[0], &pts[1]},
                                                                    {&pts[n - 1], &pts[n - 2]}};
      for (const auto& [end, neighbour] : ends) {
        // Read before the cap is appended, so the difference afterwards is the number of vertices
        // it added.
        const int first = g.vertices.GetSize();
        CreateRoundHatPoints(&g.vertices, *end, *neighbour, width);
        g.ranges.push_back({first, g.vertices.GetSize() - first, *end});
      }
    }
    g.upload();
  }
  blend(true);
  bool bound = false;
  for (const Geometry::Range& range : g.ranges) {
    // Each range gets a matrix of its own, because the caps are placed by their end point and the
    // strip by the origin.
    const _VPointF3 t = g.translation(f, range.offset);
    f.push(t.x, t.y);
    if (range.count > 0 && f.use(0, *strokeColor)) {
      // The ranges share one vertex array, so binding it once serves them all.
      if (!bound) g.bind();
      bound = true;
      // The strip first, then a triangle fan for each cap.
      glDrawArrays(&range == &g.ranges.front() ? GL_TRIANGLE_STRIP : GL_TRIANGLE_FAN, range.first,
                   range.count);
    }
    f.pop();
  }
  Geometry::unbind();
  blend(false);
}

void QRVOverlayView::renderLines(const QRVMapPoint* points, std::uint64_t count,
                                 const std::optional<Colour>& strokeColor, double lineWidth,
                                 bool looped, bool dashed) {
  if (!dashed) {
    renderLines(points, count, strokeColor, lineWidth, looped);
    return;
  }
  if (points == nullptr || count == 0 || !strokeColor) return;
  Frame f;
  if (!beginFrame(f)) return;
  // The built-in dash picture is only a fallback; a stroke texture that is already there is used
  // for the dashes.
  if (!strokeTexture_) loadDefaultTexture(kQRVLineDashTextureImage);
  if (!strokeTexture_) return;
  // Dashes come from repeating the picture along the line: tiled is set, and the last argument
  // lets it repeat in S as well.
  drawTexturedLine(f, kDashedSlot, {points, nullptr, count, looped}, strokeTexture_.get(),
                   static_cast<float>(strokeTextureWidth_ * f.s),
                   static_cast<float>(g_screenScale * lineWidth * f.s), true, keepScaleFlag_,
                   *strokeColor, true);
}

void QRVOverlayView::renderTexturedLines(const QRVMapPoint* points, std::uint64_t count,
                                         double lineWidth, unsigned,
                                         const std::optional<Colour>& strokeColor, bool looped,
                                         bool tileTexture, bool keepScale) {
  if (points == nullptr || count == 0) return;
  // Without a texture the default picture would be used, and that one needs a colour; with
  // neither, the line is logged and left out.
  if (!strokeTexture_ && !strokeColor) {
    logLine(kQRVOverlayNoTextureNoColour);
    return;
  }
  Frame f;
  if (!beginFrame(f)) return;
  if (!strokeTexture_) {
    loadDefaultTexture(lineDash() ? kQRVLineDashTextureImage : kQRVLineTextureImage);
    // Must follow the load, which has just marked the picture as custom. The mark decides tiling
    // and colour below.
    customStrokeTexture_ = false;
  }
  if (!strokeTexture_) return;
  // The caller's tiling applies to a custom texture only; the default picture is tiled exactly
  // when the line is dashed.
  const bool tiled = customStrokeTexture_ ? tileTexture : lineDash();
  // A custom texture is drawn with white in place of the stroke colour.
  const Colour colour = strokeColor && !customStrokeTexture_ ? *strokeColor : kWhite;
  drawTexturedLine(f, kTexturedSlot, {points, nullptr, count, looped}, strokeTexture_.get(),
                   static_cast<float>(strokeTextureWidth_ * f.s),
                   static_cast<float>(g_screenScale * lineWidth * f.s), tiled, keepScale, colour,
                   false);
}

void QRVOverlayView::renderTexturedLines(const QRVMapPoint* points, std::uint64_t count,
                                         double lineWidth, unsigned textureID, bool looped) {
  if (points == nullptr) return;
  // The ID serves only as a check: it must name the view's present stroke texture. Any other
  // value, 0 included, is logged and draws nothing.
  if (textureID != 0 && textureID == strokeTexture_.get()) {
    renderTexturedLines(points, count, lineWidth, textureID, std::nullopt, looped, false, false);
  } else {
    logLine(kQRVOverlayInvalidTextureID);
  }
}

void QRVOverlayView::renderTexturedLinesWithPartPoints(
    const std::vector<std::vector<korva::Coordinate>>& parts, double lineWidth,
    const korva::ValueArray& indexes, bool isFocus, bool tileTexture, bool keepScale) {
  if (parts.empty() || indexes.empty()) return;
  const bool hasPartTextures = strokeTextureCount_ > 0;
  // The parts need something to tell them apart, either textures or colours.
  if (!hasPartTextures && colors_.empty()) {
    logLine(kQRVOverlayNoPartTexturesNoColours);
    return;
  }
  Frame f;
  if (!beginFrame(f)) return;
  // The texture's length along the line, in pixels. It is the stroke texture's width when the
  // parts differ only by colour, the first part texture's height for a focused line, and the
  // stroke texture's height for an unfocused one.
  double length = 0;
  if (!hasPartTextures) {
    if (!strokeTexture_) {
      loadDefaultTexture(lineDash() ? kQRVLineDashTextureImage : kQRVLineTextureImage);
      customStrokeTexture_ = false;
    }
    length = strokeTextureWidth_;
  } else if (isFocus) {
    length = partTextures_.empty() ? 0 : partTextures_[0].height;
  } else {
    if (!strokeTexture_) loadDefaultTexture(kQRVLineNoFocusTextureImage);
    length = strokeTextureHeight_;
  }
  const auto width = static_cast<float>(g_screenScale * lineWidth * f.s);
  const bool tiled = hasPartTextures ? tileTexture : lineDash();
  // Parts and indexes are paired by position, and whatever the longer list has left over is not
  // drawn.
  const std::size_t drawn = std::min(parts.size(), indexes.size());
  for (std::size_t k = 0; k < drawn; ++k) {
    const auto index = static_cast<std::int64_t>(indexes[k].toDouble());
    unsigned texture = strokeTexture_.get();
    if (isFocus && hasPartTextures) {
      // Out-of-range indexes go to the nearest texture: with three textures, 7 uses the last and
      // -1 the first.
      const std::int64_t slot = std::clamp<std::int64_t>(index, 0, strokeTextureCount_ - 1);
      texture = partTextures_[static_cast<std::size_t>(slot)].name.get();
    }
    Colour colour = kWhite;
    if (!colors_.empty()) {
      // Colours treat the range differently from textures: any index outside it, a negative one
      // too, takes the last colour.
      colour = index >= 0 && static_cast<std::uint64_t>(index) < colors_.size()
                   ? colors_[static_cast<std::size_t>(index)]
                   : colors_.back();
    }
    if (texture == 0) continue;
    // The slot follows the part's position and not its index value, so two parts with the same
    // texture keep separate geometry.
    drawTexturedLine(f, kFirstPartSlot + static_cast<int>(k),
                     {nullptr, parts[k].data(), parts[k].size(), false}, texture,
                     static_cast<float>(length * f.s), width, tiled, keepScale, colour, false);
  }
  // When the line now has fewer parts than before, the geometry of the extra ones is released.
  dropGeometryFrom(kFirstPartSlot + static_cast<int>(drawn));
}

void QRVOverlayView::renderTexturedLinesWithPartPoints(
    const std::vector<std::vector<korva::Coordinate>>& parts, double lineWidth,
    const korva::ValueArray& indexes, bool isFocus) {
  if (parts.empty() || indexes.empty()) return;
  Frame f;
  if (!beginFrame(f)) return;
  const bool hasPartTextures = strokeTextureCount_ > 0;
  // The plain stroke texture is needed unless a focused line has part textures, so the default is
  // loaded only in the other cases.
  if ((!isFocus || !hasPartTextures) && !strokeTexture_) {
    loadDefaultTexture(kQRVLineNoFocusTextureImage);
  }
  const auto width = static_cast<float>(g_screenScale * lineWidth * f.s);
  const std::size_t drawn = std::min(parts.size(), indexes.size());
  for (std::size_t k = 0; k < drawn; ++k) {
    const auto index = static_cast<std::int64_t>(indexes[k].toDouble());
    unsigned texture = strokeTexture_.get();
    if (isFocus && hasPartTextures) {
      const std::int64_t slot = std::clamp<std::int64_t>(index, 0, strokeTextureCount_ - 1);
      texture = partTextures_[static_cast<std::size_t>(slot)].name.get();
    }
    if (texture == 0) continue;
    // Unlike the longer overload, this one ignores the part colours: it draws in white, always
    // tiled, with the scale flag that texture loading sets.
    drawTexturedLine(f, kFirstPartSlot + static_cast<int>(k),
                     {nullptr, parts[k].data(), parts[k].size(), false}, texture,
                     static_cast<float>(strokeTextureWidth_ * f.s), width, true, keepScaleFlag_,
                     kWhite, true);
  }
  dropGeometryFrom(kFirstPartSlot + static_cast<int>(drawn));
}

void QRVOverlayView::renderRegion(const QRVMapPoint* points, std::uint64_t count,
                                  const std::optional<Colour>& fillColor, bool usingTriangleFan) {
  if (points == nullptr || count == 0 || !fillColor) return;
  Frame f;
  if (!beginFrame(f)) return;
  Geometry& g = geometry(kRegionSlot);
  const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(QRVMapPoint);
  // No parameters: the vertices depend on the points alone, and the choice between fan and
  // triangles is made at the draw call.
  if (!g.matches(f, points, bytes, {})) {
    g.start(f, points, bytes, {});
    g.origin = integerPoint(points[0]);
    const std::vector<_VPointF3> pts = relativePoints(points, count, g.origin);
    g.vertices.SetSize(static_cast<int>(std::min<std::size_t>(pts.size(), 0x7FFFFFFF)));
    for (int k = 0; k < g.vertices.GetSize(); ++k) g.vertices[k] = pts[static_cast<std::size_t>(k)];
    g.upload();
  }
  blend(true);
  const _VPointF3 t = g.translation(f, {0, 0, 0});
  f.push(t.x, t.y);
  if (f.use(0, *fillColor)) {
    g.bind();
    // A fan fills the outline correctly only if every point can be reached in a straight line from
    // the first one inside the shape. Without the fan the points are taken in threes, so 7 points
    // give two triangles.
    glDrawArrays(usingTriangleFan ? GL_TRIANGLE_FAN : GL_TRIANGLES, 0, g.vertexCount);
    Geometry::unbind();
  }
  f.pop();
  blend(false);
}

void QRVOverlayView::renderATRegion(const QRVMapPoint* points, std::uint64_t count,
                                    const std::optional<Colour>& fillColor, bool) {
  if (points == nullptr || count == 0 || !fillColor) return;
  Frame f;
  if (!beginFrame(f)) return;
  Geometry& g = geometry(kAreaSlot);
  const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(QRVMapPoint);
  const bool indexUint = contextHasIndexUint(f.mapView);
  // The index width is fixed when the area is built, so a different answer has to cause a rebuild.
  const Geometry::Params params{indexUint ? 1.0 : 0.0};
  if (!g.matches(f, points, bytes, params)) {
    g.start(f, points, bytes, params);
    g.origin = integerPoint(points[0]);
    const std::vector<_VPointF3> pts = relativePoints(points, count, g.origin);
    // Splits the outline into indexed triangles, which lets it fill shapes that a fan from the
    // first point cannot.
    CreatePolySurfaceList(&g.vertices, &g.indices, pts.data(),
                          static_cast<unsigned>(std::min<std::size_t>(pts.size(), 0xFFFFFFFFu)));
    g.fitIndices(indexUint, &loggedTooLong_);
    g.upload();
  }
  // Zero when the outline gave no triangles or had too many vertices for the context. The empty
  // build stays cached, so later frames stop here cheaply.
  if (g.indexCount == 0) return;
  blend(true);
  const _VPointF3 t = g.translation(f, {0, 0, 0});
  f.push(t.x, t.y);
  if (f.use(0, *fillColor)) {
    g.bind();
    g.drawElements();
    Geometry::unbind();
  }
  f.pop();
  blend(false);
}

bool QRVOverlayView::beginFrame(Frame& f) const {
  // Held in the frame, so the map view cannot go away in the middle of a pass.
  f.mapView = internalMapView_.lock();
  f.gl = gl();
  if (f.gl == nullptr || !f.gl->m_pMatrixStack || !f.gl->m_pGLProgramCache) return false;
  f.stack = f.gl->m_pMatrixStack.get();
  f.status = status();
  // Map units per pixel double with each level down from 18: level 18 gives 1, level 16 gives 4
  // and level 20 gives 0.25.
  f.s = std::exp2(18.0 - f.status.level);
  // The passes divide by s, so a level that makes it zero, infinite or NaN ends the pass here.
  return std::isfinite(f.s) && f.s > 0;
}

void QRVOverlayView::drawTexturedLine(const Frame& f, int slot, const LineInput& line,
                                      unsigned texture, float textureLength, float width,
                                      bool tiled, bool keepScale, const Colour& colour,
                                      bool repeatS) {
  // The closing point counts, so a looped line passes with one point and an open one needs two.
  if (texture == 0 || line.count + (line.looped ? 1 : 0) < 2) return;
  Geometry& g = geometry(slot);
  // A line comes either as map points or as coordinates; the pointer that is set also decides the
  // element size and the conversion below.
  const void* input = line.mapPoints != nullptr ? static_cast<const void*>(line.mapPoints)
                                                : static_cast<const void*>(line.coordinates);
  const std::size_t bytes =
      static_cast<std::size_t>(line.count) *
      (line.mapPoints != nullptr ? sizeof(QRVMapPoint) : sizeof(korva::Coordinate));
  const bool indexUint = contextHasIndexUint(f.mapView);
  // Holds what the builders depend on besides the points. Texture name and colour are absent on
  // purpose: they matter only at the draw call, so changing them rebuilds nothing.
  const Geometry::Params params{textureLength,           width,
                                tiled ? 1.0 : 0.0,       keepScale ? 1.0 : 0.0,
                                line.looped ? 1.0 : 0.0, indexUint ? 1.0 : 0.0};
  if (!g.matches(f, input, bytes, params)) {
    g.start(f, input, bytes, params);
    const std::vector<_VPoint3> pts = line.mapPoints != nullptr
                                          ? integerPoints(line.mapPoints, line.count, line.looped)
                                          : partPoints(line.coordinates, line.count);
    const auto n = static_cast<unsigned>(std::min<std::size_t>(pts.size(), 0xFFFFFFFFu));
    if (n >= 2) {
      g.origin = pts[0];
      if (tiled) {
        CreatePolyLineTextrueRepeatListS2(&g.vertices, &g.texCoords, &g.indices, pts.data(), n,
                                          textureLength, width, keepScale);
      } else {
        // The engine's builder appends a few elements at a time: room for
        // the whole line (about two pairs and twelve indices a point) is
        // made once, so a long track is not copied at every growth step.
        g.vertices.SetSize(0, static_cast<int>(std::min<std::uint64_t>(4ull * n + 8, 1u << 30)));
        // Two floats for each of the 4n + 8 vertices: 1000 points reserve 4008 vertices, 8016
        // floats and 12024 indices. The upper bound keeps the cast within an int.
        g.texCoords.SetSize(0, static_cast<int>(std::min<std::uint64_t>(8ull * n + 16, 1u << 30)));
        g.indices.SetSize(0, static_cast<int>(std::min<std::uint64_t>(12ull * n + 24, 1u << 30)));
        // The fixed builder offsets each side by its width argument: the line
        // comes out twice as wide as a tiled one.
        _korva_vi::vi_map::CreatePolyLineTextrueFixedListS(g.vertices, g.texCoords, g.indices,
                                                           pts.data(), n, textureLength, width);
      }
      g.fitIndices(indexUint, &loggedTooLong_);
    }
    g.upload();
  }
  if (g.indexCount == 0) return;
  namespace gfx = _korva_vi::vi_map;
  blend(true);
  const _VPointF3 t = g.translation(f, {0, 0, 0});
  f.push(t.x, t.y);
  // With the depth test on, depth values left by earlier drawing could hide parts of the line. It
  // is not switched back on here.
  gfx::GLSetDepthTest(false);
  if (f.use(3, colour)) {
    gfx::GLActiveTexture(GL_TEXTURE0);
    gfx::GLBindTexture2D(texture);
    // Wrap modes belong to the bound texture and not to the draw call, so they are set after the
    // bind. T always repeats, S only when the caller asks for it.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    if (repeatS) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    g.bind();
    g.drawElements();
    Geometry::unbind();
    // Switched off again because the passes that draw plain colours have no texture coordinates to
    // feed it.
    glDisableVertexAttribArray(2);
  }
  f.pop();
  blend(false);
}
