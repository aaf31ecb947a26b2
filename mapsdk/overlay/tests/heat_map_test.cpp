// The heat-map model, its quadtree, tiles and locked dictionary, and the
// heat-map service on its own queues (the main queue pumped by the test).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/CVMem.h"
#include "engine/base/CVString.h"
#include "engine/system/QRVNotificationCenter.h"
#include "mapsdk/overlay/QRHeatMapInput.h"
#include "mapsdk/overlay/QRHeatMapService.h"
#include "mapsdk/view/QRVGeometry.h"
#include "mapsdk/overlay/QRHeatMapTiles.h"
#include "mapsdk/overlay/QRVHeatMap.h"
#include "platform/base/dispatch.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"

namespace {

using korva::Value;
using Color = korva::ui::Color;
using Colors = QRVGradient::Colors;
using Points = QRVGradient::StartPoints;

const Color kRed{1, 0, 0, 1}, kGreen{0, 1, 0, 1}, kBlue{0, 0, 1, 1};

std::map<int, int> durations(const QRVGradient& g) {
  std::map<int, int> out;
  for (const auto& [key, band] : g.generateColorIntervals()) out[key] = band.duration;
  return out;
}

QRVHeatMapNode node(double y, double x, double intensity = 1) {
  QRVHeatMapNode n;
  n.pt = {y, x};
  n.intensity = intensity;
  return n;
}

QRHeatMapBounds bounds(double y0, double x0, double y1, double x1) { return {{y1, x1}, {y0, x0}}; }

// ---- The model ----------------------------------------------------------------

TEST(HeatMapModelTest, DefaultsAndTheDefaultGradient) {
  const QRVHeatMap map;
  EXPECT_EQ(12, map.mRadius);
  EXPECT_DOUBLE_EQ(0.6, map.mOpacity);
  EXPECT_FALSE(map.mData.has_value());
  ASSERT_NE(nullptr, map.mGradient);
  EXPECT_EQ((Points{Value("0.08f"), Value("0.4f"), Value("1f")}), *map.mGradient->mStartPoints());
  ASSERT_EQ(3u, map.mGradient->mColors()->size());
  EXPECT_EQ((Color{0, 0, 200.0 / 255, 1}), map.mGradient->mColors()->at(0));
  EXPECT_EQ((std::map<int, int>{{0, 80}, {80, 320}, {400, 600}}), durations(*map.mGradient));
  const QRVHeatMapNode n;
  EXPECT_EQ(1, n.intensity);
  EXPECT_EQ((korva::Coordinate{0, 0}), n.pt);
}

TEST(HeatMapModelTest, BandsFollowTheStartPoints) {
  struct Case {
    Colors colors;
    Points points;
    std::map<int, int> bands;
  };
  const Case cases[] = {
      {{kRed, kBlue}, {Value(0.2), Value(0.5)}, {{0, 200}, {200, 300}, {500, 500}}},
      {{kRed, kBlue}, {Value(0.25), Value(0.75)}, {{0, 250}, {250, 500}, {750, 250}}},
      // A first start point of 0: the first blend replaces the fade-in.
      {{kRed, kBlue}, {Value(0.0), Value(1.0)}, {{0, 1000}}},
      {{kRed}, {Value(1.0)}, {{0, 1000}}},
  };
  for (const Case& c : cases) {
    auto g = QRVGradient::initWithColors(c.colors, c.points);
    ASSERT_NE(nullptr, g);
    EXPECT_EQ(c.bands, durations(*g));
  }
}

TEST(HeatMapModelTest, InvalidGradientsLogTheFirstRuleBroken) {
  struct Case {
    std::optional<Colors> colors;
    std::optional<Points> points;
    const char* message;
  };
  const Case cases[] = {
      {std::nullopt, Points{Value(1.0)}, "colors and startPoints should not be null"},
      {Colors{kRed}, std::nullopt, "colors and startPoints should not be null"},
      {Colors{kRed, kBlue}, Points{Value(0.5)}, "colors and startPoints should be same length"},
      {Colors{}, Points{}, "No colors have been defined"},
      {Colors{kRed, kBlue}, Points{Value(0.5), Value(0.3)},
       "startPoints should be in increasing order"},
      {Colors{kRed, kBlue}, Points{Value(0.5), Value(0.5)},
       "startPoints should be in increasing order"},
      {Colors{kRed, kBlue}, Points{Value(0.5), Value(1.2)}, "startPoints should be in [0,1]"},
      {Colors{kRed, kBlue}, Points{Value(0.5), Value(-0.1)}, "startPoints should be in [0,1]"},
  };
  for (const Case& c : cases) {
    korva::log::CapturedLines lines;
    EXPECT_EQ(nullptr, QRVGradient::initWithColors(c.colors, c.points));
    EXPECT_EQ(nullptr, QRVGradient::initWithColors(c.colors, c.points, 1000));
    ASSERT_EQ(2u, lines.lines().size());
    EXPECT_TRUE(lines.contains(c.message)) << lines.lines()[0];
  }
  // The first start point is not range-tested.
  EXPECT_NE(nullptr,
            QRVGradient::initWithColors(Colors{kRed, kBlue}, Points{Value(-2.0), Value(1.0)}));
}

TEST(HeatMapModelTest, ColourMapsBlendEveryBandAndResetBadGradients) {
  // The default gradient at 0.6: transparent at 0, blue at 80, green at
  // 400, and every alpha scaled.
  QRVGradient defaults;
  QRColorMap map;
  defaults.generateColorMap(0.6, map);
  EXPECT_EQ(0, map[0].a);
  EXPECT_FLOAT_EQ(200.0f / 255, map[80].b);
  EXPECT_FLOAT_EQ(0.6f, map[80].a);
  EXPECT_FLOAT_EQ(225.0f / 255, map[400].g);
  EXPECT_NEAR(1.0, map[999].r, 0.002);
  EXPECT_FLOAT_EQ(0.5f * 200 / 255, map[40].b);

  // A single colour at 1: a fade from transparent towards it.
  auto single = QRVGradient::initWithColors(Colors{kRed}, Points{Value(1.0)});
  single->generateColorMap(1, map);
  EXPECT_EQ(0, map[0].a);
  EXPECT_FLOAT_EQ(0.999f, map[999].a);

  // Bands of no length take their first colour rather than 0 / 0.
  for (const Points& points :
       {Points{Value(0.4999), Value(0.5001)}, Points{Value(0.2), Value(0.9995)}}) {
    auto g = QRVGradient::initWithColors(Colors{kGreen, kBlue}, points);
    ASSERT_NE(nullptr, g);
    g->generateColorMap(1, map);
    for (const QRColorEntry& e : map) {
      ASSERT_FALSE(std::isnan(e.r) || std::isnan(e.g) || std::isnan(e.b) || std::isnan(e.a));
    }
  }
  EXPECT_FLOAT_EQ(1, map[999].b);

  // A gradient made invalid after the fact resets itself to the default.
  auto bad = QRVGradient::initWithColors(Colors{kRed, kBlue}, Points{Value(0.2), Value(0.5)});
  bad->setMStartPoints(Points{Value(0.5), Value(0.3)});
  bad->generateColorMap(0.6, map);
  EXPECT_EQ(3u, bad->mColors()->size());
  EXPECT_EQ((Points{Value("0.08f"), Value("0.4f"), Value("1f")}), *bad->mStartPoints());
  EXPECT_FLOAT_EQ(200.0f / 255, map[80].b);
}

// ---- The map view's input check ----------------------------------------------------

TEST(HeatMapInputTest, RangesAreCheckedInOrder) {
  struct Case {
    int radius;
    bool gradient;
    double opacity;
    int nodes;            // -1: no array
    const char* message;  // null: passes
  };
  const Case cases[] = {
      {10, true, 0.6, 1, nullptr},
      {50, true, 0, 1, nullptr},
      {12, true, 1, 1, nullptr},
      {9, true, 0.6, 1, "mRadius should be in[10,50]"},
      {51, false, 2, -1, "mRadius should be in[10,50]"},
      {12, false, 2, -1, "mGradient should not be nil"},
      {12, true, -0.01, 1, "mOpacity should be in[0,1]"},
      {12, true, 1.01, 1, "mOpacity should be in[0,1]"},
      {12, true, 0.6, -1, "mData should not be nil"},
      {12, true, 0.6, 0, "mData should not be nil"},
  };
  for (const Case& c : cases) {
    QRVHeatMap map;
    map.mRadius = c.radius;
    if (!c.gradient) map.mGradient.reset();
    map.mOpacity = c.opacity;
    if (c.nodes >= 0) map.mData = std::vector<QRVHeatMapNode>(c.nodes, node(39.9, 116.4));
    korva::log::CapturedLines lines;
    std::shared_ptr<QRVHeatMap> converted;
    EXPECT_EQ(c.message == nullptr, QRCheckHeatMapInput(map, converted)) << c.radius;
    if (c.message == nullptr) {
      EXPECT_NE(nullptr, converted);
      EXPECT_TRUE(lines.lines().empty());
    } else {
      EXPECT_EQ(nullptr, converted);
      ASSERT_EQ(1u, lines.lines().size());
      EXPECT_TRUE(lines.contains(c.message)) << lines.lines()[0];
    }
  }
}

TEST(HeatMapInputTest, BadNodesLeaveTheApplicationsArrayAndTheRestIsConverted) {
  QRVHeatMap map;
  map.mRadius = 20;
  map.mOpacity = 0.5;
  map.mData = std::vector<QRVHeatMapNode>{
      node(39.9, 116.4, 2),        node(39.9, 116.4, 0.5), node(39.9, 116.4, 0.5),
      node(54.562495, 135.942198), node(39.9, 135.9422),   node(0.37532, 72.508319, 3),
      node(0.3753, 100),
  };
  korva::log::CapturedLines lines;
  std::shared_ptr<QRVHeatMap> converted;
  ASSERT_TRUE(QRCheckHeatMapInput(map, converted));
  EXPECT_EQ(2u, lines.lines().size()) << "one line per low intensity, none for places";
  ASSERT_EQ(3u, map.mData->size());
  EXPECT_EQ(2, (*map.mData)[0].intensity);
  EXPECT_EQ((korva::Coordinate{54.562495, 135.942198}), (*map.mData)[1].pt);
  ASSERT_EQ(3u, converted->mData->size());
  EXPECT_EQ(20, converted->mRadius);
  EXPECT_EQ(0.5, converted->mOpacity);
  EXPECT_EQ(map.mGradient, converted->mGradient);
  const _korva_vi::_VDPoint mc = QRTransCoordinateToMC({39.9, 116.4});
  EXPECT_EQ(mc.y, (*converted->mData)[0].pt.latitude);
  EXPECT_EQ(mc.x, (*converted->mData)[0].pt.longitude);
  EXPECT_EQ(3, (*converted->mData)[2].intensity);

  // Every node removed: still passes, with no data.
  map.mData = std::vector<QRVHeatMapNode>{node(10, 10), node(39.9, 116.4, 0)};
  ASSERT_TRUE(QRCheckHeatMapInput(map, converted));
  EXPECT_TRUE(map.mData->empty());
  ASSERT_TRUE(converted->mData.has_value());
  EXPECT_TRUE(converted->mData->empty());
}

// An infinite intensity would make every sum and scale built from it
// infinite, and the colouring would then turn NaN into a colour index.
TEST(HeatMapInputTest, NonFiniteIntensitiesAreRefusedLikeLowOnes) {
  QRVHeatMap map;
  map.mData = std::vector<QRVHeatMapNode>{node(39.9, 116.4, INFINITY), node(39.9, 116.4, NAN),
                                          node(39.9, 116.4, -INFINITY), node(39.9, 116.4, 1e308)};
  korva::log::CapturedLines lines;
  std::shared_ptr<QRVHeatMap> converted;
  ASSERT_TRUE(QRCheckHeatMapInput(map, converted));
  EXPECT_EQ(3u, lines.lines().size());
  for (const std::string& line : lines.lines()) {
    EXPECT_NE(std::string::npos, line.find("intensity should >= 1")) << line;
  }
  ASSERT_EQ(1u, converted->mData->size());
  EXPECT_EQ(1e308, (*converted->mData)[0].intensity);
}

// ---- Quadtree, tile, dictionary -----------------------------------------------------

TEST(HeatMapTilesTest, QuadtreeKeepsFortyANodeAndSearchesItsQuarters) {
  QRPointQuadTree tree;
  tree.setBound(bounds(0, 0, 100, 100));
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(tree.insert(node(10, 10)));
  EXPECT_EQ(nullptr, tree.northEast());
  // The centre goes to north-east, which is offered first.
  ASSERT_TRUE(tree.insert(node(50, 50)));
  ASSERT_NE(nullptr, tree.northEast());
  EXPECT_EQ(40u, tree.points().size());
  EXPECT_EQ(1u, tree.northEast()->points().size());
  EXPECT_EQ(bounds(50, 50, 100, 100), tree.northEast()->bound());
  EXPECT_EQ(bounds(50, 0, 100, 50), tree.northWest()->bound());
  EXPECT_EQ(bounds(0, 50, 50, 100), tree.southEast()->bound());
  EXPECT_EQ(bounds(0, 0, 50, 50), tree.southWest()->bound());
  ASSERT_TRUE(tree.insert(node(10, 90)));
  EXPECT_EQ(1u, tree.southEast()->points().size());
  EXPECT_TRUE(tree.insert(node(100, 0))) << "edges are inside";
  EXPECT_FALSE(tree.insert(node(100.5, 0)));

  // Touching bounds are no overlap; points on the search edge count, but a
  // child that only touches the search bounds is not searched (the centre
  // node lies in north-east).
  EXPECT_EQ(nullptr, tree.pointsInBound(bounds(100, 0, 200, 100)));
  auto found = tree.pointsInBound(bounds(10, 10, 50, 50));
  ASSERT_NE(nullptr, found);
  EXPECT_EQ(40u, found->size());
  EXPECT_EQ(41u, tree.pointsInBound(bounds(10, 10, 51, 51))->size());
  EXPECT_EQ(43u, tree.pointsInBound(bounds(-1, -1, 101, 101))->size());

  // Ten thousand nodes at one place make a deep chain, walked without
  // recursion.
  QRPointQuadTree deep;
  deep.setBound(bounds(5, 5, 5, 5));
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(deep.insert(node(5, 5)));
  EXPECT_EQ(10000u, deep.pointsInBound(bounds(0, 0, 10, 10))->size());
}

TEST(HeatMapTilesTest, TilesPremultiplyIntoTheCallbackAnswer) {
  struct Case {
    QRColorEntry entry;
    std::uint8_t bytes[4];
  };
  const Case cases[] = {
      {{1, 0.5f, 0, 0.6f}, {153, 76, 0, 153}},
      {{0.5f, 1, 0.25f, 0.4f}, {50, 102, 25, 102}},
      {{1, 1, 1, 0}, {0, 0, 0, 0}},
      {{-0.5f, 2, 0.5f, 1}, {0, 255, 127, 255}},  // held to the byte range
  };
  for (const Case& c : cases) {
    auto colorMap = std::make_shared<QRColorMap>();
    (*colorMap)[7] = c.entry;
    std::vector<const QRColorEntry*> data(65536, &(*colorMap)[7]);
    QRTile tile(256, 256, data.data(), colorMap);
    _korva_vi::CVBundle bundle;
    ASSERT_TRUE(tile.toBundle(bundle));
    EXPECT_EQ(256, bundle.GetInt(_korva_vi::CVString("image_width")));
    EXPECT_EQ(256, bundle.GetInt(_korva_vi::CVString("image_height")));
    std::unique_ptr<void, _korva_vi::CVMemDeleter> pixels(
        bundle.GetHandle(_korva_vi::CVString("image_data")));
    ASSERT_NE(nullptr, pixels);
    const auto* bytes = static_cast<const std::uint8_t*>(pixels.get());
    for (int i : {0, 65535 * 4}) {
      EXPECT_EQ((std::vector<int>(c.bytes, c.bytes + 4)),
                (std::vector<int>(bytes + i, bytes + i + 4)));
    }
  }
  QRTile empty(256, 256, nullptr, nullptr);
  _korva_vi::CVBundle bundle;
  EXPECT_FALSE(empty.toBundle(bundle));
}

TEST(HeatMapTilesTest, DictionaryIgnoresEmptyKeysAndNullObjects) {
  QRDictionary<int> d;
  d.setObject(std::make_shared<int>(1), "");
  d.setObject(nullptr, "a");
  EXPECT_EQ(0u, d.count());
  d.setObject(std::make_shared<int>(2), "a");
  EXPECT_EQ(nullptr, d.objectForKey(""));
  EXPECT_EQ(2, *d.objectForKey("a"));
  d.removeObjectForKey("b");
  EXPECT_EQ((std::vector<std::string>{"a"}), d.allKeys());
  d.removeAllObjects();
  EXPECT_EQ(0u, d.count());
}

// ---- The service's arithmetic --------------------------------------------------------

TEST(HeatMapServiceTest, KernelsScalesAndTileWidths) {
  const std::vector<double> k12 = QRHeatMapService::generateNewKernel(12, 4);
  ASSERT_EQ(25u, k12.size());
  EXPECT_EQ(1, k12[12]);
  EXPECT_NEAR(std::exp(-4.5), k12[0], 1e-12);
  const std::vector<double> k20 = QRHeatMapService::generateNewKernel(20, 20 / 3.0);
  ASSERT_EQ(41u, k20.size());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(k20[i], k20[40 - i]);

  EXPECT_EQ(8388608, QRHeatMapService::tileWidth(3));
  EXPECT_EQ(256, QRHeatMapService::tileWidth(18));
  EXPECT_EQ(16, QRHeatMapService::tileWidth(22));
  EXPECT_EQ(0, QRHeatMapService::tileWidth(2));
  EXPECT_EQ(0, QRHeatMapService::tileWidth(23));
  EXPECT_EQ("12#-3#18", QRHeatMapService::tileKey(12, -3, 18));

  // Buckets: two nodes 1 unit apart share a bucket at a coarse dimension and
  // not at a fine one; nodes at one place always share.
  const std::vector<QRVHeatMapNode> nodes = {node(0, 0, 2), node(0, 1, 3), node(1000, 1000, 1)};
  const QRHeatMapBounds b = QRHeatMapService::getBounds(nodes);
  EXPECT_EQ(bounds(0, 0, 1000, 1000), b);
  EXPECT_EQ(5, QRHeatMapService::getMaxValue(nodes, b, 10, 5120));
  EXPECT_EQ(3, QRHeatMapService::getMaxValue(nodes, b, 10, 163840));
  const std::vector<QRVHeatMapNode> one = {node(7, 7, 2), node(7, 7, 2)};
  EXPECT_EQ(4, QRHeatMapService::getMaxValue(one, QRHeatMapService::getBounds(one), 10, 163840));
  EXPECT_EQ(QRHeatMapBounds{}, QRHeatMapService::getBounds({}));
  EXPECT_EQ(0, QRHeatMapService::getMaxValue({}, QRHeatMapBounds{}, 10, 5120));
  // Zoom indices 0..4 take v(5), 11..21 take v(10).
  const std::vector<double> max = QRHeatMapService::getMaxIntensities(nodes, b, 10);
  ASSERT_EQ(22u, max.size());
  EXPECT_EQ(5, max[0]);
  EXPECT_EQ(5, max[4]);
  EXPECT_EQ(3, max[21]);
}

TEST(HeatMapServiceTest, ColouringScalesToTheMaximum) {
  auto colorMap = std::make_shared<QRColorMap>();
  double** grid = create2DArray(256);
  grid[3][5] = 10;  // column 3, row 5
  grid[4][5] = 5;
  grid[6][5] = 100;  // above the maximum
  grid[7][5] = INFINITY;
  grid[8][5] = NAN;
  struct Case {
    double max;
    int column, index;
  };
  // An infinite maximum over an infinite cell is no scale at all (NaN): no
  // colour, rather than NaN taken for an index.
  const Case cases[] = {{10, 3, 999},     {10, 4, 499},     {10, 6, 999}, {10, 0, 0},
                        {0, 4, 999},      {-1, 4, 999},     {10, 7, 999}, {10, 8, 0},
                        {INFINITY, 4, 0}, {INFINITY, 7, 0}, {NAN, 4, 999}};
  for (const Case& c : cases) {
    auto tile = QRHeatMapService::colorize(grid, colorMap, c.max);
    ASSERT_NE(nullptr, tile);
    EXPECT_EQ(&(*colorMap)[c.index], tile->colorData()[5 * 256 + c.column])
        << c.max << " " << c.column;
  }
  free2DArray(grid, 256);
}

// A zoom-18 tile with radius 12: margin 12 units, a 280-cell grid of buckets
// of one unit. A node puts the kernel's peak at its pixel.
TEST(HeatMapServiceTest, TilesPlaceTheirNodesAndStayEmptyAwayFromThem) {
  QRHeatMapDataSet data;
  data.generation = 4;
  data.radius = 12;
  data.kernel = QRHeatMapService::generateNewKernel(12, 4);
  auto colorMap = std::make_shared<QRColorMap>();
  QRVGradient().generateColorMap(0.6, *colorMap);
  data.colorMap = colorMap;
  // Tile (100, 200) at 18 spans x 25600..25856, y 51200..51456.
  data.nodes = {node(51200 + 256 - 10.5, 25600 + 5.5, 3)};
  data.bounds = QRHeatMapService::getBounds(data.nodes);
  data.maxIntensities.assign(22, 3);
  data.quadTree = std::make_shared<QRPointQuadTree>();
  data.quadTree->setBound(data.bounds);
  for (const auto& n : data.nodes) data.quadTree->insert(n);

  auto tile = QRHeatMapService::makeTile(data, 100, 200, 18);
  ASSERT_NE(nullptr, tile);
  EXPECT_EQ(4u, tile->generation());
  // Row 10 from the top, column 5: the full value, the last entry.
  EXPECT_EQ(&(*colorMap)[999], tile->colorData()[10 * 256 + 5]);
  EXPECT_EQ(&(*colorMap)[0], tile->colorData()[200 * 256 + 200]);
  // A neighbour within the margin still gets the node's blur.
  auto right = QRHeatMapService::makeTile(data, 99, 200, 18);
  ASSERT_NE(nullptr, right);
  EXPECT_NE(&(*colorMap)[0], right->colorData()[10 * 256 + 255]);

  struct Case {
    int x, y, zoom;
  };
  for (const Case c : {Case{100, 200, 2}, Case{100, 200, 23}, Case{-1, 200, 18}, Case{100, -1, 18},
                       Case{102, 200, 18}, Case{100, 198, 18}}) {
    EXPECT_EQ(nullptr, QRHeatMapService::makeTile(data, c.x, c.y, c.zoom))
        << c.x << " " << c.y << " " << c.zoom;
  }
  data.radius = 0;
  EXPECT_EQ(nullptr, QRHeatMapService::makeTile(data, 100, 200, 18));
}

// Two nodes of 1e308 at one place sum past the largest double: the sums
// are held there, so the scale stays finite and the cell is full.
TEST(HeatMapServiceTest, SumsThatOverflowAreHeldAtTheLargestValue) {
  QRVHeatMap map;
  map.mData = std::vector<QRVHeatMapNode>{
      node(51200 + 100.5, 25600 + 100.5, 1e308), node(51200 + 100.5, 25600 + 100.5, 1e308),
      node(51200 + 100.5, 25600 + 100.5, INFINITY), node(NAN, 25600 + 100.5, 5)};
  const std::shared_ptr<QRHeatMapDataSet> set = QRHeatMapService::makeDataSet(&map, 2);
  ASSERT_NE(nullptr, set);
  EXPECT_EQ(2u, set->nodes.size()) << "nodes that are not finite are left out";
  for (const double max : set->maxIntensities) EXPECT_TRUE(std::isfinite(max)) << max;
  for (const QRVHeatMapNode& n : set->nodes) set->quadTree->insert(n);
  const std::shared_ptr<QRTile> tile = QRHeatMapService::makeTile(*set, 100, 200, 18);
  ASSERT_NE(nullptr, tile);
  // Tile (100, 200) at 18: the nodes sit at column 100, row 155 from the top.
  EXPECT_EQ(&(*set->colorMap)[999], tile->colorData()[155 * 256 + 100]);
  EXPECT_EQ(&(*set->colorMap)[0], tile->colorData()[10 * 256 + 10]);
  _korva_vi::CVBundle bundle;
  ASSERT_TRUE(tile->toBundle(bundle));
  _korva_vi::CVMem::Deallocate(bundle.GetHandle(_korva_vi::CVString("image_data")));
}

// ---- The service on its queues -------------------------------------------------------

class HeatMapServiceQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    token_ = QRVNotificationCenter::sharedInstance().defaultCenter().addObserver(
        this, QRVNotificationHeatMapUpdate, nullptr,
        [this](const korva::Notification& n) { posted_.push_back(n.object); });
    service_ = QRHeatMapService::create();
  }
  void TearDown() override {
    service_.reset();
    settle();
    QRVNotificationCenter::sharedInstance().defaultCenter().removeObserver(token_);
  }
  static void settle() {
    korva::RunLoop::main()->runUntil([] { return korva::DispatchQueue::outstandingWork() == 0; });
    korva::RunLoop::main()->runUntilIdle();
  }
  void give(std::vector<QRVHeatMapNode> nodes, int radius = 12) {
    auto map = std::make_shared<QRVHeatMap>();
    map->mRadius = radius;
    map->mData = std::move(nodes);
    service_->setHeatMapDataInfo(map);
    service_->initHeatMapData();
  }

  std::shared_ptr<QRHeatMapService> service_;
  std::vector<const void*> posted_;
  korva::NotificationCenter::Token token_;
};

