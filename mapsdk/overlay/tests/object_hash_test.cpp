// Model hashes: the low 32 bits (the engine's ground-image id and the view
// dictionaries' key) are never 0 and never shared by two live objects, also
// once the counter's low half wraps.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "mapsdk/overlay/QRVCircle.h"
#include "mapsdk/overlay/QRVGroundOverlay.h"
#include "mapsdk/overlay/QRVPolygon.h"
#include "mapsdk/overlay/QRVPolyline.h"

namespace {

std::uint32_t Low(std::uint64_t hash) { return static_cast<std::uint32_t>(hash); }

std::shared_ptr<QRVOverlay> MakeOverlay(int kind) {
  const QRVMapPoint points[] = {{1, 2}, {3, 4}};
  switch (kind % 4) {
    case 0: return QRVPolyline::polylineWithPoints(points, 2);
    case 1: return QRVPolygon::polygonWithPoints(points, 2);
    case 2: return QRVCircle::circleWithMapRect(QRVMapRectMake(0, 0, 10, 10));
    default: return std::make_shared<QRVGroundOverlay>();
  }
}

// Live overlays by the low half of their hash.
class LiveSet {
 public:
  void Add(std::shared_ptr<QRVOverlay> overlay) {
    const std::uint32_t low = Low(overlay->hash());
    ASSERT_NE(0u, low);
    ASSERT_EQ(0u, live_.count(low)) << "low half " << low << " is already live";
    live_[low] = std::move(overlay);
  }
  void RemoveAny(std::mt19937& rng) {
    if (live_.empty()) return;
    auto it = live_.begin();
    std::advance(it, std::uniform_int_distribution<std::size_t>(0, live_.size() - 1)(rng));
    live_.erase(it);
  }
  std::size_t size() const { return live_.size(); }

 private:
  std::map<std::uint32_t, std::shared_ptr<QRVOverlay>> live_;
};

TEST(ObjectHash, LiveOverlaysNeverShareTheLowHalfAndNoneIsZero) {
  std::mt19937 rng(86);
  LiveSet live;
  for (int round = 0; round < 4000; ++round) {
    if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) {
      live.RemoveAny(rng);
    } else {
      live.Add(MakeOverlay(round));
    }
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(live.size(), 500u);
}

TEST(ObjectHash, AWrappedCounterSkipsZeroAndLowHalvesStillLive) {
  QRVObjectHash::setNextForTesting(1000);
  auto kept = MakeOverlay(0);
  const std::uint64_t keptHash = kept->hash();
  // Wrap the counter so its next values have the low halves 0, then the kept
  // overlay's, then the one after.
  const std::uint64_t wrap = (keptHash & ~std::uint64_t{0xFFFFFFFF}) + (std::uint64_t{1} << 32);
  QRVObjectHash::setNextForTesting(wrap + Low(keptHash) - 1);
  auto a = MakeOverlay(1);  // low half keptHash - 1: free
  auto b = MakeOverlay(2);  // keptHash's low half is live: skipped
  EXPECT_EQ(Low(keptHash) - 1, Low(a->hash()));
  EXPECT_EQ(Low(keptHash) + 1, Low(b->hash()));
  EXPECT_NE(a->hash(), b->hash());

  QRVObjectHash::setNextForTesting(wrap + (std::uint64_t{1} << 32));  // low half 0
  auto c = MakeOverlay(3);
  EXPECT_EQ(1u, Low(c->hash()));

  // Freed low halves are handed out again.
  const std::uint64_t freedLow = Low(a->hash());
  a.reset();
  QRVObjectHash::setNextForTesting((std::uint64_t{5} << 32) + freedLow);
  auto d = MakeOverlay(0);
  EXPECT_EQ(freedLow, Low(d->hash()));

  // A hash never changes, and equal objects are the same object.
  EXPECT_EQ(keptHash, kept->hash());
  auto line = QRVPolyline::polylineWithPoints(nullptr, 0);
  EXPECT_TRUE(line->isEqual(*line));
  EXPECT_FALSE(line->isEqual(*QRVPolyline::polylineWithPoints(nullptr, 0)));
}

}  // namespace
