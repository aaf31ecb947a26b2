// Tile layers: the application's own raster tiles over the map, as overlay
// models. The map view hands a tile layer to its internal view, which makes
// an engine custom-tile layer for it and asks the model for tiles:
// - QRVURLTileLayer: the engine downloads the tiles from a URL template;
// - QRVSyncTileLayer: a subclass answers each tile at once (tileForX);
// - QRVAsyncTileLayer: a subclass answers each tile later (loadTileForX).
//
// The zoom range keeps 3 <= minZoom <= maxZoom <= 21; a setting the rules
// refuse leaves the layer unchanged. Accepted settings, and a new visible
// rectangle, reach the engine layer while the layer is on a map.
//
// Threads: settings and the map-view link belong to the main thread. The
// engine's id is read by the data thread (atomic). tileForX runs on a map's
// data thread and loadTileForX on a global queue, so subclasses make their
// images there; the result block may be called on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mapsdk/overlay/QRVObjectHash.h"
#include "mapsdk/overlay/QRVOverlay.h"
#include "mapsdk/overlay/QRVOverlayView.h"
#include "mapsdk/view/QRVGeometry.h"
#include "platform/ui/image.h"

class MapView;

inline constexpr std::int64_t kQRVTileLayerMinZoom = 3;
inline constexpr std::int64_t kQRVTileLayerMaxZoom = 21;

// The failure an asynchronous tile answers with.
struct QRVTileLoadError {
  std::string domain;
  std::int64_t code = 0;
  std::string localizedDescription;
};

inline constexpr const char* kQRVAsyncTileLoadErrorDomain = "QRVAsyncTileLoadErrorDomain";

class QRVTileLayer : public QRVOverlay, public std::enable_shared_from_this<QRVTileLayer> {
 public:
  // Zoom 3..21, the world as visible rectangle, off any map.
  QRVTileLayer() = default;
  ~QRVTileLayer() override = default;
  QRVTileLayer(const QRVTileLayer&) = delete;
  QRVTileLayer& operator=(const QRVTileLayer&) = delete;

  // The engine layer made for it while it is on a map; 0 otherwise. Set by
  // the internal map view only.
  std::uint64_t tileLayerID() const { return tileLayerID_.load(); }
  // The internal map view it is on; empty off a map.
  std::shared_ptr<MapView> mapView() const { return mapView_.lock(); }

  std::int64_t minZoom() const { return minZoom_; }
  std::int64_t maxZoom() const { return maxZoom_; }
  // Outside 3..21: ignored without a word; above maxZoom: logged, ignored.
  void setMinZoom(std::int64_t zoom);
  // Outside 3..21 or below minZoom: logged, ignored.
  void setMaxZoom(std::int64_t zoom);
  const QRVMapRect& visibleMapRect() const { return visibleMapRect_; }
  void setVisibleMapRect(const QRVMapRect& rect);
  // Sends the zoom range and visible rectangle to the engine layer while the
  // layer is on a map.
  void setTileShowPara();

  // Whether the map view may add the layer.
  virtual bool checkDataValid() const { return true; }

  // Never set: (0, 0) and an all-zero rectangle.
  korva::Coordinate coordinate() const override { return {}; }
  QRVMapRect boundingMapRect() const override { return {}; }
  // Every rectangle: the map view keeps the layer whatever is shown.
  bool respondsToIntersectsMapRect() const override { return true; }
  bool intersectsMapRect(const QRVMapRect&) const override { return true; }
  std::uint64_t hash() const override { return hash_.value(); }

 private:
  friend class MapView;
  void setTileLayerID(std::uint64_t id) { tileLayerID_.store(id); }
  void setMapView(std::weak_ptr<MapView> mapView) { mapView_ = std::move(mapView); }

  QRVObjectHash hash_;
  std::atomic<std::uint64_t> tileLayerID_{0};
  std::weak_ptr<MapView> mapView_;
  std::int64_t minZoom_ = kQRVTileLayerMinZoom;
  std::int64_t maxZoom_ = kQRVTileLayerMaxZoom;
  QRVMapRect visibleMapRect_ = QRVMapRectWorld();
};

class QRVURLTileLayer : public QRVTileLayer {
 public:
  // Keeps the template when checkURLTemplateValid accepts it; the layer is
  // made either way.
  explicit QRVURLTileLayer(const std::optional<std::string>& urlTemplate);
  static std::shared_ptr<QRVURLTileLayer> initWithURLTemplate(
      const std::optional<std::string>& urlTemplate) {
    return std::make_shared<QRVURLTileLayer>(urlTemplate);
  }

  // Empty when the template given was not valid.
  const std::optional<std::string>& URLTemplate() const { return URLTemplate_; }
  // Non-empty and holding each of "{x}", "{y}" and "{z}"; logs why not.
  static bool checkURLTemplateValid(const std::optional<std::string>& urlTemplate);
  bool checkDataValid() const override { return checkURLTemplateValid(URLTemplate_); }
  // Has the engine drop the layer's cached tiles; false off a map.
  bool cleanTileDataCache();

 private:
  std::optional<std::string> URLTemplate_;
};

class QRVSyncTileLayer : public QRVTileLayer {
 public:
  // The tile's image, or null for none; the base has none. Called on the
  // map's data thread.
  virtual std::shared_ptr<korva::ui::Image> tileForX(std::int64_t x, std::int64_t y,
                                                     std::int64_t zoom);
};

class QRVAsyncTileLayer : public QRVTileLayer {
 public:
  // The image, or null and the error.
  using Result = std::function<void(std::shared_ptr<korva::ui::Image>,
                                    const std::optional<QRVTileLoadError>&)>;
  // Subclasses call `result` once, from any thread. The base answers at once
  // with the error "QRVAsyncTileLoadErrorDomain", -1.
  virtual void loadTileForX(std::int64_t x, std::int64_t y, std::int64_t zoom, Result result);
};

// The view an application returns for a tile layer; the map view hands the
// layer to the engine when it first gets the view, and draws nothing itself.
class QRVTileLayerView : public QRVOverlayView {
 public:
  explicit QRVTileLayerView(std::shared_ptr<QRVTileLayer> tileLayer)
      : QRVOverlayView(tileLayer), tileLayer_(std::move(tileLayer)) {}
  static std::shared_ptr<QRVTileLayerView> initWithTileLayer(
      std::shared_ptr<QRVTileLayer> tileLayer) {
    return std::make_shared<QRVTileLayerView>(std::move(tileLayer));
  }
  const std::shared_ptr<QRVTileLayer>& tileLayer() const { return tileLayer_; }

 private:
  std::shared_ptr<QRVTileLayer> tileLayer_;
};
