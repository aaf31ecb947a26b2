// The playback arrow's annotation view: 22 x 22 points holding an image view
// of "sportarrow". The arrow turns by the image view's transform, never the
// annotation view's, so the map keeps placing the view unturned.
// Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mapsdk/view/QRVAnnotationView.h"
#include "platform/ui/label.h"

class LUArrowAnnotationView : public QRVAnnotationView {
 public:
  static constexpr double kSide = 22;

  LUArrowAnnotationView(std::shared_ptr<QRVAnnotation> annotation,
                        std::optional<std::string> reuseIdentifier);

  const std::shared_ptr<korva::ui::ImageView>& imageView() const { return imageView_; }

 private:
  std::shared_ptr<korva::ui::ImageView> imageView_;
};
