/*
 * Checks which type pairs PNXCoordtrans converts, that its results agree with fixed reference
 * values, and that a point far from the border passes through untouched.
 */
#include "trace/coord/PNXCoordtrans.h"

#include <gtest/gtest.h>

#include "common/coord/coord_transform.h"

namespace {

TEST(PNXCoordtrans, ConvertsOnlyForwardPairs) {
  // Latitude comes first in a Coordinate.
  const korva::Coordinate beijing{39.915, 116.404};
  struct Case {
    std::uint8_t from, to;
    // Besides the backward and equal pairs, the table tries the unknown types 0 and 7, which must
    // also leave the point alone.
    bool changes;
  } cases[] = {{1, 2, true},  {1, 3, true},  {2, 3, true},  {3, 1, false}, {3, 2, false},
               {2, 1, false}, {2, 2, false}, {0, 3, false}, {1, 7, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.from) << "->" << int(c.to));
    korva::Coordinate out = PNXCoordtrans::coordtrans(beijing, c.from, c.to);
    EXPECT_EQ(out != beijing, c.changes);
  }
}

TEST(PNXCoordtrans, MatchesTheSharedTransformsAndKeepsLatitudeAndLongitudeApart) {
  korva::Coordinate kr = PNXCoordtrans::coordtrans({39.915, 116.404}, 1, 3);
  // The axes are checked separately, so swapped members would fail at once.
  EXPECT_NEAR(kr.longitude, 116.416632596, 1e-9);
  EXPECT_NEAR(kr.latitude, 39.922703911, 1e-9);

  korva::Coordinate gcj = PNXCoordtrans::coordtrans({39.915, 116.404}, 1, 2);
  EXPECT_NEAR(gcj.longitude, 116.410249837, 1e-9);
  EXPECT_NEAR(gcj.latitude, 39.916408691, 1e-9);

  // Going 1->2->3 must give the same result as the direct 1->3.
  korva::Coordinate kr2 = PNXCoordtrans::coordtrans(gcj, 2, 3);
  EXPECT_EQ(kr2, kr);
}

TEST(PNXCoordtrans, PointFarOutsideTheBorderComesBackUnchanged) {
  // Inside the quick boxes but hundreds of kilometres from the border.
  const korva::Coordinate steppe{50, 75};
  EXPECT_EQ(PNXCoordtrans::coordtrans(steppe, 1, 3), steppe);
  EXPECT_EQ(PNXCoordtrans::coordtrans(steppe, 1, 2), steppe);
}

}  // namespace
