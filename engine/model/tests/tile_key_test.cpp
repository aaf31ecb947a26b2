/*
 * Pins down the behaviour of CQVDBID, a tile key whose fields are printed as text ids by member
 * functions that share one signature. MapKey builds a key from a level and four block numbers, and
 * Text runs a given form on it and returns the string, so most format checks are tables of a form
 * and its expected text. The remaining tests cover equality, Release and Init, copying, and the
 * same-tile tests, changing one field or group of fields at a time to see whether the comparison
 * notices.
 */
#include "engine/model/CQVDBID.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/model/tests/model_test_support.h"

using _korva_vi::CQVDBID;
using _korva_vi::CVRect;
using _korva_vi::CVString;
using model_test::Ascii;

namespace {

using TextForm = int (CQVDBID::*)(CVString&) const;

// The output starts as "stale", so a form that appended to it or left it alone would show up in
// the compared text. The form must also return 1.
std::string Text(const CQVDBID& key, TextForm form) {
  CVString out("stale");
  EXPECT_EQ((key.*form)(out), 1);
  return Ascii(out);
}

// The cast keeps the low eight bits of the level, so 200 is stored as 200 and prints as 200 - 256
// = -56 where a form reads the byte as signed.
CQVDBID MapKey(int level, int b1, int b2, int b3, int b4) {
  CQVDBID key;
  key.level = static_cast<std::uint8_t>(level);
  key.block1 = b1;
  key.block2 = b2;
  key.block3 = b3;
  key.block4 = b4;
  return key;
}

}  // namespace

TEST(TileKey, AFreshKeyHasItsDefaultsAndPrintsTheUnsetLevelIndexAsMinusOne) {
  CQVDBID key;
  EXPECT_EQ(key.levelIndex, 255);
  EXPECT_EQ(key.requestLevel, 255);
  // The OR of the fields is 0 just when each of them is 0, so one check covers the seven.
  EXPECT_EQ(key.version | key.kind | key.level | key.block1 | key.column | key.row | key.spare, 0u);
  EXPECT_TRUE(key.bound.IsRectNull());
  EXPECT_TRUE(key.streetId.IsEmpty() && key.extra.IsEmpty() && key.buildingId.IsEmpty() &&
              key.floorId.IsEmpty());
  // The default levelIndex of 255 is read as a signed byte, giving -1: "1", then "-1", then ten
  // padding zeros for the blocks.
  EXPECT_EQ(Text(key, &CQVDBID::GetMapCID), "1-10000000000");
}

TEST(TileKey, VectorMapFormsPadWithZerosAndCapTheRequestLevelAtTwenty) {
  struct Case {
    int level, b1, b2, b3, b4;
    TextForm form;
    const char* text;
  };
  // The layout is a leading 1, the level in two digits, block1 in four and the other blocks in two
  // each: 12, 37, 1, 2, 3 gives 1 12 0037 01 02 03. GetMapRID turns level 23 into 20, while
  // GetBarRID keeps 23.
  const Case cases[] = {
      {12, 37, 1, 2, 3, &CQVDBID::GetMapRID, "1120037010203"},
      {23, 37, 1, 2, 3, &CQVDBID::GetMapRID, "1200037010203"},
      {23, 37, 1, 2, 3, &CQVDBID::GetBarRID, "1230037010203"},
      {20, 12345, 99, 100, 7, &CQVDBID::GetMapRID, "120123459910007"},  // wider numbers are not cut
      {200, 0, 0, 0, 0, &CQVDBID::GetBarRID, "1-560000000000"},         // signed level byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(MapKey(c.level, c.b1, c.b2, c.b3, c.b4), c.form), c.text) << c.text;
  }
  // The level, levelIndex and dataLevel all differ here (12, 3 and 14), so the two digits after
  // the leading 1 show which of them a form prints.
  CQVDBID key = MapKey(12, 37, 1, 2, 3);
  key.levelIndex = 3;
  key.dataLevel = 14;
  EXPECT_EQ(Text(key, &CQVDBID::GetMapCID), "1030037010203");
  EXPECT_EQ(Text(key, &CQVDBID::GetIDMCID), "1030037010203");
  EXPECT_EQ(Text(key, &CQVDBID::GetIDRBlockUnitKey), "1030037010203");
  EXPECT_EQ(Text(key, &CQVDBID::GetIDMRID), "1140037010203");
}

