/*
 * Gives the view and its image view the same square at the origin, so the picture fills the view
 * and can be turned while the view's own bounds stay put.
 */
#include "demo/history/LUArrowAnnotationView.h"

#include "platform/ui/image.h"

using korva::ui::Rect;

LUArrowAnnotationView::LUArrowAnnotationView(std::shared_ptr<QRVAnnotation> annotation,
                                             std::optional<std::string> reuseIdentifier)
    : QRVAnnotationView(std::move(annotation), std::move(reuseIdentifier)),
      imageView_(std::make_shared<korva::ui::ImageView>(Rect{0, 0, kSide, kSide},
                                                        korva::ui::Image::named("sportarrow"))) {
  setBounds(Rect{0, 0, kSide, kSide});
  addSubview(imageView_);
}
