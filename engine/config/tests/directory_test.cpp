// The city directory over a DVDirectory written by tools/datagen: a
// nationwide record, two groups and cities with code-page-0 names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/config/CQVDCDirectory.h"
#include "engine/config/tests/config_fixture.h"
#include "tools/datagen/config_files.h"

using namespace _korva_vi;
namespace dg = korva::datagen;

namespace config_test {
namespace {

// Each test starts from a fixture that writes one directory file, loads it with Init and then
// checks what the lookups return by record id. Ids 900 and 901 are the groups, 131 and 332 lie
// below the first, 289 below the second, and 1 stands alone without children. Results are compared
// as ordered lists, so the order in which SetUp writes the records is part of the expectations.
// The search directory is a second file, which its own test writes and loads with InitS.
dg::DirectoryCity Record(int id, const char* name, const char* pinyin, int cls,
                         dg::WorldBound bound, const char* alias = "") {
  dg::DirectoryCity c;
  c.id = id;
  c.name = name;
  c.pinyin = pinyin;
  c.alias = alias;
  c.city_class = cls;
  c.bound = bound;
  return c;
}

class Directory : public ConfigFiles {
 protected:
  void SetUp() override {
    ConfigFiles::SetUp();
    // Bounds are {left, bottom, right, top}.
    auto nation = Record(1, "全国", "quanguo", 0, {0, 0, 1000, 1000});
    auto north = Record(900, "华北", "huabei", 1, {0, 0, 500, 1000});
    auto beijing = Record(131, "北京", "beijing", 2, {0, 0, 250, 500}, "jing");
    beijing.its = 1;
    beijing.dom = 1;
    // A size of 0 together with a version of 7 lets the reading test show that the version is
    // dropped: gVersion must come back as 0.
    beijing.g_size = 0;
    beijing.g_version = 7;
    auto tianjin = Record(332, "天津", "tianjin", 2, {250, 0, 500, 500});
    tianjin.g_size = 40;
    tianjin.g_version = 7;
    // The list takes copies of the cities, so a field set on beijing or tianjin after this step
    // would not reach the file.
    north.children = {beijing, tianjin};
    auto east = Record(901, "华东", "huadong", 1, {500, 0, 1000, 1000});
    auto shanghai = Record(289, "上海", "shanghai", 2, {500, 500, 1000, 1000}, "hu");
    east.children = {shanghai};
    const auto file = dg::directory_file({nation, north, east}, 3000, 12);
    // A fatal failure in SetUp keeps gtest from running the test body, so the tests can rely on a
    // loaded directory_.
    ASSERT_TRUE(file);
    Write("DVDirectory.cfg", *file);
    ASSERT_EQ(directory_.Init(Dir()), 1);
  }

  // Runs one Query into a fresh array and returns the ids in the array's order, which makes the
  // order part of each comparison. The query's own return value goes out through result if the
  // caller passes one.
  std::vector<int> Ids(int kind, int level, const CVRect& rect, int* result = nullptr) {
    CVArray<CQVDCDirectoryRecord*> found;
    const int r = directory_.Query(kind, level, &rect, found);
    if (result != nullptr) *result = r;
    std::vector<int> ids;
    for (int i = 0; i < found.GetSize(); ++i) ids.push_back(found[i]->id);
    return ids;
  }

