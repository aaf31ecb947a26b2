/*
 * Checks tile layer settings before storing them and passes accepted ones to the map view while
 * one is attached. The URL layer keeps a template only if it passes the placeholder check; the
 * sync and async bases answer with no image unless a subclass overrides them.
 */
#include "mapsdk/overlay/QRVTileLayer.h"

#include <cstdio>

#include "mapsdk/view/MapView.h"
#include "platform/base/log.h"

namespace {

void logLine(const std::string& line) { korva::log::info("tilelayer", line); }

bool inZoomRange(std::int64_t zoom) {
  return zoom >= kQRVTileLayerMinZoom && zoom <= kQRVTileLayerMaxZoom;
}

}  // namespace

void QRVTileLayer::setMinZoom(std::int64_t zoom) {
  if (!inZoomRange(zoom)) return;
  // To move a range of 3..10 to 12..15, raise maxZoom first: a minimum of 12 is refused while the
  // maximum is 10.
  if (zoom > maxZoom_) {
    logLine("minZoom 不能大于 maxZoom!");
    return;
  }
  minZoom_ = zoom;
  setTileShowPara();
}

void QRVTileLayer::setMaxZoom(std::int64_t zoom) {
  if (!inZoomRange(zoom)) {
    char line[64];
    std::snprintf(line, sizeof line, "maxZoom必须在[%d,%d]内!",
                  static_cast<int>(kQRVTileLayerMinZoom), static_cast<int>(kQRVTileLayerMaxZoom));
    logLine(line);
    return;
  }
  if (zoom < minZoom_) {
    logLine("maxZoom 不能小于 minZoom!");
    return;
  }
  maxZoom_ = zoom;
  setTileShowPara();
}

void QRVTileLayer::setVisibleMapRect(const QRVMapRect& rect) {
  visibleMapRect_ = rect;
  setTileShowPara();
}

void QRVTileLayer::setTileShowPara() {
  // The shared_ptr holds the view for the whole call; off a map the settings are only stored.
  if (const std::shared_ptr<MapView> view = mapView()) view->updateTileLayerPara(*this);
}

QRVURLTileLayer::QRVURLTileLayer(const std::optional<std::string>& urlTemplate) {
  if (checkURLTemplateValid(urlTemplate)) URLTemplate_ = urlTemplate;
}

bool QRVURLTileLayer::checkURLTemplateValid(const std::optional<std::string>& urlTemplate) {
  if (!urlTemplate || urlTemplate->empty()) {
    logLine("URLTemplate不能为空");
    return false;
  }
  // Each placeholder must occur somewhere; their order and number are free.
  for (const char* hole : {"{x}", "{y}", "{z}"}) {
    if (urlTemplate->find(hole) == std::string::npos) {
      logLine(R"(URLTemplate必须是一个包含"{x}","{y}","{z}"的字符串)");
      return false;
    }
  }
  return true;
}

bool QRVURLTileLayer::cleanTileDataCache() {
  const std::shared_ptr<MapView> view = mapView();
  return view ? view->cleanTileDataCache(*this) : false;
}

std::shared_ptr<korva::ui::Image> QRVSyncTileLayer::tileForX(std::int64_t, std::int64_t,
                                                             std::int64_t) {
  return nullptr;
}

void QRVAsyncTileLayer::loadTileForX(std::int64_t, std::int64_t, std::int64_t, Result result) {
  // Calling an empty std::function would throw std::bad_function_call.
  if (!result) return;
  result(nullptr,
         QRVTileLoadError{kQRVAsyncTileLoadErrorDomain, -1, "async tile image load error"});
}
