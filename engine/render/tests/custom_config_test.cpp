/*
 * Writes a style index and a set of colour rules to a scratch directory, has CustomConfig read
 * them through Init, and checks what map styles then look like. The index maps feature names to
 * style ids; the rules colour features, so a lookup by id shows whether a rule reached the right
 * styles. Results are read from the config directly or by applying it to surface, line, font and
 * house styles. Lookups also depend on the global g_qrsdk_custom_style_enable, which the fixture
 * turns on before each test and off afterwards. Warnings and failures are checked by their text on
 * standard output.
 */
#include "engine/render/CustomConfig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace _korva_vi {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Land 1 and 2, green 3, water 4, building 5, highway 20, railway 30, subway
// 31, roadlabel 40, highwaylabel 21, grid 60.
constexpr const char* kIndex = R"({
  "land": [2, 1], "green": [3], "water": [4], "building": [5], "manmade": [], "boundary": [],
  "highway": [20], "arterial": [], "local": [], "railway": [30], "subway": [31], "roadlabel": [40],
  "districtlabel": [], "highwaylabel": [21], "arteriallabel": [], "locallabel": [], "grid": [60],
  "poilabel": []
})";

// Fixture with an empty directory and a fresh config for each test; Load does the usual round of
// writing, Init and log capture.
class CustomConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = std::getenv("KORVA_HOME");
    m_dir = std::filesystem::path(home != nullptr ? home : "/tmp") / "custom_config_test";
    // The directory name is fixed, so whatever an interrupted run left behind is removed;
    // FileFailures relies on starting without an index.
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
    // The value must be exactly 1 for lookups to answer. It is global to the process, so TearDown
    // clears it for the tests that follow.
    g_qrsdk_custom_style_enable = 1;
  }
  void TearDown() override {
    g_qrsdk_custom_style_enable = 0;
    std::filesystem::remove_all(m_dir);
  }

  void Write(const std::string& name, const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the text is completely
    // written before Init opens it. Binary mode keeps line ends as given.
    std::ofstream(m_dir / name, std::ios::binary) << text;
  }
  CVString Dir() const { return CVString((m_dir.string() + "/").c_str()); }
  CVString StyleFile() const { return CVString((m_dir / "style.json").string().c_str()); }

  // Init over the given index and rules; the log lines land in m_log.
  int Load(const std::string& rules, const char* index = kIndex) {
    // With a null index none is written, and one from an earlier Load in the same test stays in
    // place.
    if (index != nullptr) Write("CustomIndex", index);
    Write("style.json", rules);
    ::testing::internal::CaptureStdout();
    // Only Init runs between the start and end of the capture, so m_log holds its output alone.
    // m_config is the same object for repeated Loads in a test.
    const int result = m_config.Init(Dir(), StyleFile());
    m_log = ::testing::internal::GetCapturedStdout();
    return result;
  }

  std::filesystem::path m_dir;
  CustomConfig m_config;
  std::string m_log;
};

TEST(CustomConfigColorTest, ColourTexts) {
  // Text is red, green, blue; the result has alpha on top, then blue, green, red, with alpha
  // always FF. Missing or unreadable pairs count as 0: "#12" sets only red to 0x12, and in
  // "#zz1234" red is 0, green 0x12 and blue 0x34, giving 0xFF341200. Digits after the sixth are
  // ignored.
  struct Case {
    const char* text;
    unsigned long color;
  };
  for (const Case& c :
       {Case{"#ff0000", 0xFF0000FFul}, Case{"#00FF00", 0xFF00FF00ul}, Case{"#0000ff", 0xFFFF0000ul},
        Case{"#12", 0xFF000012ul}, Case{"#zz1234", 0xFF341200ul}, Case{"", 0xFF000000ul},
        Case{"#", 0xFF000000ul}, Case{"#aBcDeF99", 0xFFEFCDABul}}) {
    EXPECT_EQ(c.color, CustomConfig::ParseColor(c.text)) << c.text;
  }
}

