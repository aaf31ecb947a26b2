/*
 * Tests CComplexPt, a typed list of parts made of integer points with a bounding box, and the
 * forms it converts to: compact text, a flat array of doubles, a bundle and a 3-D copy. Integer
 * coordinates are hundredths of the double values, and conversion truncates toward zero. The text,
 * array and bundle forms give the first point of a part in full and later ones as steps, so a
 * reader must add them up in order. The helpers build shapes from nested lists and read them back
 * for comparison.
 */
#include "engine/base/CComplexPt.h"

#include "engine/base/CVBundle.h"
#include "engine/base/CVCMMap.h"

#include <gtest/gtest.h>

#include "engine/base/tests/text_helpers.h"

#include <random>
#include <string>
#include <vector>

using namespace _korva_vi;

namespace {

using Parts = std::vector<std::vector<_VPoint>>;

// The box is stored as passed and not computed from the points, so a test can use an unrelated
// one. The local array dies after each pass, so AddPart has to copy it.
CComplexPt Make(EVECTORTYPE type, const Parts& parts, tagMBR mbr) {
  CComplexPt g;
  g.SetType(type);
  g.SetMBR(mbr);
  for (const auto& part : parts) {
    CVPointArray a;
    for (const _VPoint& p : part) a.Add(p);
    g.AddPart(&a);
  }
  return g;
}

// An empty part comes back as an empty list, so comparisons can tell one empty part from no parts.
Parts PartsOf(const CComplexPt& g) {
  Parts parts;
  for (int i = 0; i < g.GetPartSize(); ++i) {
    parts.emplace_back();
    for (int j = 0; j < g.GetPartContentSize(i); ++j) parts.back().push_back(g.GetPartPt(i, j));
  }
  return parts;
}

void ExpectMbr(const tagMBR& m, int a, int b, int c, int d) {
  EXPECT_EQ(m.minX, a);
  EXPECT_EQ(m.minY, b);
  EXPECT_EQ(m.maxX, c);
  EXPECT_EQ(m.maxY, d);
}

// The segments are the box's low corner, its high corner, and the line, marked "-". In the line, a
// "=" with twelve digits is a point in full and eight digits are a step: cXAA is 28 + 23 * 64 =
// 1500, and oPAg is 1000 with the sign bit set, so -1000. The last x step is 9000000, too large
// for a step, so that point is in full again.
constexpr char kExample[] = ".=kG4LNBV9SzcA;|.=AvNuNB9MTzcA;|-=kG4LNB9MTzcAcXAAoPAg=AvNuNBV9SzcA;";

}  // namespace

TEST(CompactGeometry, WritesTheWorkedPolylineAndReadsItBackExactly) {
  const Parts parts = {{{1294959012, 483210045}, {1294960512, 483209045}, {1303960512, 483209045}}};
  CComplexPt line = Make(EVECTOR_POLYLINE, parts, {1294959012, 483209045, 1303960512, 483210045});
  CVString text;
  ASSERT_EQ(line.ComplexPtToJson(&text), 68);
  EXPECT_EQ(Ascii(text), kExample);

  CComplexPt back;
  ASSERT_EQ(back.JsonToComplexPt(kExample), 1);
  EXPECT_EQ(back.GetType(), EVECTOR_POLYLINE);
  ExpectMbr(back.GetMBR(), 1294959012, 483209045, 1303960512, 483210045);
  EXPECT_EQ(PartsOf(back), parts);
  CVString again;
  back.ComplexPtToJson(&again);
  EXPECT_EQ(Ascii(again), kExample);
}

