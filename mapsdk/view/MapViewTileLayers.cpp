// The internal map view's custom tile layers: the engine layer made for each
// application tile layer, its parameters, its removal and cache, and the
// tile callback the engine asks for tiles through.
//
// Every tile layer on any map is in one process-wide list under its own
// mutex. The tile callback runs on a map's data thread, which holds that
// controller's data lock: it copies the matching layers under the list's
// mutex and asks them for tiles after releasing it, and the main thread never
// calls the engine while holding it, so a provider that waits for the main
// thread, or a removal that waits for a data lock, cannot close a cycle.
//
// Tile ids are opaque engine layer ids. An asynchronous answer records the
// id it was asked under and goes to the engine from the main queue, only
// while the layer still has that id and its view is on the manager's list;
// otherwise its pixels are freed.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "common/coord/coord_transform.h"
#include "engine/base/CVBundle.h"
#include "engine/base/CVMem.h"
#include "mapsdk/overlay/QRVTileLayer.h"
#include "mapsdk/view/MapView.h"
#include "mapsdk/view/QRMapViewManager.h"
#include "mapsdk/view/StringBridge.h"
#include "platform/base/dispatch.h"
#include "platform/base/log.h"
#include "platform/ui/graphics_context.h"

using _korva_framework::LayerHandle;
using _korva_vi::CVBundle;
using _korva_vi::CVString;

namespace {

void logLine(const char* line) { korva::log::info("mapview", line); }

constexpr int kTileSide = 256;
constexpr int kTileBytes = kTileSide * kTileSide * 4;  // 262144
// The engine's update type (reload on a status change and periodically)
// and interval for custom tile layers.
constexpr std::uint32_t kTileUpdateType = 10;
constexpr unsigned kTileUpdateInterval = 180000;
// The temporary store limit of a URL layer, in bytes.
constexpr int kTileStoreLimit = 52428800;

// The engine's data source of each tile-layer kind.
constexpr int kSourceSync = 0;
constexpr int kSourceURL = 1;
constexpr int kSourceAsync = 2;

// Every tile layer on a map, in the order they were added.
struct TileLayerList {
  std::mutex lock;
  std::vector<std::shared_ptr<QRVTileLayer>> layers;
};

TileLayerList& sdkTileLayers() {
  // Never destroyed: data threads may still look at it while statics go.
  static auto* list = new TileLayerList;
  return *list;
}

bool isListed(const QRVTileLayer& layer) {
  TileLayerList& list = sdkTileLayers();
  std::lock_guard hold(list.lock);
  return std::any_of(list.layers.begin(), list.layers.end(),
                     [&layer](const auto& listed) { return listed.get() == &layer; });
}

// Pixels of the engine's heap: freed here unless taken.
class TilePixels {
 public:
  TilePixels() : pixels_(_korva_vi::CVMem::Allocate(kTileBytes, __FILE__, __LINE__)) {}
  ~TilePixels() { _korva_vi::CVMem::Deallocate(pixels_); }
  TilePixels(const TilePixels&) = delete;
  TilePixels& operator=(const TilePixels&) = delete;
  std::uint8_t* get() const { return static_cast<std::uint8_t*>(pixels_); }
  void* take() { return std::exchange(pixels_, nullptr); }

