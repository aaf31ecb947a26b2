#include "engine/model/CQVMTClipper.h"

#include <gtest/gtest.h>

#include <vector>

using _korva_vi::_VDPoint;
using _korva_vi::CQVMTClipper;
using _korva_vi::CVPoint;
using _korva_vi::CVRect;

namespace {

// Map orientation: top is the greatest y.
const CVRect kRect(0, 10, 10, 0);

std::vector<_VDPoint> ToDouble(const std::vector<CVPoint>& points) {
  std::vector<_VDPoint> out;
  for (const CVPoint& p : points)
    out.push_back({static_cast<double>(p.x), static_cast<double>(p.y)});
  return out;
}

}  // namespace

TEST(Clipper, FindsOverlapByVertexByCornerAndByEdge) {
  struct Case {
    const char* name;
    std::vector<CVPoint> polygon;
    int overlaps;
  };
  const Case cases[] = {
      {"triangle inside", {{2, 2}, {8, 2}, {5, 8}}, 1},
      {"rectangle inside the triangle", {{-100, -100}, {100, -100}, {0, 100}}, 1},
      {"thin band across", {{-50, 4}, {50, 5}, {50, 6}, {-50, 5}}, 1},
      {"vertex on the edge", {{10, 5}, {20, 5}, {20, 6}}, 1},
      {"far away", {{20, 20}, {30, 20}, {25, 30}}, 0},
      {"band beside", {{-50, 20}, {50, 20}, {50, 21}, {-50, 21}}, 0},
      {"single point inside", {{5, 5}}, 1},
      {"single point outside", {{15, 5}}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CQVMTClipper::IsBoundIntersect(&kRect, c.polygon.data(),
                                             static_cast<int>(c.polygon.size())),
              c.overlaps)
        << c.name;
  }
  EXPECT_EQ(CQVMTClipper::IsBoundIntersect(nullptr, cases[0].polygon.data(), 3), 0);
  EXPECT_EQ(CQVMTClipper::IsBoundIntersect(&kRect, nullptr, 3), 0);
  EXPECT_EQ(CQVMTClipper::IsBoundIntersect(&kRect, cases[0].polygon.data(), 0), 0);
}

TEST(Clipper, SteepEdgesCrossNarrowRectanglesAtTheirTrueSlope) {
  // (0,0)-(10,20) crosses y = 11 at x = 5.5 and y = 9 at x = 4.5, both
  // inside 4..6; a slope cut to an integer would put the crossing at x = 0.
  const CVRect narrow(4, 11, 6, 9);
  EXPECT_EQ(CQVMTClipper::CheckRectLineH({0, 0}, {10, 20}, 11, 4, 6), 1);
  EXPECT_EQ(CQVMTClipper::CheckRectLine({0, 0}, {10, 20}, narrow), 1);
  const CVPoint sliver[] = {{0, 0}, {10, 20}, {11, 20}, {1, 0}};
  EXPECT_EQ(CQVMTClipper::IsBoundIntersect(&narrow, sliver, 4), 1);
  // The same segment misses a rectangle it passes beside.
  EXPECT_EQ(CQVMTClipper::CheckRectLine({0, 0}, {10, 20}, CVRect(7, 11, 9, 9)), 0);
  EXPECT_EQ(CQVMTClipper::CheckRectLineV({0, 0}, {20, 10}, 11, 4, 6), 1);
}

TEST(Clipper, AxisPiecesHandleHorizontalSegmentsAndEndsOnTheLine) {
  struct Case {
    CVPoint p, q;
    int y, x0, x1, hit;
  };
  const Case cases[] = {
      {{0, 5}, {10, 5}, 5, 2, 4, 1},  // lying on the line across the segment
      {{0, 5}, {1, 5}, 5, 2, 4, 0},   // lying on the line, left of the segment
      {{6, 5}, {9, 5}, 5, 2, 4, 0},   // right of it
      {{0, 4}, {10, 4}, 5, 2, 4, 0},  // parallel, off the line
      {{3, 5}, {3, 9}, 5, 2, 4, 1},   // starts on the line
      {{0, 6}, {10, 9}, 5, 2, 4, 0},  // wholly above
      {{4, 0}, {4, 10}, 5, 2, 4, 1},  // crosses at the segment's end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CQVMTClipper::CheckRectLineH(c.p, c.q, c.y, c.x0, c.x1), c.hit)
        << c.p.x << "," << c.p.y << " " << c.q.x << "," << c.q.y;
    // The vertical segment is the same test with the axes exchanged.
    EXPECT_EQ(CQVMTClipper::CheckRectLineV({c.p.y, c.p.x}, {c.q.y, c.q.x}, c.y, c.x0, c.x1), c.hit);
  }
}

