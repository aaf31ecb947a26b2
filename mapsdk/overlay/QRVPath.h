// A 2-D graphics path an overlay view keeps between draws: subpaths of
// straight segments, replayed into a graphics context when drawn. The
// platform's context builds paths in place; views that build their shape
// once and draw it many times keep it here.
//
// Any thread; a path is a plain value.
#pragma once

#include <vector>

#include "platform/ui/geometry.h"
#include "platform/ui/graphics_context.h"

class QRVPath {
 public:
  enum class Kind { move, line, close };
  struct Element {
    Kind kind;
    korva::ui::Point point;
  };

  void moveTo(korva::ui::Point point) { elements_.push_back({Kind::move, point}); }
  void addLineTo(korva::ui::Point point) { elements_.push_back({Kind::line, point}); }
  void closeSubpath() { elements_.push_back({Kind::close, {}}); }
  // A closed subpath through the points; nothing for none.
  void addPolygon(const std::vector<korva::ui::Point>& points) {
    if (points.empty()) return;
    moveTo(points.front());
    for (std::size_t k = 1; k < points.size(); ++k) addLineTo(points[k]);
    closeSubpath();
  }
  bool isEmpty() const { return elements_.empty(); }
  const std::vector<Element>& elements() const { return elements_; }

  // Adds the subpaths to the context's current path.
  void addToContext(korva::ui::GraphicsContext& context) const {
    for (const Element& e : elements_) {
      switch (e.kind) {
        case Kind::move: context.moveTo(e.point); break;
        case Kind::line: context.addLineTo(e.point); break;
        case Kind::close: context.closePath(); break;
      }
    }
  }

 private:
  std::vector<Element> elements_;
};