TEST_F(HeatMapServiceQueueTest, TilesAreMadeOnceAndHandedOverOnce) {
  give({node(51200 + 100, 25600 + 100, 1)});
  EXPECT_FALSE(service_->isDataBuildSuccess());
  settle();
  ASSERT_TRUE(service_->isDataBuildSuccess());
  ASSERT_EQ(1u, posted_.size());
  EXPECT_EQ(service_.get(), posted_[0]);

  // Asked twice before it is reported made: made once. The second answer
  // is null or, when the maker's thread was quicker, the tile it stored.
  EXPECT_EQ(nullptr, service_->getTileWithX(100, 200, 18));
  service_->getTileWithX(100, 200, 18);
  EXPECT_EQ(0, service_->processState("100#200#18"));
  settle();
  EXPECT_EQ(1, service_->processState("100#200#18"));
  EXPECT_EQ(2u, posted_.size());
  auto tile = service_->getTileWithX(100, 200, 18);
  ASSERT_NE(nullptr, tile);
  EXPECT_TRUE(service_->removeTileWithX(100, 200, 18));
  EXPECT_FALSE(service_->removeTileWithX(100, 200, 18));
  // Handed over: nothing starts again until the requests are forgotten.
  EXPECT_EQ(nullptr, service_->getTileWithX(100, 200, 18));
  settle();
  EXPECT_EQ(2u, posted_.size());
  service_->heatMapNeedClean();
  EXPECT_EQ(nullptr, service_->getTileWithX(100, 200, 18));
  settle();
  EXPECT_NE(nullptr, service_->getTileWithX(100, 200, 18));

  // A tile without points is done, posted, and absent.
  EXPECT_EQ(nullptr, service_->getTileWithX(300, 200, 18));
  settle();
  EXPECT_EQ(1, service_->processState("300#200#18"));
  EXPECT_EQ(nullptr, service_->getTileWithX(300, 200, 18));
}