TEST(TileKey, IndoorFormsFillMissingBuildingAndFloorAndZeroFillSpacesInTheBuilding) {
  CQVDBID key = MapKey(17, 5, 6, 7, 8);
  key.levelIndex = 2;
  // A missing building becomes twenty zeros and a missing floor four. GetIDRCID joins the same
  // parts without bars, hence 24 zeros in a row.
  EXPECT_EQ(Text(key, &CQVDBID::GetIDRRID), "1170005060708|00000000000000000000|0000");
  EXPECT_EQ(Text(key, &CQVDBID::GetIDRCID), "1020005060708" + std::string(24, '0'));
  EXPECT_EQ(Text(key, &CQVDBID::GetIDRDesRID), "");

  // Both spaces turn into zeros, so "B 12 x" becomes "B0120x". A given building or floor is not
  // padded to the width of its zero filler.
  key.buildingId = "B 12 x";
  key.floorId = "F1";
  EXPECT_EQ(Text(key, &CQVDBID::GetIDRRID), "1170005060708|B0120x|F1");
  EXPECT_EQ(Text(key, &CQVDBID::GetIDRCID), "1020005060708B0120xF1");
  EXPECT_EQ(Text(key, &CQVDBID::GetIDRDesRID), "B0120x");
  EXPECT_EQ(Text(key, &CQVDBID::GetIDRDesCID), "B0120x");
}

TEST(TileKey, GridFormsOfTrafficSatelliteHeatMapAndStreetData) {
  // The values are distinct, so a swapped field changes the text. GetSSDRID puts the row before
  // the column, and GetSSDCID zero-fills the space in the street id that GetSSDMID keeps.
  CQVDBID key;
  key.column = 5;
  key.row = 7;
  key.level = 18;
  key.baseLevel = 11;
  key.dataLevel = 3;
  key.aux1 = 42;
  key.aux2 = 9;
  key.streetId = "st 1";
  const std::pair<TextForm, const char*> cases[] = {
      {&CQVDBID::GetITSRID, "5_7_11,9,42"}, {&CQVDBID::GetITSCID, "11_5_7"},
      {&CQVDBID::GetDOMRID, "5_7"},         {&CQVDBID::GetDOMCID, "18_5_7"},
      {&CQVDBID::GetSSGRID, "5_7"},         {&CQVDBID::GetSSGCID, "18_5_7"},
      {&CQVDBID::GetSSDRID, "7_5"},         {&CQVDBID::GetSSDMID, "st 1"},
      {&CQVDBID::GetSSDCID, "st01_3_7_5"},  {&CQVDBID::GetVer, "0"},
  };
  for (const auto& [form, text] : cases) EXPECT_EQ(Text(key, form), text) << text;

  CVString out;
  // The heat map form prints level 18 as 17 and leaves 17 alone; the mist form keeps 18 but prints
  // 21 as 19.
  key.GetHeatMapID(out, 2);
  EXPECT_EQ(Ascii(out), "5_7_17_2");
  key.GetMistMapID(out, 2);
  EXPECT_EQ(Ascii(out), "5_7_18_2");
  key.level = 21;
  key.GetMistMapID(out, 0);
  EXPECT_EQ(Ascii(out), "5_7_19_0");
  key.level = 17;
  key.GetHeatMapID(out, 1);
  EXPECT_EQ(Ascii(out), "5_7_17_1");
  key.version = 4000000000u;  // printed as the signed number it is sent as
  // 4000000000 - 4294967296 = -294967296.
  EXPECT_EQ(Text(key, &CQVDBID::GetVer), "-294967296");
}

