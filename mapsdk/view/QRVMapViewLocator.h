// The driver's named locator "map": "map at LAT,LNG" is the window point of
// that coordinate in the visible public map view, through its
// convertCoordinate; "LAT,LNG#N" picks the N-th of several visible map views
// (in the window's drawing order). For tests and scripts that run the
// in-process driver; only they include this header.
//
// "annotation at TITLE" is the centre of the view of the annotation titled
// TITLE in a visible map view (one word: titles with spaces cannot be named).
//
// registerMapViewScreenshotWait holds screenshot steps until the visible map
// views have finished drawing.
#pragma once

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/view/QRVMapView.h"
#include "platform/ui/application.h"
#include "platform/ui/driver/driver.h"
#include "platform/ui/window.h"

namespace korva::ui::driver {

namespace map_locator {

inline void collectVisibleMapViews(View& view, std::vector<QRVMapView*>* found) {
  if (view.isHidden() || view.alpha() <= 0) return;
  if (auto* map = dynamic_cast<QRVMapView*>(&view)) found->push_back(map);
  for (const auto& sub : view.subviews()) collectVisibleMapViews(*sub, found);
}

inline bool parseNumber(const std::string& text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return !text.empty() && end != nullptr && *end == '\0' && std::isfinite(*value);
}

}  // namespace map_locator

inline void registerMapViewLocator(Driver& driver) {
  driver.registerLocator("map", [](const std::string& argument) -> Result<Point> {
    std::string text = argument;
    int index = 0;
    if (const auto hash = text.find('#'); hash != std::string::npos) {
      double n = 0;
      if (!map_locator::parseNumber(text.substr(hash + 1), &n) || n < 1 || n != std::floor(n))
        return Error{"map views are counted from #1: " + argument};
      index = static_cast<int>(n);
      text.erase(hash);
    }
    const auto comma = text.find(',');
    double latitude = 0, longitude = 0;
    if (comma == std::string::npos || !map_locator::parseNumber(text.substr(0, comma), &latitude) ||
        !map_locator::parseNumber(text.substr(comma + 1), &longitude))
      return Error{"not a coordinate LAT,LNG: " + argument};
    const std::shared_ptr<Window> window = Application::shared().keyWindow();
    if (!window) return Error{"no key window"};
    std::vector<QRVMapView*> maps;
    map_locator::collectVisibleMapViews(*window, &maps);
    if (maps.empty()) return Error{"no visible map view"};
    if (index == 0 && maps.size() > 1)
      return Error{std::to_string(maps.size()) + " visible map views: say which with #N"};
    if (index > static_cast<int>(maps.size()))
      return Error{"only " + std::to_string(maps.size()) + " visible map views"};
    QRVMapView* map = maps[index == 0 ? 0 : static_cast<std::size_t>(index - 1)];
    return map->convertCoordinate({latitude, longitude}, nullptr);
  });
  driver.registerLocator("annotation", [](const std::string& title) -> Result<Point> {
    const std::shared_ptr<Window> window = Application::shared().keyWindow();
    if (!window) return Error{"no key window"};
    std::vector<QRVMapView*> maps;
    map_locator::collectVisibleMapViews(*window, &maps);
    std::optional<Point> found;
    for (QRVMapView* map : maps) {
      for (const auto& annotation : map->annotations()) {
        if (!annotation || annotation->title() != title) continue;
        const auto view = map->viewForAnnotation(annotation);
        if (!view || view->isHidden() || !view->window()) continue;
        if (found) return Error{"several visible annotations titled " + title};
        const Rect frame = view->convertRectToView(view->bounds(), nullptr);
        found = Point{frame.midX(), frame.midY()};
      }
    }
    if (!found) return Error{"no visible annotation titled " + title};
    return *found;
  });
}

// Screenshot steps wait until every visible map view has drawn every tile
// of its view and come to rest; a map that cannot finish (its server gone)
// fails the step once the driver's drawing limit has passed.
inline void registerMapViewScreenshotWait(Driver& driver) {
  driver.registerScreenshotWait("map", []() -> std::optional<std::string> {
    const std::shared_ptr<Window> window = Application::shared().keyWindow();
    if (!window) return std::nullopt;
    std::vector<QRVMapView*> maps;
    map_locator::collectVisibleMapViews(*window, &maps);
    std::size_t unfinished = 0;
    for (QRVMapView* map : maps) {
      const std::shared_ptr<MapView> engine = map->getMapView();
      if (!engine || !engine->isDrawingSettled()) ++unfinished;
    }
    if (unfinished == 0) return std::nullopt;
    return std::to_string(unfinished) + " of " + std::to_string(maps.size()) +
           " visible map views still drawing their tiles";
  });
}

}  // namespace korva::ui::driver
