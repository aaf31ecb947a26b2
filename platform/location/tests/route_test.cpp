/*
 * Checks route parsing on text held in the tests, for what it accepts, what it refuses and the
 * exact error messages, and checks loading only for a file that cannot be opened.
 */
#include "platform/location/route.h"

#include <gtest/gtest.h>

namespace korva {
namespace {

TEST(RouteTest, ARouteFileReadsFixesAndSkipsCommentsAndBlankLines) {
  std::string error;
  // The text mixes CRLF and LF endings, spaces around fields, a blank line, two equal offsets and
  // a last line without a newline; three fixes must come out.
  auto route = parseRoute(
      "# offset,lat,lon,alt,speed,course,accuracy\r\n"
      "0,39.9,116.4,50.5,-1,-1,10\r\n"
      "\n"
      "  2.5 , -33.86 , 151.2 , 0 , 13.9 , 359.9 , 5\n"
      "2.5,0,0,0,0,0,0",
      &error);
  ASSERT_TRUE(route) << error;
  ASSERT_EQ(route->size(), 3u);
  EXPECT_EQ((*route)[0].offset, 0);
  EXPECT_EQ((*route)[0].location.coordinate, (Coordinate{39.9, 116.4}));
  EXPECT_EQ((*route)[0].location.altitude, 50.5);
  EXPECT_LT((*route)[0].location.speed, 0);
  EXPECT_LT((*route)[0].location.course, 0);
  EXPECT_EQ((*route)[1].offset, 2.5);
  EXPECT_EQ((*route)[1].location.speed, 13.9);
  EXPECT_EQ((*route)[1].location.course, 359.9);
  EXPECT_EQ((*route)[1].location.horizontalAccuracy, 5);
}

TEST(RouteTest, ABadLineRefusesTheWholeFileAndNamesTheLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"0,1,2,3,4,5\n", "route line 1: expected 7 fields, found 6"},
      {"0,1,2,3,4,5,6,7\n", "route line 1: more than 7 fields"},
      {"#\n0,1,x,3,4,5,6\n", "route line 2: field 3 is not a number"},
      {"0,1,2,3,4,5,\n", "route line 1: field 7 is not a number"},
      {"0,1,2,3,4,5,nan\n", "route line 1: field 7 is not a number"},
      {"-1,1,2,3,4,5,6\n", "route line 1: negative offset"},
      {"5,1,2,3,4,5,6\n4,1,2,3,4,5,6\n", "route line 2: offset goes back in time"},
      {"0,91,2,3,4,5,6\n", "route line 1: coordinate out of range"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(parseRoute(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error);
  }
  std::string error;
  EXPECT_FALSE(loadRoute("/nonexistent/route.csv", &error));
  // Only a part is compared, because the message also holds the path.
  EXPECT_NE(error.find("cannot open"), std::string::npos);
}

}  // namespace
}  // namespace korva