TEST(TileKey, EqualityIgnoresOnlyRequestLevelAndSpare) {
  // The blocks and the street id start out non-empty, so the changes below that set them to 0 or
  // "" are real differences.
  CQVDBID base = MapKey(12, 37, 1, 2, 3);
  base.streetId = "s";
  CQVDBID other = base;
  other.requestLevel = 9;
  other.spare = 77;
  EXPECT_TRUE(base == other);
  EXPECT_FALSE(base != other);
  EXPECT_TRUE(base == base);

  const std::function<void(CQVDBID&)> changes[] = {
      [](CQVDBID& k) { k.version = 1; },
      [](CQVDBID& k) { k.aux1 = 1; },
      [](CQVDBID& k) { k.aux2 = 1; },
      [](CQVDBID& k) { k.aux3 = 1; },
      [](CQVDBID& k) { k.kind = 1; },
      [](CQVDBID& k) { k.subKind = 4; },
      [](CQVDBID& k) { k.levelIndex = 0; },
      [](CQVDBID& k) { k.baseLevel = 1; },
      [](CQVDBID& k) { k.dataLevel = 1; },
      [](CQVDBID& k) { k.level = 1; },
      [](CQVDBID& k) { k.drawLevel = 1; },
      [](CQVDBID& k) { k.block1 = 0; },
      [](CQVDBID& k) { k.block2 = 0; },
      [](CQVDBID& k) { k.block3 = 0; },
      [](CQVDBID& k) { k.block4 = 0; },
      [](CQVDBID& k) { k.column = 1; },
      [](CQVDBID& k) { k.row = 1; },
      [](CQVDBID& k) { k.bound = CVRect(0, 1, 0, 0); },
      [](CQVDBID& k) { k.bound = CVRect(0, 0, 0, -1); },
      [](CQVDBID& k) { k.streetId = ""; },
      [](CQVDBID& k) { k.extra = "e"; },
      [](CQVDBID& k) { k.buildingId = "b"; },
      [](CQVDBID& k) { k.floorId = "f"; },
  };
  // Each change is applied to a fresh copy of base, so a failure points at one field; the index in
  // the message is its place in the list.
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    CQVDBID changed = base;
    changes[i](changed);
    EXPECT_FALSE(changed == base) << "change " << i;
    EXPECT_TRUE(changed != base) << "change " << i;
  }
}

TEST(TileKey, ReleaseKeepsTheStreetIdAndExtraButResetsEverythingElse) {
  CQVDBID key = MapKey(12, 37, 1, 2, 3);
  key.streetId = "street";
  key.buildingId = "b";
  key.floorId = "f";
  key.bound = CVRect(1, 2, 3, 4);
  key.Release();
  EXPECT_EQ(Ascii(key.streetId), "street");
  EXPECT_TRUE(key.buildingId.IsEmpty() && key.floorId.IsEmpty());
  EXPECT_FALSE(key == CQVDBID());
  // The street id was the remaining difference from a fresh key; once it is emptied, the two must
  // compare equal.
  key.streetId = "";
  EXPECT_TRUE(key == CQVDBID());
  key.level = 3;
  EXPECT_EQ(key.Init(), 1);
  EXPECT_TRUE(key == CQVDBID());
}

TEST(TileKey, CopiesAreDeepAndSelfAssignmentKeepsTheKey) {
  CQVDBID key = MapKey(1, 2, 3, 4, 5);
  key.buildingId = "building";
  CQVDBID copy(key);
  // Editing the copy in place would also alter the original if the two strings shared a buffer.
  copy.buildingId.SetAt(0, u'X');
  EXPECT_EQ(Ascii(key.buildingId), "building");
  CQVDBID& self = key;
  // An assignment that cleared its own strings before reading the source would lose buildingId
  // here.
  key = self;
  EXPECT_EQ(Ascii(key.buildingId), "building");
  EXPECT_EQ(key.block4, 5u);
}