 private:
  void* pixels_;
};

// The image scaled into a zero-filled 256 x 256 premultiplied RGBA bitmap;
// null when memory runs out.
std::unique_ptr<TilePixels> drawTile(const korva::ui::Image& image) {
  auto pixels = std::make_unique<TilePixels>();
  if (pixels->get() == nullptr) return nullptr;
  std::memset(pixels->get(), 0, kTileBytes);
  {
    // The pixels are final once the context goes.
    auto context = korva::ui::GraphicsContext::createForPixels(pixels->get(), kTileSide, kTileSide);
    if (!context) return nullptr;
    context->drawImage(image, korva::ui::Rect(0, 0, kTileSide, kTileSide));
  }
  return pixels;
}

// On the main queue: an asynchronous answer to the engine while its layer is
// still the one asked and its view is still a map; else it is dropped.
void deliverAsyncTile(const std::weak_ptr<QRVAsyncTileLayer>& weak, LayerHandle asked, int x, int y,
                      int zoom, const std::shared_ptr<TilePixels>& pixels) {
  const std::shared_ptr<QRVAsyncTileLayer> layer = weak.lock();
  if (!layer || asked == 0 || layer->tileLayerID() != asked) return;
  const std::shared_ptr<MapView> view = layer->mapView();
  if (!view) return;
  QRMapViewManager& manager = QRMapViewManager::sharedInstance();
  const auto& views = manager.getmapViewList();
  if (std::find(views.begin(), views.end(), view) == views.end()) return;
  IVMapbaseInterface* control = manager.getCMapControlWithMapView(view);
  if (control == nullptr) return;
  CVBundle bundle;
  bundle.SetInt(CVString("x"), x);
  bundle.SetInt(CVString("y"), y);
  bundle.SetInt(CVString("zoom"), zoom);
  if (pixels && pixels->get() != nullptr) {
    // The engine owns them from here on.
    bundle.SetHandle(CVString("imagedata"), pixels->take());
    bundle.SetInt(CVString("imagedatalength"), kTileBytes);
  }
  control->SetSDKTileData(asked, bundle);
}

void requestAsyncTile(const std::shared_ptr<QRVAsyncTileLayer>& target, LayerHandle asked, int x,
                      int y, int zoom) {
  std::weak_ptr<QRVAsyncTileLayer> weak = target;
  korva::DispatchQueue::global()->async([weak, asked, x, y, zoom] {
    const std::shared_ptr<QRVAsyncTileLayer> layer = weak.lock();
    if (!layer) return;
    layer->loadTileForX(x, y, zoom,
                        [weak, asked, x, y, zoom](std::shared_ptr<korva::ui::Image> image,
                                                  const std::optional<QRVTileLoadError>& error) {
                          std::shared_ptr<TilePixels> pixels;
                          if (image && !error) pixels = drawTile(*image);
                          korva::DispatchQueue::main()->async([weak, asked, x, y, zoom, pixels] {
                            deliverAsyncTile(weak, asked, x, y, zoom, pixels);
                          });
                        });
  });
}

// Kinds tested in this order: asynchronous, URL, synchronous.
int sourceOf(const QRVTileLayer& layer) {
  if (dynamic_cast<const QRVAsyncTileLayer*>(&layer) != nullptr) return kSourceAsync;
  if (dynamic_cast<const QRVURLTileLayer*>(&layer) != nullptr) return kSourceURL;
  if (dynamic_cast<const QRVSyncTileLayer*>(&layer) != nullptr) return kSourceSync;
  return -1;
}

bool finite(const QRVMapRect& rect) {
  return std::isfinite(rect.origin.x) && std::isfinite(rect.origin.y) &&
         std::isfinite(rect.size.width) && std::isfinite(rect.size.height);
}

}  // namespace

bool MapView::addTileLayer(const std::shared_ptr<QRVTileLayer>& layer) {
  if (!layer) return false;
  if (isListed(*layer)) {
    logLine("该tileLayer已添加到地图！");
    return false;
  }
  const int source = sourceOf(*layer);
  if (source < 0) {
    logLine("tileLayer 必须是QRVURLTileLayer、QRVSyncTileLayer或者QRVAsyncTileLayer对象");
    return false;
  }
  IVMapbaseInterface* control = controllerMapControl();
  if (control == nullptr) return false;
  const LayerHandle id =
      control->AddLayer(&MapView::GetSDKTileDataCallback,
                        static_cast<_korva_framework::EEXTENSIONUPDATATYPE>(kTileUpdateType),
                        kTileUpdateInterval, CVString("sdktile"));
  if (id == 0) return false;

  CVBundle init;
  init.SetHandle(CVString("sdktileaddr"), reinterpret_cast<void*>(id));
  init.SetInt(CVString("datasource"), source);
  if (source == kSourceURL) {
    init.SetInt(CVString("sdktiletmpmax"), kTileStoreLimit);
    const auto* url = static_cast<const QRVURLTileLayer*>(layer.get());
    const std::string text = url->URLTemplate().value_or(std::string());
    init.SetString(CVString("url"), _TRANS_NSSTRING_TO_CVSTRING(&text));
  }
  if (control->InitSDKTileDataEngine(init) == 0) return false;

  layer->setTileLayerID(id);
  layer->setMapView(std::static_pointer_cast<MapView>(shared_from_this()));
  updateTileLayerPara(*layer);
  control->ShowLayers(id, 1);
  control->UpdataLayers(id);

  TileLayerList& list = sdkTileLayers();
  std::lock_guard hold(list.lock);
  if (std::find(list.layers.begin(), list.layers.end(), layer) == list.layers.end()) {
    list.layers.push_back(layer);
  }
  return true;
}