// A tile made for a heat map that was replaced meanwhile is never served,
// and its completion marks nothing; clearing drops everything.
TEST_F(HeatMapServiceQueueTest, TilesOfAReplacedHeatMapAreIgnored) {
  give({node(51200 + 100, 25600 + 100, 1)});
  settle();
  EXPECT_EQ(nullptr, service_->getTileWithX(100, 200, 18));
  // Replaced before the completion reaches the main queue (the tile job
  // may or may not have stored its tile yet).
  give({node(51200 + 100, 25600 + 100 + 256, 1)});
  settle();
  EXPECT_FALSE(service_->processState("100#200#18").has_value());
  EXPECT_EQ(nullptr, service_->getTileFromCahce("100#200#18"));
  EXPECT_EQ(nullptr, service_->getTileWithX(100, 200, 18));
  settle();
  auto tile = service_->getTileWithX(100, 200, 18);
  EXPECT_EQ(nullptr, tile) << "the new heat map has no point on that tile";
  EXPECT_EQ(nullptr, service_->getTileWithX(101, 200, 18));
  settle();
  tile = service_->getTileWithX(101, 200, 18);
  ASSERT_NE(nullptr, tile);
  EXPECT_EQ(service_->generation(), tile->generation());

  service_->clearHeatMapData();
  EXPECT_FALSE(service_->isDataBuildSuccess());
  EXPECT_EQ(nullptr, service_->heatMapDataInfo());
  EXPECT_EQ(0u, service_->cachedTileCount());
  EXPECT_EQ(nullptr, service_->getTileWithX(101, 200, 18));
}

TEST_F(HeatMapServiceQueueTest, HeatMapsWithoutPlacedNodesBuildNothing) {
  for (const std::vector<QRVHeatMapNode>& nodes :
       {std::vector<QRVHeatMapNode>{}, std::vector<QRVHeatMapNode>{node(0, 0), node(0, 0)}}) {
    korva::log::CapturedLines lines;
    give(nodes);
    settle();
    EXPECT_TRUE(lines.contains("_quadtreeBounds==nil"));
    EXPECT_FALSE(service_->isDataBuildSuccess());
    EXPECT_TRUE(posted_.empty());
  }
  // A service dropped while its quadtree is built posts nothing.
  give({node(51200 + 100, 25600 + 100, 1)});
  service_.reset();
  settle();
  EXPECT_TRUE(posted_.empty());
}

}  // namespace