TEST(CompactGeometry, PointFormReadsWithOrWithoutItsSemicolon) {
  CComplexPt point(_VPoint{1294959012, 483210045});
  CVString text;
  // A single point is written without the box segments: the type, "=", twelve digits and ";".
  ASSERT_EQ(point.ComplexPtToJson(&text), 15);
  EXPECT_EQ(Ascii(text), ".=kG4LNB9MTzcA;");
  for (const char* form : {".=kG4LNB9MTzcA;", ".=kG4LNB9MTzcA"}) {
    CComplexPt g;
    ASSERT_EQ(g.JsonToComplexPt(form), 1) << form;
    EXPECT_EQ(g.GetType(), EVECTOR_POINT);
    EXPECT_EQ(PartsOf(g), (Parts{{{1294959012, 483210045}}}));
  }
  CVString wide(".=kG4LNB9MTzcA;");
  CComplexPt g;
  EXPECT_EQ(g.JsonToComplexPt(&wide), 1);
  // A bare nullptr would fit both the text and the CVString overload, so the cast picks one.
  EXPECT_EQ(g.JsonToComplexPt(static_cast<CVString*>(nullptr)), 0);
}

TEST(CompactGeometry, RoundTripsNegativeCoordinatesAndDeltaLimits) {
  // The steps lie just inside and just outside the delta limit, and those to and from the extreme
  // values do not fit in 32 bits. The empty part in the middle must survive as a part.
  const Parts limits = {
      {{0, 0},
       {8388607, -8388607},
       {0, 0},
       {8388608, 0},
       {0, -8388608},
       {-2147483647 - 1, 2147483647},
       {5, 5}},
      {},
      {{-100, -200}},
  };
  std::mt19937 rng(7);
  Parts random(3);
  for (auto& part : random) {
    for (int i = 0; i < 50; ++i) {
      // x spans the whole int range, while y stays between -10000000 and 9999999.
      part.push_back({static_cast<int>(rng()), static_cast<int>(rng() % 20000000) - 10000000});
    }
  }
  for (EVECTORTYPE type : {EVECTOR_POLYLINE, EVECTOR_POLYGON}) {
    for (const Parts& parts : {limits, random}) {
      CComplexPt g = Make(type, parts, {-5, -6, 7, 8});
      CVString text;
      ASSERT_GT(g.ComplexPtToJson(&text), 0);
      CComplexPt back;
      ASSERT_EQ(back.JsonToComplexPt(Ascii(text).c_str()), 1) << Ascii(text);
      EXPECT_EQ(back.GetType(), type);
      ExpectMbr(back.GetMBR(), -5, -6, 7, 8);
      EXPECT_EQ(PartsOf(back), parts);
    }
  }
  // ±8388607 is still a delta, ±8388608 is written in full.
  CComplexPt g =
      Make(EVECTOR_POLYLINE, {{{0, 0}, {8388607, -8388607}, {8388607 + 8388608, 0}}}, {});
  CVString text;
  g.ComplexPtToJson(&text);
  // Skips the two box segments, 15 characters each with a "|" after them.
  const std::string list = Ascii(text).substr(32);
  // The type, a full point, a step, a full point and ";". In the last point y moves by an allowed
  // 8388607, but x moves by one more, and one axis over the limit puts both in full.
  EXPECT_EQ(list.size(), 1u + 13 + 8 + 13 + 1) << list;
}

TEST(CompactGeometry, WriterRefusesWhatItCannotRepresent) {
  // The old content shows that a refused write leaves the output alone.
  CVString text("kept");
  CComplexPt twoPoints = Make(EVECTOR_POINT, {{{1, 1}, {2, 2}}}, {});
  EXPECT_EQ(twoPoints.ComplexPtToJson(&text), -2);
  CComplexPt noParts = Make(EVECTOR_POLYLINE, {}, {});
  EXPECT_EQ(noParts.ComplexPtToJson(&text), -3);
  CComplexPt none;
  EXPECT_EQ(none.ComplexPtToJson(&text), -5);
  EXPECT_EQ(none.ComplexPtToJson(nullptr), -1);
  EXPECT_EQ(Ascii(text), "kept");
  // The same empty object gives -5 through the method, which objects to the missing type, and -3
  // here, where the missing parts decide.
  EXPECT_EQ(encode_geo_diff(&none, &text), -3);
  EXPECT_EQ(encode_geo_diff(nullptr, &text), -1);
}