bool MapView::updateTileLayerPara(QRVTileLayer& layer) {
  const LayerHandle id = layer.tileLayerID();
  if (id == 0) return false;
  if (layer.maxZoom() < layer.minZoom()) {
    logLine("tileLayer的maxZoom小于minZoom，参数未更新");
    return false;
  }
  const QRVMapRect& rect = layer.visibleMapRect();
  if (QRVMapRectIsNull(rect) || !finite(rect)) {
    logLine("tileLayer的visibleMapRect无效，参数未更新");
    return false;
  }
  const QRVCoordinateRegion region = QRVCoordinateRegionForMapRectInternal(rect);
  const korva::Coordinate centre = QRTransCoordinateToKorvaIfNeed(region.center);
  const double halfLat = region.span.latitudeDelta / 2;
  const double halfLon = region.span.longitudeDelta / 2;
  const _korva_vi::_VDPoint northWest =
      _korva_vi::ll2mc({centre.longitude - halfLon, centre.latitude + halfLat});
  const _korva_vi::_VDPoint southEast =
      _korva_vi::ll2mc({centre.longitude + halfLon, centre.latitude - halfLat});

  IVMapbaseInterface* control = controllerMapControl();
  if (control == nullptr) return false;
  CVBundle para;
  para.SetHandle(CVString("sdktileaddr"), reinterpret_cast<void*>(id));
  para.SetInt(CVString("maxlevel"), static_cast<int>(layer.maxZoom()));
  para.SetInt(CVString("minlevel"), static_cast<int>(layer.minZoom()));
  // Clamped to 32 bits, then truncated.
  para.SetInt(CVString("rectl"), QRVTruncToInt32(northWest.x));
  para.SetInt(CVString("rectt"), QRVTruncToInt32(northWest.y));
  para.SetInt(CVString("rectr"), QRVTruncToInt32(southEast.x));
  para.SetInt(CVString("rectb"), QRVTruncToInt32(southEast.y));
  return control->UpdateSDKTilePara(para) == 1;
}

bool MapView::removeTileLayer(const std::shared_ptr<QRVTileLayer>& layer) {
  if (!layer) return false;
  const LayerHandle id = layer->tileLayerID();
  if (id == 0) return false;
  {
    TileLayerList& list = sdkTileLayers();
    std::lock_guard hold(list.lock);
    std::erase(list.layers, layer);
  }
  IVMapbaseInterface* control = controllerMapControl();
  const bool removed = control != nullptr && control->RemoveLayer(id) == 1;
  if (removed) layer->setTileLayerID(0);
  return removed;
}

bool MapView::cleanTileDataCache(QRVTileLayer& layer) {
  const LayerHandle id = layer.tileLayerID();
  if (id == 0) return false;
  IVMapbaseInterface* control = controllerMapControl();
  return control != nullptr && control->CleanSDKTileDataCache(id) == 1;
}

int MapView::GetSDKTileDataCallback(CVBundle* bundle, LayerHandle layerId, void**) {
  if (bundle == nullptr || layerId == 0) return 0;
  const CVBundle copy(*bundle);
  const int x = copy.GetInt(CVString("x"));
  const int y = copy.GetInt(CVString("y"));
  const int zoom = copy.GetInt(CVString("zoom"));
  const int isSync = copy.GetInt(CVString("isSync"));
  if (isSync != 0 && isSync != 1) return 0;

  std::vector<std::shared_ptr<QRVTileLayer>> matching;
  {
    TileLayerList& list = sdkTileLayers();
    std::lock_guard hold(list.lock);
    for (const auto& layer : list.layers) {
      if (layer->tileLayerID() == layerId) matching.push_back(layer);
    }
  }

  if (isSync == 1) {
    for (const auto& layer : matching) {
      auto* sync = dynamic_cast<QRVSyncTileLayer*>(layer.get());
      if (sync == nullptr) continue;
      const std::shared_ptr<korva::ui::Image> image = sync->tileForX(x, y, zoom);
      if (!image) continue;
      std::unique_ptr<TilePixels> pixels = drawTile(*image);
      if (!pixels) return 0;
      // The engine owns them from here on.
      bundle->SetHandle(CVString("imagedata"), pixels->take());
      bundle->SetInt(CVString("imagedatalength"), kTileBytes);
      return 1;
    }
    return 0;
  }
  for (const auto& layer : matching) {
    if (auto async = std::dynamic_pointer_cast<QRVAsyncTileLayer>(layer)) {
      requestAsyncTile(async, layerId, x, y, zoom);
      break;
    }
  }
  return 0;
}

void MapView::forgetTileLayers() {
  std::vector<std::shared_ptr<QRVTileLayer>> gone;
  {
    TileLayerList& list = sdkTileLayers();
    std::lock_guard hold(list.lock);
    const auto kept = std::stable_partition(
        list.layers.begin(), list.layers.end(),
        [](const std::shared_ptr<QRVTileLayer>& layer) { return !layer->mapView_.expired(); });
    gone.assign(kept, list.layers.end());
    list.layers.erase(kept, list.layers.end());
  }
  // Off the list's lock: the last reference may go with them.
  for (const auto& layer : gone) layer->setTileLayerID(0);
}