TEST(Clipper, PointInPolygonIsEvenOddAndTheDoubleFormSkipsFlatEdges) {
  const std::vector<CVPoint> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  EXPECT_EQ(CQVMTClipper::IsPointInPolygon({5, 5}, square.data(), 4), 1);
  EXPECT_EQ(CQVMTClipper::IsPointInPolygon({15, 5}, square.data(), 4), 0);
  EXPECT_EQ(CQVMTClipper::IsPointInPolygon({5, 10}, square.data(), 4), 0);  // top edge is open
  EXPECT_EQ(CQVMTClipper::IsPointInPolygon({5, 5}, square.data(), 0), 0);
  const auto squareD = ToDouble(square);
  EXPECT_EQ(CQVMTClipper::IsPointInPolygonD({5, 5}, squareD.data(), 4), 1);

  // A sliver only half a unit high: its edges do not count, so nothing is
  // inside it, while a full unit is enough.
  const _VDPoint sliver[] = {{0, 0}, {10, 0.5}, {0, 0.5}};
  EXPECT_EQ(CQVMTClipper::IsPointInPolygonD({1, 0.25}, sliver, 3), 0);
  const _VDPoint band[] = {{0, 0}, {10, 1.0}, {0, 1.0}};
  EXPECT_EQ(CQVMTClipper::IsPointInPolygonD({1, 0.5}, band, 3), 1);
}

TEST(Clipper, TheDoubleOverlapSamplesTheRectangleInsteadOfCrossingEdges) {
  const CVRect big(0, 400, 400, 0);
  // A small diamond inside: found by its vertices.
  const auto inside = ToDouble({{190, 200}, {200, 190}, {210, 200}, {200, 210}});
  EXPECT_EQ(CQVMTClipper::IsBoundIntersectD(&big, inside.data(), 4), 1);

  // Vertices outside, corners outside: a band through the centre is found by
  // the centre sample; a band along x = 100 by the lower-left quarter
  // samples; a band that slips between all samples is missed by design.
  const auto throughCentre = ToDouble({{-10, 195}, {410, 195}, {410, 205}, {-10, 205}});
  EXPECT_EQ(CQVMTClipper::IsBoundIntersectD(&big, throughCentre.data(), 4), 1);
  const auto quarter = ToDouble({{95, -10}, {105, -10}, {105, 410}, {95, 410}});
  EXPECT_EQ(CQVMTClipper::IsBoundIntersectD(&big, quarter.data(), 4), 1);
  const auto between = ToDouble({{-10, 160}, {410, 160}, {410, 170}, {-10, 170}});
  EXPECT_EQ(CQVMTClipper::IsBoundIntersectD(&big, between.data(), 4), 0);
  const CVPoint betweenInt[] = {{-10, 160}, {410, 160}, {410, 170}, {-10, 170}};
  EXPECT_EQ(CQVMTClipper::IsBoundIntersect(&big, betweenInt, 4),
            1);  // the integer form crosses edges

  const auto cover = ToDouble({{-10, -10}, {410, -10}, {410, 410}, {-10, 410}});
  EXPECT_EQ(CQVMTClipper::IsBoundIntersectD(&big, cover.data(), 4), 1);
  EXPECT_EQ(CQVMTClipper::IsBoundIntersectD(nullptr, cover.data(), 4), 0);
  EXPECT_EQ(CQVMTClipper::IsBoundIntersectD(&big, nullptr, 4), 0);
}
