// The driver's named locator "map": "map at LAT,LNG" is the window point of
// that coordinate in the visible public map view, through its
// convertCoordinate; "LAT,LNG#N" picks the N-th of several visible map views
// (in the window's drawing order). For tests and scripts that run the
// in-process driver; only they include this header.
#pragma once

#include <cmath>
#include <cstdlib>
#include <memory>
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
}

}  // namespace korva::ui::driver