TEST(CustomConfigNamesTest, FeatureTypes) {
  // Numbers follow the order of the keys in kIndex, from land at 0 to poilabel at 17; outside that
  // range there is no name.
  EXPECT_STREQ("land", CustomConfig::GetFeatureTypeFromConfig(0));
  EXPECT_STREQ("poilabel", CustomConfig::GetFeatureTypeFromConfig(17));
  EXPECT_EQ(nullptr, CustomConfig::GetFeatureTypeFromConfig(18));
  EXPECT_EQ(nullptr, CustomConfig::GetFeatureTypeFromConfig(-1));
  struct Case {
    const char* name;
    int type;
  };
  // The lookup by name is case sensitive. The three road label types have numbers (13 to 15) but
  // are refused here, since rules colour them through their road's name.
  for (const Case& c : {Case{"land", 0}, Case{"districtlabel", 12}, Case{"grid", 16},
                        Case{"poilabel", 17}, Case{"highwaylabel", -1}, Case{"arteriallabel", -1},
                        Case{"locallabel", -1}, Case{"Land", -1}, Case{"", -1}}) {
    EXPECT_EQ(c.type, CustomConfig::GetFeatureTypeFromConfig(CVString(c.name))) << c.name;
  }
}

TEST_F(CustomConfigTest, ElementPathSetsOnlyItsColour) {
  ASSERT_EQ(
      1,
      Load(
          R"([{"featureType":"water","elementType":"geometry.fill","stylers":{"color":"#0000ff"}}])"));
  tagCustomStyle style;
  // The result is 2 when only the fill is set; with fill and border both set, as for "all" below,
  // it is 6, and -1 means no custom style.
  ASSERT_EQ(2, m_config.GetStyleFromConfig(4, style));
  EXPECT_EQ(0xFFFF0000ul, style.m_fillColor);
  EXPECT_EQ(1, style.m_fillSet);
  EXPECT_EQ(0, style.m_borderSet);
  // Id 1 is in the index but has no rule, 999 is in no index entry; both give -1.
  EXPECT_EQ(-1, m_config.GetStyleFromConfig(1, style));  // land untouched
  EXPECT_EQ(-1, m_config.GetStyleFromConfig(999, style));

  tagMapDisSurfaceStyle surface;
  // Marker colours: the fill must be replaced, while the border, which the rule does not set, must
  // keep 0x22.
  surface.fillColor = 0x11;
  surface.borderColor = 0x22;
  ApplyCustomStyle(m_config, surface, 4);
  EXPECT_EQ(0xFFFF0000ul, surface.fillColor);
  EXPECT_EQ(0x22ul, surface.borderColor);
}

TEST_F(CustomConfigTest, RoadLabelRulesColourTheLabelType) {
  ASSERT_EQ(
      1,
      Load(
          R"([{"featureType":"highway","elementType":"labels.text.fill","stylers":{"color":"#ff0000"}}])"));
  tagCustomStyle style;
  // The rule names highway, but a labels element goes to the styles under "highwaylabel" (21) and
  // leaves the road itself (20) alone.
  EXPECT_EQ(-1, m_config.GetStyleFromConfig(20, style));
  ASSERT_EQ(1, m_config.GetFontStyleConfig(21, style));
  EXPECT_EQ(0xFF0000FFul, style.m_fillColor);
  EXPECT_EQ(0, style.m_borderSet);
}

TEST_F(CustomConfigTest, AllColoursRoadAndItsLabels) {
  ASSERT_EQ(
      1, Load(R"([{"featureType":"highway","elementType":"all","stylers":{"color":"#00ff00"}}])"));
  tagCustomStyle style;
  ASSERT_EQ(6, m_config.GetStyleFromConfig(20, style));
  EXPECT_EQ(1, style.m_fillSet);
  EXPECT_EQ(1, style.m_borderSet);
  EXPECT_EQ(0xFF00FF00ul, style.m_borderColor);
  // The same rule also reaches the road's label type, with both the text fill and its border.
  ASSERT_EQ(1, m_config.GetFontStyleConfig(21, style));
  EXPECT_EQ(0xFF00FF00ul, style.m_fillColor);
  EXPECT_EQ(0xFF00FF00ul, style.m_borderColor);

  tagMapDisLineStyle line;
  line.lineColor = 1;
  line.casingColor = 2;
  ApplyCustomStyle(m_config, line, 20);
  EXPECT_EQ(0xFF00FF00ul, line.lineColor);
  EXPECT_EQ(0xFF00FF00ul, line.casingColor);
  // A highway's flags are left alone; only the railway test below sees flags added.
  EXPECT_EQ(0, line.flags);
}

TEST_F(CustomConfigTest, HiddenLandKeepsRecordsButClearsTheBackground) {
  // Without elementType the rule is logged with a warning but still takes effect.
  ASSERT_EQ(1, Load(R"([{"featureType":"land","stylers":{"visibility":"off"}}])"));
  EXPECT_THAT(m_log, HasSubstr("QRV Custom Map: warning, \"elementType\" is illegal or absent\n"));
  const auto& land = m_config.StylesOf(0);
  ASSERT_EQ(2u, land.size());
  for (const auto& [id, style] : land) {
    // The records are marked as custom yet have no colour set, so applying them leaves a surface
    // as it was.
    EXPECT_EQ(1, style.m_custom);
    EXPECT_EQ(0, style.m_fillSet + style.m_borderSet);
  }
  tagMapDisSurfaceStyle surface;
  surface.fillColor = 0xFF123456ul;
  ApplyCustomStyle(m_config, surface, 1);
  EXPECT_EQ(0xFF123456ul, surface.fillColor);

  // A marker that must be overwritten: the hidden land reports a background and sets it to 0,
  // fully transparent.
  unsigned long color = 0xDEAD;
  ASSERT_EQ(1, m_config.IsCustomBackRegionEnable(color));
  EXPECT_EQ(0ul, color);
  color = 0xDEAD;
  // No grid rule was given, so the grid has no say and the background below comes from land.
  EXPECT_EQ(0, m_config.IsCustomGridBackRegionEnable(color));
  ASSERT_EQ(1, GetCustomBackgroundColor(m_config, color));
  EXPECT_EQ(0ul, color);
}

TEST_F(CustomConfigTest, HiddenPoiLabelsMakeEveryTextTransparent) {
  ASSERT_EQ(
      1,
      Load(
          R"([{"featureType":"poilabel","elementType":"labels","stylers":{"visibility":"off"}}])"));
  tagMapDisFontStyle text;
  text.textColor = 0xFF000000ul;
  text.haloColor = 0xFFFFFFFFul;
  text.backColor = 0xFF00FF00ul;
  // Id 12345 is not in the index: hiding poilabel works on every text, whatever its id. Text and
  // halo lose their colour, the back colour stays.
  ApplyCustomStyle(m_config, text, 12345);
  EXPECT_EQ(0ul, text.textColor);
  EXPECT_EQ(0ul, text.haloColor);
  EXPECT_EQ(0xFF00FF00ul, text.backColor);
}

TEST_F(CustomConfigTest, RailwaysBecomePlainLinesAndBuildingsTakeFillAndBorder) {
  ASSERT_EQ(1,
            Load(R"([{"featureType":"railway","elementType":"fill","stylers":{"color":"#010203"}},
                        {"featureType":"building","elementType":"all","stylers":{"color":"#a0b0c0"}},
                        {"featureType":"grid","elementType":"fill","stylers":{"color":"#102030"}}])"));
  tagMapDisLineStyle rail;
  // A flag set beforehand shows that the railway's flags are added to the existing ones, not put
  // in their place.
  rail.flags = LINESTYLE_FLAG_CASED;
  ApplyCustomStyle(m_config, rail, 30);
  // #010203 with red and blue swapped and alpha in front.
  EXPECT_EQ(0xFF030201ul, rail.lineColor);
  EXPECT_EQ(LINESTYLE_FLAG_CASED | LINESTYLE_FLAG_11 | LINESTYLE_FLAG_PLAIN, rail.flags);

  tagMapDisHouseStyle house;
  // "all" sets fill and border, so roof, walls and outline take the same colour.
  ApplyCustomStyle(m_config, house, 5);
  EXPECT_EQ(0xFFC0B0A0ul, house.roofColor);
  EXPECT_EQ(0xFFC0B0A0ul, house.wallColor);
  EXPECT_EQ(0xFFC0B0A0ul, house.outlineColor);

  unsigned long color = 0;
  ASSERT_EQ(1, GetCustomBackgroundColor(m_config, color));
  EXPECT_EQ(0xFF302010ul, color);
  // The grid rule colours the background, not the styles the index maps to "grid".
  EXPECT_EQ(0, m_config.StylesOf(16).at(60).m_custom);
}

TEST_F(CustomConfigTest, MissingIndexKeyStopsTheMapping) {
  // Keys are read in their fixed order. "green" is missing after "land", so reading stops there
  // and "water" stays empty although the index has it. Init still succeeds.
  ASSERT_EQ(1, Load("[]", R"({"land":[1], "water":[4]})"));
  EXPECT_EQ(1u, m_config.StylesOf(0).size());
  EXPECT_TRUE(m_config.StylesOf(1).empty());
  EXPECT_TRUE(m_config.StylesOf(2).empty());
}

TEST_F(CustomConfigTest, SwitchOffChangesNothing) {
  ASSERT_EQ(1, Load(R"([{"featureType":"water","elementType":"all","stylers":{"color":"#0000ff"}},
                        {"featureType":"grid","elementType":"all","stylers":{"color":"#0000ff"}},
                        {"featureType":"land","elementType":"all","stylers":{"color":"#0000ff"}},
                        {"featureType":"poilabel","elementType":"all","stylers":{"color":"#0000ff"}}])"));
  // The rules were loaded with the switch on, so what follows shows that it is checked at each
  // lookup and not only by Init.
  g_qrsdk_custom_style_enable = 0;
  tagCustomStyle style;
  unsigned long color = 7;
  // Each call has its own answer for "nothing custom": -1 for styles, 0 for fonts and backgrounds,
  // with the colour passed in left at 7.
  EXPECT_EQ(-1, m_config.GetStyleFromConfig(4, style));
  EXPECT_EQ(0, m_config.GetFontStyleConfig(4, style));
  EXPECT_EQ(0, m_config.IsCustomBackRegionEnable(color));
  EXPECT_EQ(0, m_config.IsCustomGridBackRegionEnable(color));
  EXPECT_EQ(7ul, color);
  tagMapDisSurfaceStyle surface;
  surface.fillColor = 5;
  ApplyCustomStyle(m_config, surface, 4);
  EXPECT_EQ(5ul, surface.fillColor);
  g_qrsdk_custom_style_enable = 2;  // only 1 turns it on
  EXPECT_EQ(-1, m_config.GetStyleFromConfig(4, style));
}

TEST_F(CustomConfigTest, RuleWarnings) {
  // One bad rule does not stop the others or make Init fail. In order: no featureType, an unknown
  // one, a label type that rules may not name, no stylers, and stylers without a colour.
  ASSERT_EQ(1, Load(R"([{"elementType":"all"},
                        {"featureType":"lake","stylers":{"color":"#000000"}},
                        {"featureType":"highwaylabel","stylers":{"color":"#000000"}},
                        {"featureType":"water","elementType":"all"},
                        {"featureType":"water","elementType":"all","stylers":{"visibility":"on"}}])"));
  EXPECT_THAT(m_log, HasSubstr("QRV Custom Map: warning, \"featureType\" is  illegal or absent\n"));
  EXPECT_THAT(m_log, HasSubstr("QRV Custom Map: warning, \"featureType:lake\" is illegal\n"));
  EXPECT_THAT(m_log,
              HasSubstr("QRV Custom Map: warning, \"featureType:highwaylabel\" is illegal\n"));
  EXPECT_THAT(m_log, HasSubstr("QRV Custom Map: warning, \"stylers\" is illegal or absent\n"));
  tagCustomStyle style;
  EXPECT_EQ(-1, m_config.GetStyleFromConfig(4, style));  // no colour, visibility on
}

TEST_F(CustomConfigTest, FileFailures) {
  // An empty directory or style path is refused before anything is loaded.
  EXPECT_EQ(0, m_config.Init(CVString(), StyleFile()));
  EXPECT_EQ(0, m_config.Init(Dir(), CVString()));

  // No index: logged and skipped; no style file: logged, still loaded.
  ::testing::internal::CaptureStdout();
  // Nothing has been written yet, so neither file can be opened, which still counts as success.
  EXPECT_EQ(1, m_config.Init(Dir(), StyleFile()));
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(log, HasSubstr("QRV Custom Map: CustomIndex file open failed\n"));
  EXPECT_THAT(log, HasSubstr("QRV Custom Map: custom config file open failed\n"));

  // A malformed index does make Init fail, and it returns before the style rules are read, so
  // their messages must be absent.
  EXPECT_EQ(0, Load("[]", "{\"land\": [1,"));
  EXPECT_THAT(m_log, HasSubstr("QRV Custom Map: CustomIndex file parse failed, format error\n"));
  EXPECT_THAT(m_log, Not(HasSubstr("custom config file")));

  // The index is rewritten in good form, so the failure now comes from the rules alone.
  EXPECT_EQ(0, Load("[{", kIndex));
  EXPECT_THAT(m_log, HasSubstr("QRV Custom Map: custom config file parse failed, format error\n"));
}

}  // namespace
}  // namespace _korva_vi
