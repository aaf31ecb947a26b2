// Which indoor ids may be requested and which reply records may be stored:
// tables of the forms at and around each limit, and floor-tile records from
// the fixture writer, well formed and hostile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/traffic_indoor/indoor/IDRRequestIds.h"
#include "tools/datagen/indoor_world.h"

namespace {

using _korva_vi::CQVDBID;
using _korva_vi::CVString;
namespace dg = korva::datagen;

// Twenty digits, the one length a requestable building id may have.
const char kId[] = "00000000000000001001";

TEST(IndoorRequestIds, BuildingIdsAndFloorsAtAndAroundTheirLimits) {
  struct Case {
    const char* text;
    int list_id;  // isValidBuildingId
    bool building, floor;
  };
  // The list check takes digits of whatever length, even none, while a building to be requested
  // needs exactly twenty. A floor needs one to four printable ASCII characters other than space,
  // comma and bar, as the last two separate ids in a request. So "-1/." passes with four
  // characters and "F1234" fails with five.
  const Case cases[] = {
      {"", 1, false, false},
      {kId, 1, true, false},
      {"0000000000000000100", 1, false, false},    // 19 digits
      {"000000000000000010012", 1, false, false},  // 21 digits
      {"0000000000000000100a", 0, false, false},
      {"../../x", 0, false, false},
      {"F1", 0, false, true},
      {"B2", 0, false, true},
      {"1", 1, false, true},
      {"-1/.", 0, false, true},
      {"F123", 0, false, true},
      {"F1234", 0, false, false},
      {"1,2", 0, false, false},
      {"1|2", 0, false, false},
      {"1 2", 0, false, false},
      {"1\t", 0, false, false},
      {"\x7f", 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const CVString text(c.text);
    EXPECT_EQ(_korva_vi::isValidBuildingId(text), c.list_id);
    EXPECT_EQ(_korva_vi::IsRequestableBuildingId(text), c.building);
    EXPECT_EQ(_korva_vi::IsRequestableFloor(text), c.floor);
  }
  // Beyond ASCII: a floor of one non-ASCII character, a building id with a
  // full-width digit.
  CVString wide;
  // One character is within the length limit, so only its value can get it refused.
  wide += static_cast<unsigned short>(0x4E00);
  EXPECT_FALSE(_korva_vi::IsRequestableFloor(wide));
  CVString digits("0000000000000000100");
  // Brings the 19 digits to the right length of 20, leaving the non-ASCII digit as the only reason
  // for the refusal.
  digits += static_cast<unsigned short>(0xFF11);
  EXPECT_EQ(_korva_vi::isValidBuildingId(digits), 0);
}

TEST(IndoorRequestIds, TileIdsMayLeaveBuildingAndFloorOutDescriptionIdsMayNot) {
  struct Case {
    const char* building;
    const char* floor;
    bool tile, description;
  };
  // An empty building or floor widens a tile request, but a description always needs its building.
  // The description check does not look at the floor, which is why "1,2" passes there.
  const Case cases[] = {
      {"", "", true, false},                          // a whole block
      {kId, "", true, true},                          // a building, every floor
      {kId, "F1", true, true},                        //
      {kId, "1,2", false, true},                      // the floor would split the list
      {"000000000000000010011", "F1", false, false},  // 21 characters
      {"../../x", "F1", false, false},
      {"", "F1", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.building) + "/" + c.floor);
    CQVDBID id;
    id.kind = 4112;
    id.buildingId = c.building;
    id.floorId = c.floor;
    EXPECT_EQ(_korva_vi::IsRequestableTileId(id), c.tile);
    EXPECT_EQ(_korva_vi::IsRequestableDescriptionId(id), c.description);
  }
}

TEST(IndoorRequestIds, OnlyReplyRecordsNamingARequestableBuildingAndFloorAreStored) {
  dg::IndoorBuilding b = dg::demo_indoor_world(12945000, 4840000).front();
  // Writes the id into the shared b but the floor name into a copy, so b keeps the last id used
  // and its own floor names. The last call below passes kId, which makes the record built after
  // the table a well-formed one.
  const auto stored = [&b](const std::string& id, const std::string& floor) {
    b.description.building_id = id;
    dg::IndoorFloor f = b.floors.front();
    f.name = floor;
    const dg::Bytes r = dg::indoor_floor_record(b, f);
    return _korva_vi::IsStorableTileRecord(r.data(), r.size());
  };
  EXPECT_TRUE(stored(kId, "F1"));
  EXPECT_TRUE(stored(kId, "B"));  // NUL-padded floor
  EXPECT_TRUE(stored(kId, "F123"));
  EXPECT_FALSE(stored("../../x", "F1"));
  EXPECT_FALSE(stored("0000000000000000100", "F1"));  // padded with 0x00
  EXPECT_FALSE(stored("0000000000000000100x", "F1"));
  EXPECT_FALSE(stored(kId, ""));
  EXPECT_FALSE(stored(kId, "1,2"));
  EXPECT_FALSE(stored(kId, "1|2"));
  EXPECT_FALSE(stored(kId, "a b"));

  const dg::Bytes r = dg::indoor_floor_record(b, b.floors.front());
  // The same bytes would do at full length, so it is the size of 31 that is refused. The null
  // pointer comes with a plausible size for the same reason: only the pointer can be at fault.
  EXPECT_FALSE(_korva_vi::IsStorableTileRecord(r.data(), 31));
  EXPECT_FALSE(_korva_vi::IsStorableTileRecord(nullptr, 40));
}

}  // namespace
