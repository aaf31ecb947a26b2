/*
 * Keeps one process-wide table from names to overlay class predicates; an unknown name yields an
 * empty predicate.
 */
#include "mapsdk/view/BaseOverlay.h"

#include <map>

#include "mapsdk/view/MapView.h"

namespace {

std::map<std::string, OverlayClass>& overlayClasses() {
  // Built on first use, so a registration made during another file's static initialisation already
  // finds the table with its base entry.
  static std::map<std::string, OverlayClass> classes{{"BaseOverlay", overlayClass<BaseOverlay>()}};
  return classes;
}

}  // namespace

void registerOverlayClass(const std::string& name, OverlayClass cls) {
  overlayClasses()[name] = std::move(cls);
}

OverlayClass overlayClassNamed(const std::string& name) {
  const auto& classes = overlayClasses();
  const auto found = classes.find(name);
  return found == classes.end() ? OverlayClass() : found->second;
}

BaseOverlay::BaseOverlay(const std::shared_ptr<MapView>& mapView) : mapView_(mapView) {}

BaseOverlay::~BaseOverlay() {
  delegate_.reset();
  mapView_.reset();
}
