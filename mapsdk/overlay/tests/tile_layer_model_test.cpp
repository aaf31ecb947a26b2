// The tile-layer models off a map: defaults, the zoom-range rules with their
// messages, the URL-template check, and the base answers subclasses replace.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/overlay/QRVTileLayer.h"
#include "platform/base/log.h"

namespace {

// Checks tile-layer objects that were never added to a map, so it needs no view, engine or server.
// The tests read a fresh layer's defaults, push a zoom range through a chain of setter calls, run
// URL templates through both the static check and the factory, and call the base providers
// directly. Refused input is judged by two things: the value the layer still holds and the line
// captured from the log.
TEST(TileLayerModel, ANewLayerIsOffAnyMapWithTheWholeRangeAndTheWorld) {
  const auto layer = std::make_shared<QRVSyncTileLayer>();
  EXPECT_EQ(0u, layer->tileLayerID());
  EXPECT_EQ(nullptr, layer->mapView());
  EXPECT_EQ(3, layer->minZoom());
  EXPECT_EQ(21, layer->maxZoom());
  EXPECT_EQ(QRVMapRectWorld(), layer->visibleMapRect());
  EXPECT_EQ(QRVMapRect{}, layer->boundingMapRect());
  EXPECT_EQ(0.0, layer->coordinate().latitude);
  EXPECT_TRUE(layer->respondsToIntersectsMapRect());
  EXPECT_TRUE(layer->intersectsMapRect(QRVMapRectNull()));
  EXPECT_TRUE(layer->checkDataValid());
  // Both layers hold the same default settings, so the hash must tell objects apart rather than
  // settings.
  EXPECT_NE(layer->hash(), std::make_shared<QRVSyncTileLayer>()->hash());
}

// Each step runs on the layer the previous steps left.
TEST(TileLayerModel, TheZoomRangeKeepsItsOrderAndBoundsWithItsMessages) {
  enum class Set { kMin, kMax };
  struct Step {
    Set which;
    std::int64_t zoom;
    std::int64_t wantMin, wantMax;
    const char* logged;  // null: nothing logged
  };
  // Order matters, since each row's expected range includes the earlier changes. Once the minimum
  // is 10, a maximum of 9 passes the [3,21] bounds but fails the order rule, hence the other
  // message; 10 is accepted because the ends may be equal. An out-of-bounds minimum is ignored
  // silently, even 22, which also exceeds the maximum.
  const Step steps[] = {
      {Set::kMax, 22, 3, 21, "maxZoom必须在[3,21]内!"},
      {Set::kMax, 2, 3, 21, "maxZoom必须在[3,21]内!"},
      {Set::kMin, 2, 3, 21, nullptr},
      {Set::kMin, 22, 3, 21, nullptr},
      {Set::kMin, 10, 10, 21, nullptr},
      {Set::kMax, 9, 10, 21, "maxZoom 不能小于 minZoom!"},
      {Set::kMax, 10, 10, 10, nullptr},
      {Set::kMin, 11, 10, 10, "minZoom 不能大于 maxZoom!"},
      {Set::kMax, 21, 10, 21, nullptr},
      {Set::kMin, 21, 21, 21, nullptr},
  };
  QRVSyncTileLayer layer;
  int index = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(index++);
    // A fresh capture for each step keeps an earlier step's message from satisfying this one.
    korva::log::CapturedLines lines;
    if (s.which == Set::kMin) {
      layer.setMinZoom(s.zoom);
    } else {
      layer.setMaxZoom(s.zoom);
    }
    EXPECT_EQ(s.wantMin, layer.minZoom());
    EXPECT_EQ(s.wantMax, layer.maxZoom());
    if (s.logged != nullptr) {
      EXPECT_TRUE(lines.contains(s.logged));
    } else {
      // The streamed front() is evaluated only when the expectation fails, so it never reads an
      // empty list.
      EXPECT_TRUE(lines.lines().empty()) << lines.lines().front();
    }
  }
}

TEST(TileLayerModel, AURLTemplateNeedsEachHoleAndIsDroppedWhenInvalid) {
  const std::string missingHole = R"(URLTemplate必须是一个包含"{x}","{y}","{z}"的字符串)";
  struct Case {
    std::optional<std::string> url;
    bool valid;
    std::string logged;
  };
  // A bare "{x}{y}{z}" passes, so no scheme or host is required, while "{Y}" shows that holes are
  // case-sensitive.
  const std::vector<Case> cases = {
      {"https://tiles.example/{z}/{x}/{y}.png", true, ""},
      {"{x}{y}{z}", true, ""},
      {"https://tiles.example/{x}/{y}.png", false, missingHole},
      {"https://tiles.example/{z}/{x}/{Y}.png", false, missingHole},
      {"", false, "URLTemplate不能为空"},
      {std::nullopt, false, "URLTemplate不能为空"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.value_or("(none)"));
    korva::log::CapturedLines lines;
    EXPECT_EQ(c.valid, QRVURLTileLayer::checkURLTemplateValid(c.url));
    if (!c.logged.empty()) {
      EXPECT_TRUE(lines.contains(c.logged));
    }
    const auto layer = QRVURLTileLayer::initWithURLTemplate(c.url);
    ASSERT_TRUE(layer);
    // A refused template still yields a layer, but one holding nullopt, even when the input was an
    // empty string.
    EXPECT_EQ(c.valid ? c.url : std::nullopt, layer->URLTemplate());
    EXPECT_EQ(c.valid, layer->checkDataValid());
    EXPECT_FALSE(layer->cleanTileDataCache()) << "off a map";
  }
}

TEST(TileLayerModel, TheBaseProvidersAnswerNoTile) {
  QRVSyncTileLayer sync;
  EXPECT_EQ(nullptr, sync.tileForX(1, 2, 3));

  QRVAsyncTileLayer async;
  int calls = 0;
  std::optional<QRVTileLoadError> error;
  // Starts non-null so that the null check below proves the callback overwrote it.
  std::shared_ptr<korva::ui::Image> image =
      korva::ui::Image::fromPixels(korva::RgbaImage{1, 1, {1, 2, 3, 4}});
  async.loadTileForX(
      1, 2, 3, [&](std::shared_ptr<korva::ui::Image> i, const std::optional<QRVTileLoadError>& e) {
        ++calls;
        image = std::move(i);
        error = e;
      });
  EXPECT_EQ(1, calls) << "answered at once";
  EXPECT_EQ(nullptr, image);
  ASSERT_TRUE(error);
  EXPECT_EQ("QRVAsyncTileLoadErrorDomain", error->domain);
  EXPECT_EQ(-1, error->code);
  EXPECT_EQ("async tile image load error", error->localizedDescription);
}

}  // namespace