TEST(CompactGeometry, ReaderCases) {
  const std::string head = ".=AAAAAAAAAAAA;|.=AAAAAAAAAAAA;|";
  struct Case {
    std::string text;
    int result;
    EVECTORTYPE type;
    Parts parts;
  };
  // The reader takes more than the writer makes, such as two points under the point type. A part
  // without its closing ";" is dropped and the result is still 1. A result of 0 does not mean an
  // empty object: the type and the parts finished before the bad token remain.
  const Case cases[] = {
      {head + ".=BAAAAACAAAAA"
              "BAAAAAAA;",
       1,
       EVECTOR_POINT,
       {{{1, 2}, {2, 2}}}},
      {head + "-=BAAAAACAAAAA;=DAAAAAEAAAAA", 1, EVECTOR_POLYLINE, {{{1, 2}}}},  // no closing ";"
      {head + "-;;", 1, EVECTOR_POLYLINE, {{}, {}}},
      {head + "-=AAAAAAAAAAAAAAAgAAAA;",
       1,
       EVECTOR_POLYLINE,
       {{{0, 0}, {8388608, 0}}}},  // 0x800000 is +8388608
      {head + "-=AAAAAAAAAAAABAAgAAAA;", 1, EVECTOR_POLYLINE, {{{0, 0}, {-1, 0}}}},
      {head + "*=AAAAAAAAAAAA;=AAA",
       0,
       EVECTOR_POLYGON,
       {{{0, 0}}}},  // short token: earlier parts stay
      {head + "*=AAAAAA#AAAAA;", 0, EVECTOR_POLYGON, {}},
      {head + "-=AAAAAAAAAAAAAA.AAAAA;", 0, EVECTOR_POLYLINE, {}},
      {head + "?;", 0, EVECTOR_NONE, {}},
      {head + "-", -1, EVECTOR_POLYLINE, {}},
      {".=AAAAAAAAAAAA;|.=AAAAAAAAAAAA|-;", 0, EVECTOR_NONE, {}},  // second segment 15 characters
      {".=AAAAAAAAAAAA;|-;", 0, EVECTOR_NONE, {}},                 // two segments
      {".=AAAAAAAAAAA", 0, EVECTOR_NONE, {}},                      // 13 characters
      {"", 0, EVECTOR_NONE, {}},
  };
  for (const Case& c : cases) {
    // Starts with a point already present, so a row also shows that old content is gone, even when
    // reading fails.
    CComplexPt g(_VPoint{9, 9});
    EXPECT_EQ(g.JsonToComplexPt(c.text.c_str()), c.result) << c.text;
    EXPECT_EQ(g.GetType(), c.type) << c.text;
    EXPECT_EQ(PartsOf(g), c.parts) << c.text;
  }
  CComplexPt g;
  EXPECT_EQ(g.JsonToComplexPt(static_cast<const char*>(nullptr)), 0);
}

TEST(CompactGeometry, TokenDecodersReportTheFirstBadDigit) {
  _VPoint p{7, 7};
  // The code is minus ten times the axis, 1 for x and 2 for y, minus the zero-based digit: -13 is
  // the fourth digit of x. A token that is too short gives -1.
  EXPECT_EQ(_decode_6byte_("=AAA#AAAAAAAA", p), -13);
  EXPECT_EQ(_decode_6byte_("=AAAAAAAAA#AA", p), -23);
  EXPECT_EQ(_decode_6byte_("=AAAAAAAAAAA", p), -1);
  EXPECT_EQ(_decode_4byte_("AA#AAAAA", p), -12);
  EXPECT_EQ(_decode_4byte_("AAAAAAA", p), -1);
  // In the -23 case x was readable, yet the point is unchanged, so nothing is stored until both
  // halves are good.
  EXPECT_EQ(p.x, 7);
  // A step is added to the point passed in, so that point must hold the previous position: 7 + 1 =
  // 8.
  EXPECT_EQ(_decode_4byte_("BAAAAAAg", p), 0);  // +1, and "minus zero" taken as +8388608
  EXPECT_EQ(p.x, 8);
  EXPECT_EQ(p.y, 7 + 8388608);
  CVString out("x");
  // Appends to the string. Six digits carry 36 bits, of which the 32 bits of -1 fill five digits
  // of 63 and leave 3, written "D".
  _encode_6byte_(-1, 1, out);
  EXPECT_EQ(Ascii(out), "x=/////DBAAAAA");
  EXPECT_EQ(_char2num_('/'), 63);
  EXPECT_EQ(_char2num_('='), -1);
  EXPECT_EQ(decode_type_("*x"), 3);
}

