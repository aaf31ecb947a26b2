// The map status, its street parameters and its limits.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "engine/base/tests/quick_lock_polls.h"
#include "engine/render/status/CMapStatus.h"
#include "engine/render/status/MapStatusLimits.h"

namespace _korva_framework {
namespace {

// The arguments come in the order level, tilt, rotation, the same as the columns of the case table
// below.
CMapStatus status(float level, float overlook = 0, float rotation = 0) {
  CMapStatus s;
  s.level = level;
  s.overlook = overlook;
  s.rotation = rotation;
  return s;
}

// Modes 1, 3, 0 and -7 have no case of their own in Reset and share the default row. The centre
// bounds are checked for each row because no mode may change them.
TEST(MapStatusLimits, EveryControlModeLoadsItsRow) {
  struct Row {
    int mode;
    float maxLevel, minLevel, maxOverlook, minOverlook;
  } rows[] = {
      {2, 20, 18, -75, -180}, {4, 20, 3, 0, -45}, {5, 22, 3, 0, -45}, {6, 22, 18, 0, -45},
      {1, 21, 3, 0, -45},     {3, 21, 3, 0, -45}, {0, 21, 3, 0, -45}, {-7, 21, 3, 0, -45},
  };
  for (const Row& row : rows) {
    // The constructor has already loaded mode 1, so each row also shows that Reset overwrites the
    // earlier values.
    MapStatusLimits limits;
    limits.Reset(row.mode);
    EXPECT_EQ(limits.maxLevel, row.maxLevel) << row.mode;
    EXPECT_EQ(limits.minLevel, row.minLevel) << row.mode;
    EXPECT_EQ(limits.maxOverlook, row.maxOverlook) << row.mode;
    EXPECT_EQ(limits.minOverlook, row.minOverlook) << row.mode;
    EXPECT_EQ(limits.maxX, 20037320) << row.mode;
    EXPECT_EQ(limits.minX, -20037028) << row.mode;
    EXPECT_EQ(limits.maxY, 19454486) << row.mode;
    EXPECT_EQ(limits.minY, -15955043) << row.mode;
  }
  MapStatusLimits byDefault, modeOne;
  modeOne.Reset(1);
  EXPECT_EQ(byDefault.maxLevel, modeOne.maxLevel);
  EXPECT_EQ(byDefault.minOverlook, modeOne.minOverlook);
}

// The tilt cases follow the bound -45 - 5 * (level - 16) between levels 16 and 20: 16 gives -45,
// 18 gives -55 and 19.5 gives -62.5. Above 20 the stop is -65, so -50 at level 21 stays. A
// rotation of 725 loses only one turn and ends at 365.
TEST(MapStatusLimits, LevelTiltAndRotationComeIntoRange) {
  struct Case {
    float level, overlook, rotation;
    float wantLevel, wantOverlook, wantRotation;
  } cases[] = {
      {25, 0, 0, 21, 0, 0},     {1, 0, 0, 3, 0, 0},
      {10, 0, 370, 10, 0, 10},  {10, 0, -10, 10, 0, 350},
      {10, 0, 725, 10, 0, 365}, {15, -60, 0, 15, -45, 0},
      {18, -60, 0, 18, -55, 0}, {20, -60, 0, 20, -60, 0},
      {20, -70, 0, 20, -65, 0}, {21, -70, 0, 21, -65, 0},
      {21, -50, 0, 21, -50, 0}, {12, 5, 0, 12, 0, 0},
      {16, -47, 0, 16, -45, 0}, {19.5f, -70, 0, 19.5f, -62.5f, 0},
  };
  const MapStatusLimits limits;
  for (const Case& c : cases) {
    CMapStatus s = status(c.level, c.overlook, c.rotation);
    // With 0 only the centre point is clamped and the corners are not read, so the cases need not
    // set them.
    limits.Limit(s, 0);
    EXPECT_EQ(s.level, c.wantLevel) << c.level << " " << c.overlook << " " << c.rotation;
    EXPECT_EQ(s.overlook, c.wantOverlook) << c.level << " " << c.overlook;
    EXPECT_EQ(s.rotation, c.wantRotation) << c.rotation;
  }
}

// A view of half width `hx` and half height `hy` around the origin.
void setView(CMapStatus& s, int hx, int hy) {
  // Limit uses only differences between corners, so they may stay around the origin while the
  // centre is elsewhere. The four terms add up to 4 * hx and 4 * hy, which gives back exactly hx
  // and hy.
  s.cornerLB = {-hx, -hy};
  s.cornerLT = {-hx, hy};
  s.cornerRT = {hx, hy};
  s.cornerRB = {hx, -hy};
}

// In the kept-inside case the centre stops one half extent short of the bound: 20037320 - 1000000
// = 19037320 for x and -15955043 + 500000 = -15455043 for y. For the wide view, 1e7 is pulled back
// to 4962972 and -1e7 to -4962680.
TEST(MapStatusLimits, TheCentreStaysInBoundsAndTheViewInsideWhenAsked) {
  const MapStatusLimits limits;
  struct Case {
    const char* what;
    double x, y;
    int hx, hy;
    float overlook;
    int keepViewInside;
    double wantX, wantY;
  } cases[] = {
      {"centre only", 3e7, -3e7, 1000000, 1000000, 0, 0, 20037320, -15955043},
      {"inside stays", 1000, -2000, 1000000, 1000000, 0, 1, 1000, -2000},
      {"view kept inside", 2e7, -1.6e7, 1000000, 500000, 0, 1, 19037320, -15455043},
      // hy shrinks to 353553 (truncated) once the map is tilted.
      {"tilted view", 2e7, -1.6e7, 1000000, 500000, -30, 1, 19037320, -15955043 + 353553},
      // Wider than the bounds: held in the band between maxX - hx and minX + hx.
      {"wider than the bounds", 1e7, 0, 25000000, 1000, 0, 1, -20037028 + 25000000, 0},
      {"wider, far the other way", -1e7, 0, 25000000, 1000, 0, 1, 20037320 - 25000000, 0},
  };
  for (const Case& c : cases) {
    CMapStatus s = status(10, c.overlook);
    s.centerX = c.x;
    s.centerY = c.y;
    setView(s, c.hx, c.hy);
    limits.Limit(s, c.keepViewInside);
    EXPECT_DOUBLE_EQ(s.centerX, c.wantX) << c.what;
    EXPECT_DOUBLE_EQ(s.centerY, c.wantY) << c.what;
  }
}

TEST(MapStatusLimits, CornersAtTheIntegerExtremesDoNotOverflow) {
  const MapStatusLimits limits;
  CMapStatus s = status(10);
  // Adding two of these already exceeds a 32-bit int. In 64 bits each sum is 8589934590, and a
  // quarter of it truncates to 2147483647, so the view is far wider than the bounds and takes that
  // branch of the clamp.
  const int big = std::numeric_limits<int>::max();
  const int small = std::numeric_limits<int>::min();
  s.cornerLB = {small, small};
  s.cornerLT = {small, big};
  s.cornerRT = {big, big};
  s.cornerRB = {big, small};
  limits.Limit(s, 1);  // the sanitizer build fails on a signed overflow here
  EXPECT_TRUE(std::isfinite(s.centerX));
  EXPECT_TRUE(std::isfinite(s.centerY));
}

// Copy construction and assignment are separate paths, so both results go through the same checks.
// Fields that IsEqualMapBound ignores, such as centerZ, farPlaneFixed and param3, need their own
// expectations, since the final comparison would not notice their loss.
TEST(MapStatus, ConstructionAndCopiesCarryEveryField) {
  CMapStatus zero;
  EXPECT_EQ(zero.level, 0);
  EXPECT_EQ(zero.centerZ, 0);
  EXPECT_TRUE(zero.window.IsRectNull());
  EXPECT_EQ(zero.street.param4, 0x00100001);
  EXPECT_EQ(zero.street.GetPID().GetLength(), 0);

  CMapStatus s = status(16.5f, -20, 45);
  s.offsetX = 3;
  s.streetProjection = 1;
  s.centerX = 1.5;
  s.centerZ = 7;
  s.cornerRT = {4, 5};
  s.window = CVRect(0, 0, 640, 480);
  s.farPlaneFixed = 1;
  s.street.SetPID(CVString("pano-1"));
  s.street.param0 = 2.5f;
  s.street.noTilt = 1;
  s.street.param3 = 9;
  const CMapStatus copy(s);
  CMapStatus assigned;
  assigned = s;
  // The cast gives both pointers the same type, without which the element type of the braced list
  // cannot be deduced.
  for (const CMapStatus* c : {&copy, static_cast<const CMapStatus*>(&assigned)}) {
    EXPECT_EQ(c->offsetX, 3);
    EXPECT_EQ(c->level, 16.5f);
    EXPECT_EQ(c->centerZ, 7);
    EXPECT_EQ(c->cornerRT, (CVPoint{4, 5}));
    EXPECT_EQ(c->window, CVRect(0, 0, 640, 480));
    EXPECT_EQ(c->farPlaneFixed, 1);
    EXPECT_TRUE(c->street.GetPID() == CVString("pano-1"));
    EXPECT_EQ(c->street.param0, 2.5f);
    EXPECT_EQ(c->street.noTilt, 1);
    EXPECT_EQ(c->street.param3, 9);
    EXPECT_EQ(CMapStatus::IsEqualMapBound(*c, s), 1);
  }
}

TEST(MapStatus, StreetParametersAssignedToThemselvesStayAsTheyWere) {
  StreetParam p;
  p.SetPID(CVString("street-7"));
  p.param1 = 4;
  p.param4 = 11;
  // Assigning through a reference is still a self-assignment, but does not draw the compiler
  // warning that writing p = p can. An assignment that dropped its own identifier before copying
  // would lose it here.
  StreetParam& same = p;
  p = same;
  EXPECT_TRUE(p.GetPID() == CVString("street-7"));
  EXPECT_EQ(p.param1, 4);
  EXPECT_EQ(p.param4, 11);
}

// Each case changes one field in a copy of the same base, so a wrong result points to that field.
// The centre and the offsets are compared with a tolerance that lies between 1e-8 and 1e-6; the
// level must match exactly.
TEST(MapStatus, EqualBoundsIgnoreSomeFieldsAndCompareTheRest) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  CMapStatus base = status(15, -10, 30);
  // Near 12958000 neighbouring doubles are about 1.9e-9 apart, so adding 1e-8 really changes the
  // value and the case tests the tolerance rather than rounding.
  base.centerX = 12958000;
  base.centerY = 4825000;
  base.window = CVRect(0, 0, 800, 600);
  setView(base, 4000, 3000);
  base.street.SetPID(CVString("p"));
  struct Case {
    const char* what;
    std::function<void(CMapStatus&)> change;
    int equal;
  } cases[] = {
      {"nothing", [](CMapStatus&) {}, 1},
      {"centerZ", [](CMapStatus& s) { s.centerZ = 99; }, 1},
      {"farPlaneFixed", [](CMapStatus& s) { s.farPlaneFixed = 1; }, 1},
      {"param2", [](CMapStatus& s) { s.street.param2 = 5; }, 1},
      {"param3", [](CMapStatus& s) { s.street.param3 = 5; }, 1},
      {"param4", [](CMapStatus& s) { s.street.param4 = 5; }, 1},
      {"centerX by 1e-8", [](CMapStatus& s) { s.centerX += 1e-8; }, 1},
      {"offsetY by 1e-8", [](CMapStatus& s) { s.offsetY += 1e-8f; }, 1},
      {"centerX by 1e-6", [](CMapStatus& s) { s.centerX += 1e-6; }, 0},
      {"centerY by 1e-6", [](CMapStatus& s) { s.centerY -= 1e-6; }, 0},
      {"centerX NaN", [](CMapStatus& s) { s.centerX = std::nan(""); }, 0},
      {"level", [](CMapStatus& s) { s.level = std::nextafter(s.level, 16.f); }, 0},
      {"level NaN", [nan](CMapStatus& s) { s.level = nan; }, 0},
      {"overlook", [](CMapStatus& s) { s.overlook = -11; }, 0},
      {"rotation NaN", [nan](CMapStatus& s) { s.rotation = nan; }, 0},
      {"window", [](CMapStatus& s) { s.window.right = 801; }, 0},
      {"streetProjection", [](CMapStatus& s) { s.streetProjection = 1; }, 0},
      {"cornerLB", [](CMapStatus& s) { s.cornerLB.x += 1; }, 0},
      {"cornerLT", [](CMapStatus& s) { s.cornerLT.y += 1; }, 0},
      {"cornerRB", [](CMapStatus& s) { s.cornerRB.x += 1; }, 0},
      {"cornerRT", [](CMapStatus& s) { s.cornerRT.y += 1; }, 0},
      {"offsetX by 1e-6", [](CMapStatus& s) { s.offsetX += 1e-6f; }, 0},
      {"offsetX NaN", [nan](CMapStatus& s) { s.offsetX = nan; }, 0},
      {"pid", [](CMapStatus& s) { s.street.SetPID(CVString("q")); }, 0},
      {"param0", [](CMapStatus& s) { s.street.param0 = 0.5f; }, 0},
      {"noTilt", [](CMapStatus& s) { s.street.noTilt = 1; }, 0},
      {"param1", [](CMapStatus& s) { s.street.param1 = 1; }, 0},
  };
  for (const Case& c : cases) {
    CMapStatus other(base);
    c.change(other);
    EXPECT_EQ(CMapStatus::IsEqualMapBound(base, other), c.equal) << c.what;
    // The comparison must not depend on the order of its arguments, including when just one side
    // holds NaN.
    EXPECT_EQ(CMapStatus::IsEqualMapBound(other, base), c.equal) << c.what;
  }
  CMapStatus bothNan(base);
  bothNan.level = nan;
  // Both arguments are the same object, so a shortcut that compared addresses would wrongly return
  // 1.
  EXPECT_EQ(CMapStatus::IsEqualMapBound(bothNan, bothNan), 0)
      << "NaN is never equal, even to itself";
}

// The writer lets the reader in between its writes; a copy that still finds
// the lock held tries again after a yield rather than the lock's 10 ms poll,
// which thousands of copies would otherwise spend most of the test in.
TEST(MapStatus, ACopyTakenWhileAnotherThreadReplacesTheIdentifierHoldsAWholeOne) {
  // Declared before the thread starts and destroyed after it has been joined, so it covers every
  // copy and every write.
  korva_test::QuickLockPolls polls;
  // The two identifiers differ in length as well as text, so a mixture of one's length and the
  // other's characters matches neither.
  const CVString first("first-street-picture-identifier-0001");
  const CVString second("second-pano");
  CMapStatus shared;
  // Set before the writer starts. Otherwise an early copy could hold an empty identifier and be
  // counted as torn.
  shared.street.SetPID(first);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // Starts with the second identifier, because the first is already in place.
    for (bool odd = false; !stop.load(); odd = !odd) {
      shared.street.SetPID(odd ? first : second);
      std::this_thread::yield();
    }
  });
  int torn = 0;
  for (int i = 0; i < 20000; ++i) {
    // The identifier is then read from this private copy, so only the copying itself competes with
    // the writer.
    const CMapStatus copy(shared);
    const CVString pid = copy.street.GetPID();
    if (!(pid == first) && !(pid == second)) ++torn;
  }
  stop = true;
  // The writer uses the locals by reference and must end before they go out of scope. The loop
  // above only counts, so no failed check can leave the test before this join.
  writer.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace _korva_framework