  CQVDCDirectory directory_;
};

// A view over everything: left, top, right, bottom.
const CVRect kAll(-10, 2000, 2000, -10);

TEST_F(Directory, ReadsTheTreeWithCodePage0Names) {
  EXPECT_EQ(directory_.fver, 3000);
  EXPECT_EQ(directory_.dver, 12);
  ASSERT_EQ(directory_.records.GetSize(), 3);
  // Beijing is a child of record 900, so GetAt has to look below the three top-level records to
  // find it.
  const CQVDCDirectoryRecord* beijing = directory_.GetAt(131);
  ASSERT_NE(beijing, nullptr);
  EXPECT_EQ(beijing->name, W(u"北京"));
  EXPECT_EQ(beijing->alias, CVString("jing"));
  EXPECT_EQ(beijing->bound.top, 500);
  EXPECT_EQ(beijing->cityClass, 2);
  // "gs":0 is no second package, and its "gv" is not read.
  EXPECT_EQ(beijing->hasGPackage, 0);
  EXPECT_EQ(beijing->gVersion, 0);
  const CQVDCDirectoryRecord* tianjin = directory_.GetAt(332);
  ASSERT_NE(tianjin, nullptr);
  EXPECT_EQ(tianjin->hasGPackage, 1);
  EXPECT_EQ(tianjin->gSize, 40);
  EXPECT_EQ(tianjin->gVersion, 7);
  EXPECT_EQ(directory_.GetAt(42), nullptr);
}

TEST_F(Directory, QuerySwitchesFromTheNationToCitiesByKindAndLevel) {
  struct Case {
    int kind, level;
    std::vector<int> ids;
  };
  // The view covers all bounds, so kind and level alone decide. The map kinds still give the
  // nation at 10, traffic at 9 and satellite at 13; one level further in, the rows expect the
  // cities in file order, and the groups 900 and 901 are never selected.
  const Case cases[] = {
      {kQVDCKindMap, 10, {1}},
      {kQVDCKindMap, 11, {131, 332, 289}},
      {kQVDCKindMapAlt, 10, {1}},
      {kQVDCKindTraffic, 9, {1}},
      {kQVDCKindTraffic, 10, {131, 332, 289}},
      {kQVDCKindSatellite, 13, {1}},
      {kQVDCKindSatellite, 14, {131, 332, 289}},
      // Out of the kind's range.
      {kQVDCKindMap, 2, {}},
      {kQVDCKindMap, 23, {}},
      {kQVDCKindTraffic, 5, {}},
      {kQVDCKindSatellite, 21, {}},
      // A kind the directory does not know selects nothing.
      {7, 12, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " level " << c.level);
    int result = -1;
    EXPECT_EQ(Ids(c.kind, c.level, kAll, &result), c.ids);
    EXPECT_EQ(result, c.ids.empty() ? 0 : 1);
  }
  CVArray<CQVDCDirectoryRecord*> found;
  EXPECT_EQ(directory_.Query(-1, 12, &kAll, found), 0);
  EXPECT_EQ(directory_.Query(kQVDCKindMap, 12, nullptr, found), 0);
}

TEST_F(Directory, QueryCountsOnlyStrictOverlapAndKeepsWhatTheArrayHeld) {
  // Touching Beijing's right edge (250) and Shanghai's bottom edge (500).
  EXPECT_EQ(Ids(kQVDCKindMap, 12, CVRect(250, 500, 260, 400)), (std::vector<int>{332}));
  // This view spans y 500 to 510 and shares just the line y = 500 with Beijing, whose top is 500,
  // so nothing is found.
  EXPECT_EQ(Ids(kQVDCKindMap, 12, CVRect(100, 510, 240, 500)), (std::vector<int>{}));
  EXPECT_EQ(Ids(kQVDCKindMap, 12, CVRect(600, 520, 700, 500)), (std::vector<int>{289}));

  CVArray<CQVDCDirectoryRecord*> found;
  found.Add(directory_.GetAt(289));
  const CVRect nowhere(5000, 6000, 6000, 5000);
  // The result is 1 although the view meets no city, because the array already held Shanghai. A
  // caller that wants to know about this view alone must pass an empty array.
  EXPECT_EQ(directory_.Query(kQVDCKindMap, 12, &nowhere, found), 1);
  EXPECT_EQ(found.GetSize(), 1);

  CVArray<int> ids;
  EXPECT_EQ(directory_.GetCityIDList(12, &nowhere, ids), 0);
  EXPECT_EQ(directory_.GetCityIDList(12, &kAll, ids), 1);
  EXPECT_EQ(ids.GetSize(), 3);
  EXPECT_EQ(directory_.IsHasMap(12, &kAll), 1);
  const CVRect east(600, 900, 900, 600);
  // Of the three cities Beijing alone has its and dom set, and the east view lies inside Shanghai,
  // so the answer follows the view at an unchanged level.
  EXPECT_EQ(directory_.IsHasITS(12, &kAll), 1);
  EXPECT_EQ(directory_.IsHasITS(12, &east), 0);
  EXPECT_EQ(directory_.IsHasDOM(14, &kAll), 1);
  EXPECT_EQ(directory_.IsHasDOM(14, &east), 0);
}

TEST_F(Directory, FindMatchesNamesAliasesAndPinyinPrefixesAndCachesByLowerCase) {
  const auto ids = [](const CVArray<CQVDCDirectoryRecord>* list) {
    std::vector<int> out;
    for (int i = 0; i < list->GetSize(); ++i) out.push_back((*list)[i].id);
    return out;
  };
  EXPECT_EQ(ids(directory_.Find(CVString("bei"))), (std::vector<int>{131}));
  // The groups match by their pinyin, huabei and huadong. Shanghai is not in the result although
  // its alias is exactly this text.
  EXPECT_EQ(ids(directory_.Find(CVString("hu"))), (std::vector<int>{900, 901}));
  EXPECT_EQ(ids(directory_.Find(W(u"京"))), (std::vector<int>{131}));
  EXPECT_EQ(ids(directory_.Find(CVString("jing"))), (std::vector<int>{131}));

  // A group is returned whole, with its children.
  const CVArray<CQVDCDirectoryRecord>* north = directory_.Find(W(u"华北"));
  ASSERT_EQ(ids(north), (std::vector<int>{900}));
  ASSERT_EQ((*north)[0].children.size(), 2u);
  EXPECT_EQ((*north)[0].children[1]->name, W(u"天津"));

  // The same text in other ASCII case answers the last result unchanged.
  EXPECT_EQ(ids(directory_.Find(CVString("TIAN"))), (std::vector<int>{332}));
  // Changing the record shows where an answer comes from: "tian" equals the last text "TIAN" in
  // lower case and still gives 332, while "tia" is searched anew and no longer matches.
  directory_.GetAt(332)->pinyin = CVString("changed");
  EXPECT_EQ(ids(directory_.Find(CVString("tian"))), (std::vector<int>{332}));
  EXPECT_EQ(ids(directory_.Find(CVString("tia"))), (std::vector<int>{}));

  // Empty text: every top-level record.
  EXPECT_EQ(ids(directory_.Find(CVString())), (std::vector<int>{1, 900, 901}));

  // GetAt by text wants the whole pinyin.
  EXPECT_EQ(directory_.GetAt(CVString("bei")), nullptr);
  ASSERT_NE(directory_.GetAt(CVString("beijing")), nullptr);
  EXPECT_EQ(directory_.GetAt(CVString("beijing"))->id, 131);
}

TEST_F(Directory, PortListsTheLeavesBelowARecord) {
  CVArray<CQVDCDirectoryRecord> leaves;
  EXPECT_EQ(directory_.records[1].Port(nullptr), 0);
  EXPECT_EQ(directory_.records[1].Port(&leaves), 1);
  // The nation has no children and therefore counts as its own leaf. Port adds to the array, so id
  // 1 lands behind the two cities that the call before it put there.
  EXPECT_EQ(directory_.records[0].Port(&leaves), 1);
  ASSERT_EQ(leaves.GetSize(), 3);
  EXPECT_EQ(leaves[0].id, 131);
  EXPECT_EQ(leaves[1].id, 332);
  EXPECT_EQ(leaves[2].id, 1);
}

TEST_F(Directory, SearchDirectoryWantsFormatVersionOne) {
  Write("DVSDirectory.cfg", dg::search_directory_file({{131, 77}, {289, 5}, {131, 78}}, 4));
  EXPECT_EQ(directory_.InitS(), 1);
  ASSERT_NE(directory_.GetAtS(131), nullptr);
  EXPECT_EQ(directory_.GetAtS(131)->searchSize, 78);  // a repeated id replaces the first
  EXPECT_EQ(directory_.GetAtS(131)->dver, 4);
  EXPECT_EQ(directory_.GetAtS(332), nullptr);

  Write("DVSDirectory.cfg", dg::search_directory_file({{131, 77}}, 4, 2));
  // A refused file still leaves its format version in fverS, and the entries of the earlier load
  // are gone, including 289, which this file does not name.
  EXPECT_EQ(directory_.InitS(), 0);
  EXPECT_EQ(directory_.fverS, 2);
  EXPECT_EQ(directory_.GetAtS(131), nullptr);
  EXPECT_EQ(directory_.GetAtS(289), nullptr);
}

}  // namespace
}  // namespace config_test