TEST(ComplexPt, PartAccessAndConversions) {
  CComplexPt g;
  CVPointArray empty;
  ASSERT_EQ(g.AddPart(&empty), 1);
  EXPECT_EQ(g.AddPart(nullptr), 0);
  _VDPoint d{-0.019, 1.999};
  // Scaled by 100 and cut toward zero: -1.9 gives -1 and 199.9 gives 199. The part must already
  // exist, so index 1 is refused below.
  ASSERT_EQ(g.AddPartDPt(0, d), 1);
  EXPECT_EQ(g.AddPartDPt(1, d), 0);
  EXPECT_EQ(g.GetPartPt(0, 0).x, -1);
  EXPECT_EQ(g.GetPartPt(0, 0).y, 199);
  // An index out of range reads as a zero point, which looks the same as a real point at the
  // origin.
  EXPECT_EQ(g.GetPartDPt(0, 5).x, 0.0);
  EXPECT_EQ(g.GetPartDPt(3, 0).y, 0.0);
  EXPECT_EQ(g.GetPart(1), nullptr);
  EXPECT_EQ(g.GetPart(-1), nullptr);
  EXPECT_EQ(g.GetPartContentSize(4), 0);

  // Deep copies.
  CComplexPt copy = g;
  _VPoint extra{5, 5};
  copy.AddPartPt(0, extra);
  EXPECT_EQ(g.GetPartContentSize(0), 1);
  EXPECT_EQ(copy.GetPartContentSize(0), 2);
  CComplexPt& alias = copy;
  // Self-assignment through a reference: clearing the parts before copying them would lose both
  // points.
  copy = alias;
  EXPECT_EQ(copy.GetPartContentSize(0), 2);

  CComplexPt source = Make(EVECTOR_POLYGON, {{{250, -250}, {-199, 199}}}, {1, 2, 3, 4});
  CComplexPt3D three;
  // Copying to 3-D divides the points by 100 toward zero, so 250 becomes 2 and -199 becomes -1,
  // while the box is carried over unscaled. z starts at 0.
  three = source;
  EXPECT_EQ(three.GetType(), EVECTOR_POLYGON);
  ExpectMbr(three.GetMBR(), 1, 2, 3, 4);
  const _VPoint3 p = three.GetPartPt(0, 0);
  EXPECT_EQ(p.x, 2);
  EXPECT_EQ(p.y, -2);
  EXPECT_EQ(p.z, 0);
  EXPECT_EQ(three.GetPartPt(0, 1).x, -1);
  _VDPoint3 d3{0.5, -0.5, 1.234};
  three.AddPartDPt(0, d3);
  EXPECT_EQ(three.GetPartPt(0, 2).z, 123);
  EXPECT_EQ(three.GetPartDPt(0, 2).y, -0.5);
}