TEST(TileKey, SameTileTestsCompareExactlyTheirOwnFields) {
  using Test = int (CQVDBID::*)(const CQVDBID*) const;
  // The order must match both the change list and the columns of compares, which are indexed by
  // these values. kFieldCount has to stay last, as it sizes both arrays.
  enum Field {
    kVersion,
    kAux,
    kLevel,
    kDataLevel,
    kKind,
    kBlocks,
    kGrid,
    kStreet,
    kIndoor,
    kFieldCount
  };
  // Each value differs from what MapKey(12, 1, 2, 3, 4) holds. kAux sets three fields together and
  // kBlocks changes block3 alone, so those columns speak for the group.
  const std::function<void(CQVDBID&)> change[kFieldCount] = {
      [](CQVDBID& k) { k.version = 5; },      [](CQVDBID& k) { k.aux1 = k.aux2 = k.aux3 = 5; },
      [](CQVDBID& k) { k.level = 5; },        [](CQVDBID& k) { k.dataLevel = 5; },
      [](CQVDBID& k) { k.kind = 5; },         [](CQVDBID& k) { k.block3 = 5; },
      [](CQVDBID& k) { k.column = 5; },       [](CQVDBID& k) { k.streetId = "s"; },
      [](CQVDBID& k) { k.buildingId = "b"; },
  };
  struct Case {
    const char* name;
    Test test;
    // True means a change to that field must make the test answer 0; false means the test must
    // still answer 1.
    bool compares[kFieldCount];
  };
  //                                           ver    aux    level  data   kind   blocks grid street
  //                                           indoor
  const Case cases[] = {
      {"IsEMapRID",
       &CQVDBID::IsEMapRID,
       {true, false, true, false, false, true, false, false, false}},
      {"IsEIDRRID",
       &CQVDBID::IsEIDRRID,
       {true, false, true, false, false, true, false, false, true}},
      {"IsEIDMRID",
       &CQVDBID::IsEIDMRID,
       {true, false, false, true, false, true, false, false, false}},
      {"IsEITSRID",
       &CQVDBID::IsEITSRID,
       {true, true, true, false, false, false, true, false, false}},
      {"IsEDOMRID",
       &CQVDBID::IsEDOMRID,
       {true, false, true, false, false, false, true, false, false}},
      {"IsESSGRID",
       &CQVDBID::IsESSGRID,
       {true, false, true, false, false, false, true, false, false}},
      {"IsESSDRID",
       &CQVDBID::IsESSDRID,
       {false, false, false, true, true, false, true, true, false}},
  };
  for (const Case& c : cases) {
    const CQVDBID key = MapKey(12, 1, 2, 3, 4);
    // A null key is a valid argument and is answered with 0, not matched.
    EXPECT_EQ((key.*c.test)(nullptr), 0) << c.name;
    EXPECT_EQ((key.*c.test)(&key), 1) << c.name;
    CQVDBID same = key;
    same.drawLevel = 9;  // never part of a same-tile test
    EXPECT_EQ((key.*c.test)(&same), 1) << c.name;
    for (int f = 0; f < kFieldCount; ++f) {
      CQVDBID other = key;
      change[f](other);
      EXPECT_EQ((key.*c.test)(&other), c.compares[f] ? 0 : 1) << c.name << " field " << f;
    }
  }
  // The indoor test looks at the floor too, and the row counts like the column.
  CQVDBID a = MapKey(12, 1, 2, 3, 4);
  // The kIndoor change touches just the building and kGrid just the column, so the floor and the
  // row are checked separately here.
  CQVDBID b = a;
  b.floorId = "2";
  EXPECT_EQ(a.IsEIDRRID(&b), 0);
  b = a;
  b.row = 3;
  EXPECT_EQ(a.IsEDOMRID(&b), 0);
  EXPECT_EQ(a.IsESSDRID(&b), 0);
}
