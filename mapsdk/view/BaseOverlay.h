// The base of the internal map view's own overlays (compass, scale bar,
// ground-image and heat-map overlays): a show flag, a weak link to the map
// view, a focused index, and the per-frame draw hook the view calls after
// every frame the engine drew while the overlay is shown.
//
// Messages: the map view addresses an overlay (or its delegate) by the
// overlay's class and a selector name. Each class declares the selectors it
// answers through respondsTo and runs them in perform; the base answers none.
// Classes are looked up by their dynamic type (overlayClass<T>(), which also
// matches subclasses) or by a registered name (overlayClassNamed).
//
// Main thread only.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

class MapView;
class BaseOverlay;

// The observer of an overlay. It declares no methods of its own; overlay
// messages sent to it (MapView::sendOverlayMessage) go through the same two
// calls as an overlay's.
class BaseOverlayDelegate {
 public:
  virtual ~BaseOverlayDelegate() = default;
  virtual bool respondsTo(std::string_view /*selector*/) const { return false; }
  virtual void perform(std::string_view /*selector*/, const std::any& /*object*/) {}
};

// A class of overlays for addressing messages; empty stands for no class.
using OverlayClass = std::function<bool(const BaseOverlay&)>;

template <class T>
OverlayClass overlayClass() {
  return [](const BaseOverlay& overlay) {
    if constexpr (std::is_base_of_v<T, BaseOverlay>) {
      return true;  // every overlay is one
    } else {
      return dynamic_cast<const T*>(&overlay) != nullptr;
    }
  };
}

// Names an overlay class so it can be found by name; later registrations of a
// name replace earlier ones.
void registerOverlayClass(const std::string& name, OverlayClass cls);
template <class T>
void registerOverlayClass(const std::string& name) {
  registerOverlayClass(name, overlayClass<T>());
}
// The class registered under the name; empty when there is none.
OverlayClass overlayClassNamed(const std::string& name);

class BaseOverlay {
 public:
  explicit BaseOverlay(const std::shared_ptr<MapView>& mapView);
  // Forgets the delegate and the map view.
  virtual ~BaseOverlay();
  BaseOverlay(const BaseOverlay&) = delete;
  BaseOverlay& operator=(const BaseOverlay&) = delete;

  std::shared_ptr<MapView> mapView() const { return mapView_.lock(); }
  void setMapView(const std::shared_ptr<MapView>& mapView) { mapView_ = mapView; }
  std::shared_ptr<BaseOverlayDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<BaseOverlayDelegate>& delegate) { delegate_ = delegate; }

  void show(bool shown) { shown_ = shown; }
  bool isShow() const { return shown_; }

  int focusIndex() const { return focusIndex_; }
  void setFocusIndex(int index) { focusIndex_ = index; }
  int getFocus() const { return focusIndex_; }
  void setFocus(int index) { focusIndex_ = index; }

  // Once per drawn frame while shown; the base draws nothing.
  virtual void draw() {}
  // Refreshes the overlay's engine layer; the base has none.
  virtual void updateLayer() {}

  // The overlay's messages (see above).
  virtual bool respondsTo(std::string_view /*selector*/) const { return false; }
  virtual void perform(std::string_view /*selector*/, const std::any& /*object*/) {}

 private:
  std::weak_ptr<MapView> mapView_;
  std::weak_ptr<BaseOverlayDelegate> delegate_;
  bool shown_ = false;
  int focusIndex_ = 0;
};