TEST(ComplexPt, FlatDoubleArraysRoundTrip) {
  CComplexPt line =
      Make(EVECTOR_POLYLINE, {{{100, 200}, {350, 150}, {-50, 0}}, {{1, 1}}}, {-50, 0, 350, 200});
  CVArray<double, double> flat;
  ASSERT_EQ(line.ComplexPtToDoubleArr(&flat), 11);
  // Four box values, the type, the first point as it is, then steps: 350 - 100 gives 2.5 and -50 -
  // 350 gives -4. The second part is not written, which leaves 4 + 1 + 6 values.
  const double expected[] = {-0.5, 0, 3.5, 2, 2, 1, 2, 2.5, -0.5, -4, -1.5};
  for (int i = 0; i < 11; ++i) EXPECT_DOUBLE_EQ(flat[i], expected[i]) << i;
  CComplexPt back;
  ASSERT_EQ(back.DoubleArrToComplexPt(&flat), 1);
  EXPECT_EQ(PartsOf(back), (Parts{{{100, 200}, {350, 150}, {-50, 0}}}));  // first part only
  ExpectMbr(back.GetMBR(), -50, 0, 350, 200);

  CComplexPt point(_VPoint{-150, 275});
  // A single point is two values with no box or type, and the reader recognizes it by that size.
  // The writer replaces the eleven values already in the array.
  ASSERT_EQ(point.ComplexPtToDoubleArr(&flat), 2);
  ASSERT_EQ(back.DoubleArrToComplexPt(&flat), 1);
  EXPECT_EQ(back.GetType(), EVECTOR_POINT);
  EXPECT_EQ(PartsOf(back), (Parts{{{-150, 275}}}));
  flat.SetSize(4);
  EXPECT_EQ(back.DoubleArrToComplexPt(&flat), 0);
  // A refused array still empties the object, which held a point until now.
  EXPECT_EQ(back.GetPartSize(), 0);
  EXPECT_EQ(Make(EVECTOR_POLYLINE, {}, {}).ComplexPtToDoubleArr(&flat), -3);
  EXPECT_EQ(point.ComplexPtToDoubleArr(nullptr), -1);
}

TEST(ComplexPt, BundleFormGivesAbsolutePointsAndClosesRings) {
  CVBundle b;
  CVArray<double, double> bound;
  for (double v : {1.0, 2.0, 3.0, 4.0}) bound.Add(v);
  b.SetDoubleArray(CVString("bound"), bound);
  b.SetInt(CVString("type"), 3);
  CVBundle ring;
  CVArray<double, double> steps;
  // One absolute point and two steps: (1, 2), then +1 in x, then +1 in y. The reader adds the
  // first point again at the end to close the polygon, so three pairs make four points.
  for (double v : {1.0, 2.0, 1.0, 0.0, 0.0, 1.0}) steps.Add(v);
  ring.SetDoubleArray(CVString("points"), steps);
  CVBundleArray elements;
  elements.Add(ring);
  b.SetBundleArray(CVString("elements"), elements);

  CComplexPt g;
  ASSERT_EQ(g.SGeoToComplexPt(&b), 1);
  EXPECT_EQ(g.GetType(), EVECTOR_POLYGON);
  ExpectMbr(g.GetMBR(), 100, 200, 300, 400);
  EXPECT_EQ(PartsOf(g), (Parts{{{100, 200}, {200, 200}, {200, 300}, {100, 200}}}));

  b.Remove(CVString("elements"));
  EXPECT_EQ(g.SGeoToComplexPt(&b), 0);
  EXPECT_EQ(g.SGeoToComplexPt(nullptr), 0);
}

TEST(ComplexPt, MidCopiesARunOfOnePartAsAPolyline) {
  CComplexPt g = Make(EVECTOR_POLYGON, {{{5, 5}, {1, 9}, {7, -3}, {2, 2}}}, {});
  // Positions count from 1 and include both ends, so 2 to 3 picks the second and third points. The
  // box is worked out from those points and not taken from the source.
  CComplexPt mid = g.Mid(0, 2, 3);
  EXPECT_EQ(mid.GetType(), EVECTOR_POLYLINE);
  EXPECT_EQ(PartsOf(mid), (Parts{{{1, 9}, {7, -3}}}));
  ExpectMbr(mid.GetMBR(), 1, -3, 7, 9);
  // A start after the end gives a polyline with one empty part, while a position or part that does
  // not exist gives an object without a type.
  EXPECT_EQ(PartsOf(g.Mid(0, 3, 2)), (Parts{{}}));
  EXPECT_EQ(g.Mid(0, 1, 5).GetType(), EVECTOR_NONE);
  EXPECT_EQ(g.Mid(1, 1, 1).GetType(), EVECTOR_NONE);
  EXPECT_EQ(g.Mid(0, 0, 1).GetType(), EVECTOR_NONE);
}
