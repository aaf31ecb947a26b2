// Scenes: style files read into records (every field where it belongs), the
// record lookup with its levels and terminator, hostile files, the image
// loaders and the extension styles of the base-map scene.
#include "engine/render/StyleSence.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/render/tests/style_fixture.h"
#include "tools/datagen/resource_packs.h"
#include "tools/datagen/service_replies.h"

namespace _korva_vi {
namespace {

// Feeds the scene from memory, so parsing can be tested without a pack or a theme folder.
int LoadBytes(CVStyleSence& scene, const dg::Bytes& bytes, float densityScale = 1.0f) {
  return scene.LoadFromBytes(bytes.data(), static_cast<int>(bytes.size()), densityScale);
}

// One file with records of each kind the loader test reads back. Most neighbouring fields get
// different values, so that a field stored in the wrong place changes a result.
dg::StyleFile EveryField() {
  dg::StyleFile file = CellsFile(1, {1});
  dg::StylePoint even;
  even.id = 1;
  even.flags = 2;  // even: no adapt flag, but the insets are taken
  even.image = "even";
  // 250 and 0x108 do not fit a signed byte. Their low bytes, read as signed, are -6 and 8, which
  // is what the record is expected to hold.
  even.nine_grid = dg::StyleNineGrid{5, 250, 7, 0x108};
  even.padding = 12;
  file.points.push_back(even);
  dg::StylePoint adapt;
  adapt.id = 2;
  adapt.flags = 1;
  adapt.image = "adapt";
  adapt.format = 1;
  adapt.nine_grid = dg::StyleNineGrid{1, 2, 3, 4};
  // The scale is a percentage: 150 is read back as 1.5. The point above sets none and gets 1.0.
  adapt.scale = 150;
  file.points.push_back(adapt);
  dg::StylePoint plain;
  plain.id = 3;
  plain.flags = 1;  // no nine-grid: the flag is not read
  plain.image = "plain";
  plain.format = 2;
  file.points.push_back(plain);
  file.texts.push_back({10, 0x01020304, 0x05060708, 0x090A0B0C, 21, 22, 23, 24, 10});
  file.texts.push_back({11, 1, 2, 3, 4, 5, 6, 7, 3});
  file.arrows.push_back({20, 0xAABBCCDD, 1, "arr"});
  file.lines.push_back(
      {30, 0x11111111, 0x22222222, 4, 5, 6, 7, 1, 3, 0, 1, 1, "s", "b", 15, 0, 17, 18, -1, 20});
  // Built before the polygon of the same id, which replaces it.
  file.lines.push_back(LineRecord(40, 0x99));
  file.polygons.push_back({40, 0x33, 0x44, 4, "t", 1});
  // The third value, 250, is a percentage too and becomes a height scale of 2.5.
  file.buildings.push_back({50, 300, 250, 9, 5, 0x55, 0x66, 0x77});
  return file;
}

TEST(StyleSceneRecords, EveryFieldLandsWhereTheRecordKeepsIt) {
  CVStyleSence scene(MapStyleSence::CAR, 3);
  // The density scale passed here, 2.0, is not in the file; it is stamped on the icon records
  // along with the scene and theme given to the constructor.
  ASSERT_EQ(1, LoadBytes(scene, dg::style_file(EveryField()), 2.0f));

  auto* even = static_cast<tagMapDisIconStyle*>(scene.FindRecord(1));
  ASSERT_NE(even, nullptr);
  EXPECT_EQ(MAPDISSTYLE_POINT, even->kind);
  EXPECT_EQ("even.png", Narrow(even->name));
  EXPECT_EQ(0, even->adapt);
  EXPECT_EQ(5, even->insets[0]);
  EXPECT_EQ(-6, even->insets[1]);
  EXPECT_EQ(7, even->insets[2]);
  EXPECT_EQ(8, even->insets[3]);
  EXPECT_EQ(1.0f, even->iconScale);
  EXPECT_EQ(12, even->iconPadding);
  EXPECT_EQ(2.0f, even->densityScale);
  EXPECT_EQ(MapStyleSence::CAR, even->scene);
  EXPECT_EQ(3, even->theme);
  EXPECT_EQ(0u, even->arrowColor);

  auto* adapt = static_cast<tagMapDisIconStyle*>(scene.FindRecord(2));
  ASSERT_NE(adapt, nullptr);
  EXPECT_EQ("adapt.gif", Narrow(adapt->name));
  EXPECT_EQ(1, adapt->adapt);
  EXPECT_EQ(1.5f, adapt->iconScale);
  auto* plain = static_cast<tagMapDisIconStyle*>(scene.FindRecord(3));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ("plain", Narrow(plain->name));
  // Without a nine-grid the odd flag has no effect, so adapt stays 0 as do the insets.
  EXPECT_EQ(0, plain->adapt + plain->insets[0] + plain->insets[3]);

  auto* text = static_cast<tagMapDisFontStyle*>(scene.FindRecord(10));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(MAPDISSTYLE_TEXT, text->kind);
  EXPECT_EQ(0x01020304u, text->textColor);
  EXPECT_EQ(0x05060708u, text->haloColor);
  EXPECT_EQ(0x090A0B0Cu, text->backColor);
  // The file order 21, 22, 23, 24 lands in slots 0, 3, 1 and 2. Slot 2, which the font key leaves
  // out, thus holds the last of the four.
  EXPECT_EQ(21, text->size[0]);
  EXPECT_EQ(23, text->size[1]);
  EXPECT_EQ(24, text->size[2]);
  EXPECT_EQ(22, text->size[3]);
  // A stored padding of 10 reads back as 11 while 3 stays 3, so the loader does not simply copy
  // this value.
  EXPECT_EQ(11, text->textPadding);
  EXPECT_EQ(3, static_cast<tagMapDisFontStyle*>(scene.FindRecord(11))->textPadding);

  // Arrows share the icon record type and are told apart by kind. Unlike a point, an arrow does
  // not take over the scene, which stays at its initial 0.
  auto* arrow = static_cast<tagMapDisIconStyle*>(scene.FindRecord(20));
  ASSERT_NE(arrow, nullptr);
  EXPECT_EQ(MAPDISSTYLE_ARROW, arrow->kind);
  EXPECT_EQ("arr.gif", Narrow(arrow->name));
  EXPECT_EQ(0xAABBCCDDu, arrow->arrowColor);
  EXPECT_EQ(0, arrow->scene);

  auto* line = static_cast<tagMapDisLineStyle*>(scene.FindRecord(30));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(0x22222222u, line->lineColor);
  EXPECT_EQ(0x11111111u, line->casingColor);
  // 0x1B is 11011 in binary, which fits one bit for each of the file values 1, 3, 0, 1, 1 in turn.
  EXPECT_EQ(0x1B, line->flags);
  EXPECT_EQ(5, line->lineWidth);
  EXPECT_EQ(4, line->casedWidth);
  EXPECT_EQ(20, line->extraWidth);
  EXPECT_EQ(7, line->firstEndCap);
  EXPECT_EQ(6, line->secondEndCap);
  EXPECT_EQ(17, line->field17);
  EXPECT_EQ(18, line->endIcon);
  // The file's -1 is kept in an unsigned field and so becomes the largest 32-bit value.
  EXPECT_EQ(0xFFFFFFFFu, line->wholeRepeats);
  EXPECT_EQ("b.png", Narrow(line->bodyTexture));
  EXPECT_EQ("s", Narrow(line->secondTexture));

  // Id 40 was first given to a line. The static_cast checks nothing at run time, so the kind is
  // compared before the surface fields are relied on.
  auto* surface = static_cast<tagMapDisSurfaceStyle*>(scene.FindRecord(40));
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(MAPDISSTYLE_SURFACE, surface->kind);
  EXPECT_EQ(0x33u, surface->fillColor);
  EXPECT_EQ(0x44u, surface->borderColor);
  EXPECT_EQ(4, surface->borderWidth);
  EXPECT_EQ(1, surface->imageFormat);
  EXPECT_EQ("t.gif", Narrow(surface->texture));

  auto* house = static_cast<tagMapDisHouseStyle*>(scene.FindRecord(50));
  ASSERT_NE(house, nullptr);
  EXPECT_EQ(300, house->minHeight);
  EXPECT_EQ(9, house->field4);
  EXPECT_EQ(5, house->outlineWidth);
  EXPECT_EQ(2.5f, house->heightScale);
  EXPECT_EQ(0x55u, house->outlineColor);
  EXPECT_EQ(0x66u, house->roofColor);
  EXPECT_EQ(0x77u, house->wallColor);
}

// A cell maps a key at one level to a list of record ids, and the lookup walks that list for the
// first record of the wanted kind. Key 5 has the terminator 0xFFFFFFFF between its records and key
// 6 has none, so the two show the walk with and without it.
TEST(StyleSceneLookup, LevelsTerminatorAndDefaultRecords) {
  dg::StyleFile file = CellsFile(5, {7, 0xFFFFFFFF, 9});
  file.cells_on_levels(1, 3, 6, {7, 9});
  file.background = 0x80FF0000;
  file.polygons.push_back(AreaRecord(7, 1));
  file.lines.push_back(LineRecord(9, 2));
  dg::StylePoint fallback;
  // As an unsigned id, -2 is 0xFFFFFFFE, the default id for points.
  fallback.id = -2;
  fallback.image = "dflt";
  file.points.push_back(fallback);
  CVStyleSence scene(MapStyleSence::MAP);
  ASSERT_EQ(1, LoadBytes(scene, dg::style_file(file)));
  EXPECT_EQ(3, scene.GetLevelCount());

  // The flag goes in and out of the lookup: reaching the terminator clears it, while a hit leaves
  // it set.
  int goOn = 1;
  EXPECT_EQ(scene.FindRecord(7), scene.GetResParam(5, 1, MAPDISSTYLE_SURFACE, goOn, 0));
  EXPECT_EQ(1, goOn);
  // Record 7 is of another kind; the terminator ends the walk before 9.
  EXPECT_EQ(nullptr, scene.GetResParam(5, 3, MAPDISSTYLE_LINE, goOn, 0));
  EXPECT_EQ(0, goOn);
  // The lookup before this cleared the flag, so it is set again to observe the next calls.
  goOn = 1;
  EXPECT_EQ(scene.FindRecord(9), scene.GetResParam(6, 2, MAPDISSTYLE_LINE, goOn, 0));
  // Levels count from 1, and this file has three, so 0 and 4 are both out of range.
  EXPECT_EQ(nullptr, scene.GetResParam(6, 0, MAPDISSTYLE_LINE, goOn, 0));
  EXPECT_EQ(nullptr, scene.GetResParam(6, 4, MAPDISSTYLE_LINE, goOn, 0));
  EXPECT_EQ(nullptr, scene.GetResParam(99, 1, MAPDISSTYLE_LINE, goOn, 0));
  // A bad level or an unknown key gives null without touching the flag. A caller can thus tell a
  // plain miss from a list that was ended on purpose.
  EXPECT_EQ(1, goOn);
  // The default record answers for its kind whatever the id; other kinds
  // have none here.
  EXPECT_EQ(scene.FindRecord(0xFFFFFFFE), scene.GetResParam(12345, 1, MAPDISSTYLE_POINT, goOn, 1));
  EXPECT_EQ(nullptr, scene.GetResParam(12345, 1, MAPDISSTYLE_LINE, goOn, 1));
  EXPECT_EQ(nullptr, scene.GetResParam(12345, 1, 9, goOn, 1));

  tagCOLOR4F colour;
  ASSERT_EQ(1, scene.GetBackgroundDefaultClr(colour));
  EXPECT_FLOAT_EQ(0.0f, colour.r);
  EXPECT_FLOAT_EQ(0.0f, colour.g);
  EXPECT_FLOAT_EQ(1.0f, colour.b);
  EXPECT_NEAR(128.0f / 255.0f, colour.a, 1e-6);
}

// Each refused input must leave a scene that still answers lookups with null. A file needs a head,
// a body and at least one cell in the levels that are read.
TEST(StyleSceneLookup, RefusedFilesLeaveTheSceneEmpty) {
  dg::StyleFile noHead = CellsFile(1, {1});
  noHead.has_head = false;
  dg::StyleFile noBody = CellsFile(1, {1});
  noBody.has_body = false;
  dg::StyleFile noLevels;
  dg::StyleFile noCells;
  // Four levels exist but all are empty, which is refused just like having no levels.
  noCells.levels.resize(4);
  // 257 levels count as one (the count is a byte); that one has no cells.
  dg::StyleFile wrapped;
  wrapped.levels.resize(257);
  // 257 modulo 256 is 1, so only index 0 is read, and the cells placed at index 256 are not seen.
  wrapped.levels[256].push_back({1, {1}});
  const dg::Bytes garbage = {0x0A, 0xFF, 0x01};
  for (const auto& bytes :
       {dg::style_file(noHead), dg::style_file(noBody), dg::style_file(noLevels),
        dg::style_file(noCells), dg::style_file(wrapped), garbage, dg::Bytes{}}) {
    CVStyleSence scene(MapStyleSence::MAP);
    EXPECT_EQ(0, LoadBytes(scene, bytes));
    EXPECT_EQ(0, scene.IsStyleLoaded());
    int goOn = 1;
    // The lookup runs after the failed load to show that it copes with a scene that has no levels
    // at all.
    EXPECT_EQ(nullptr, scene.GetResParam(1, 1, MAPDISSTYLE_LINE, goOn, 0));
  }

  // The first level of 257 holds the cells: one level is read.
  wrapped.levels[0].push_back({2, {8}});
  wrapped.lines.push_back(LineRecord(8, 1));
  CVStyleSence scene(MapStyleSence::MAP);
  ASSERT_EQ(1, LoadBytes(scene, dg::style_file(wrapped)));
  EXPECT_EQ(1, scene.GetLevelCount());
}

// Writes theme folders to disk so that InitResPack and Load run on real files. The style file lies
// loose in the folder, while images and extension styles are entries inside map.rs.
class StyleSceneFiles : public StyleDirTest {
 protected:
  // Theme folder 1 with the given map.rs entries and map.sty.
  std::string MapTheme(const dg::StyleFile& file, const std::vector<dg::ResourceEntry>& entries) {
    std::vector<std::pair<std::string, dg::Bytes>> files = {{"map.sty", dg::style_file(file)}};
    // With no entries the pack is not written at all, which is different from an empty pack.
    if (!entries.empty()) files.emplace_back("map.rs", dg::resource_pack(entries));
    Theme(1, files);
    return StylePath() + "mode_1/";
  }
};

// The second elements leave out most keys on purpose, to show what carries over from the element
// before. Order matters as well: another test removes surface.sty by its index, 3.
std::vector<dg::ResourceEntry> ExtensionEntries(const std::string& images) {
  return {
      {"point.sty", dg::to_bytes(R"([{"id":1,"srcID":7,"width":20,"height":30},{"id":2}])")},
      {"line.sty", dg::to_bytes(R"([{"id":1,"r":256,"g":2,"b":3,"weight":4,"endcap":1,)"
                                R"("opacity":0.5,"startArrow":1,"endArrow":2,"dashstyle":3},)"
                                R"({"id":2,"r":9}])")},
      {"imgres.cfg", dg::to_bytes(images)},
      {"surface.sty", dg::to_bytes(R"([{"id":5,"srcID":6,"r":1,"g":2,"b":3,"opacity":1.0,)"
                                   R"("cover":1,"img":"s.png"},{"cover":0}])")},
  };
}

TEST_F(StyleSceneFiles, ExtensionStylesKeepAbsentKeysAndAnswerTheirRanges) {
  const std::string dir = MapTheme(
      CellsFile(1, {1}),
      ExtensionEntries(R"([{"id":7,"src":"/a.png"},{"id":8,"src":""},{"id":9,"src":"xb.png"}])"));
  CVStyleSence scene(MapStyleSence::MAP);
  // The pack is opened before Load because the extension styles are read from its entries.
  ASSERT_EQ(1, scene.InitResPack(V(dir)));
  ASSERT_EQ(1, scene.Load(V(dir), 1.0f, 0));
  const CVExtensionStyleData* ext = scene.GetExtensionStyles();
  ASSERT_NE(ext, nullptr);

  ASSERT_EQ(2u, ext->points.size());
  EXPECT_EQ(2, ext->points[1].id);
  EXPECT_EQ(7, ext->points[1].imageId);  // kept from the first element
  // The second point has only an id, so the height of 30 also comes from the first.
  EXPECT_EQ(30, ext->points[1].height);
  // Point n names the image record of its image id: "/a.png" names a.png.
  ASSERT_NE(scene.GetPointDrawParam(1), nullptr);
  EXPECT_EQ("a.png", Narrow(scene.GetPointDrawParam(1)->name));
  EXPECT_EQ(MAPDISSTYLE_POINT, scene.GetPointDrawParam(1)->kind);
  // Point numbers start at 1 and there are two points, so 0 and 3 lie just outside.
  EXPECT_EQ(nullptr, scene.GetPointDrawParam(0));
  EXPECT_EQ(nullptr, scene.GetPointDrawParam(3));
  // The empty "src" made no record; "xb.png" loses its first character.
  EXPECT_EQ(0u, ext->images.count(8));
  EXPECT_EQ("b.png", Narrow(ext->images.at(9)->name));

  // Line numbers start at 60: 60 is the first element, 61 the second, and their neighbours 59 and
  // 62 give null.
  const tagLineStyle* first = scene.GetLineDrawParam(60);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(0x7F030200u, first->color);  // r taken to 8 bits, alpha trunc(0.5 x 255)
  EXPECT_EQ(4, first->weight);
  EXPECT_EQ(0.5f, first->opacity);
  EXPECT_EQ(3, first->dashStyle);
  const tagLineStyle* second = scene.GetLineDrawParam(61);
  ASSERT_NE(second, nullptr);
  // Only r is given here. Its 9 goes into the low byte, while g, b and the opacity behind 0x7F are
  // still those of the first line.
  EXPECT_EQ(0x7F030209u, second->color);
  EXPECT_EQ(2, second->endArrow);
  EXPECT_EQ(nullptr, scene.GetLineDrawParam(59));
  EXPECT_EQ(nullptr, scene.GetLineDrawParam(62));

  // Surfaces are also numbered from 60, by position and not by id: the second element has no id of
  // its own, yet 61 finds it.
  const tagSurfaceStyle* surface = scene.GetSurfaceDrawParam(61);
  ASSERT_NE(surface, nullptr);
  // Opacity 1.0 gives alpha 0xFF, and the colour is wholly inherited. The cover value is the one
  // key this element sets, so it alone differs from the first.
  EXPECT_EQ(0xFF030201u, surface->color);
  EXPECT_EQ(0, surface->cover);
  EXPECT_EQ(6, surface->imageId);
  EXPECT_EQ("s.png", Narrow(surface->imageName));
  EXPECT_EQ(nullptr, scene.GetSurfaceDrawParam(62));
  EXPECT_EQ(nullptr, scene.GetTextDrawParam(30));
}

// The extension styles are all or nothing: without surface.sty even the valid line styles are
// dropped. The scene's own style file is unaffected and still loads.
TEST_F(StyleSceneFiles, ExtensionStylesWithAMissingEntryAreDropped) {
  auto entries = ExtensionEntries("[]");
  entries.erase(entries.begin() + 3);  // no surface.sty
  const std::string dir = MapTheme(CellsFile(1, {1}), entries);
  CVStyleSence scene(MapStyleSence::MAP);
  ASSERT_EQ(1, scene.InitResPack(V(dir)));
  ASSERT_EQ(1, scene.Load(V(dir), 1.0f, 0));
  EXPECT_EQ(1, scene.IsStyleLoaded());
  EXPECT_EQ(nullptr, scene.GetExtensionStyles());
  EXPECT_EQ(nullptr, scene.GetLineDrawParam(60));
}

// The theme has files for the map scene only. For the car scene InitResPack and Load still report
// success, so callers must use IsPackLoaded and IsStyleLoaded to learn whether there is anything
// to use.
TEST_F(StyleSceneFiles, OptionalSceneWithoutItsStyleFileCountsAsLoaded) {
  Theme(1, {{"map.sty", dg::style_file(CellsFile(1, {1}))}});
  const std::string dir = StylePath() + "mode_1/";
  CVStyleSence scene(MapStyleSence::CAR);
  EXPECT_EQ(1, scene.InitResPack(V(dir)));
  EXPECT_EQ(0, scene.IsPackLoaded());
  EXPECT_EQ(1, scene.Load(V(dir), 1.0f, 0));
  EXPECT_EQ(0, scene.IsStyleLoaded());
  // A style file that is there but invalid fails the scene.
  File(dir + "car.sty", dg::Bytes{0xFF, 0xFF});
  EXPECT_EQ(0, scene.Load(V(dir), 1.0f, 0));
}

// The three loaders fill the same image in different forms: LoadIconImage gives padded pixels,
// LoadIconImageEx a bitmap, and LoadImage the undecoded file bytes. The form loaded first stays,
// which decides what the later calls on that record return.
TEST_F(StyleSceneFiles, IconsArePaddedToPowersOfTwoAtTheTopLeft) {
  constexpr std::uint32_t kLeft = 0xFF0000FF;
  constexpr std::uint32_t kRight = 0xFF00FF00;
  dg::StyleFile file = CellsFile(1, {1, 2, 3});
  dg::StylePoint wide;
  wide.id = 1;
  wide.image = "wide";
  file.points.push_back(wide);
  dg::StylePoint small;
  small.id = 2;
  small.image = "square";
  file.points.push_back(small);
  dg::StylePoint missing;
  missing.id = 3;
  missing.image = "missing";
  file.points.push_back(missing);
  // The picture is 300 by 100 with the colour changing at column 150. Neither side is a power of
  // two, so both get padding, to 512 and 128; the 16 by 8 picture needs none.
  const dg::Bytes widePng = dg::split_colour_png(300, 100, 150, kLeft, kRight);
  const dg::Bytes squarePng = dg::split_colour_png(16, 8, 8, kLeft, kRight);
  const std::string dir = MapTheme(
      file,
      {{"wide.png", widePng}, {"square.png", squarePng}, {"EmptyHeatMap.png", dg::Bytes{1, 2, 3}}});
  CVStyleSence scene(MapStyleSence::MAP);
  ASSERT_EQ(1, scene.InitResPack(V(dir)));
  ASSERT_EQ(1, scene.Load(V(dir), 1.0f, 0));

  auto* icon = static_cast<tagMapDisIconStyle*>(scene.FindRecord(1));
  ASSERT_EQ(1, scene.LoadIconImage(icon));
  const tagImageRes& image = icon->image;
  EXPECT_EQ(300, image.imageWidth);
  EXPECT_EQ(100, image.imageHeight);
  EXPECT_EQ(512, image.textureWidth);
  EXPECT_EQ(128, image.textureHeight);
  EXPECT_EQ(32, image.pixelSize);
  ASSERT_EQ(512u * 128u * 4u, image.pixels.size());
  const auto pixel = [&image](int x, int y) {
    std::uint32_t v;
    // Rows are 512 pixels apart, the texture width, not 300. A stride of the image width would
    // read the wrong pixels from the second row on.
    std::memcpy(&v, image.pixels.data() + (static_cast<std::size_t>(y) * 512 + x) * 4, 4);
    return v;
  };
  EXPECT_EQ(kLeft, pixel(0, 0));
  EXPECT_EQ(kLeft, pixel(149, 99));
  EXPECT_EQ(kRight, pixel(150, 0));
  EXPECT_EQ(kRight, pixel(299, 99));
  // The samples sit just past the right and bottom edges of the picture and at the far corner.
  // Padding is zero in all four bytes, so it is fully transparent.
  EXPECT_EQ(0u, pixel(300, 0));
  EXPECT_EQ(0u, pixel(511, 50));
  EXPECT_EQ(0u, pixel(0, 100));
  EXPECT_EQ(0u, pixel(511, 127));
  // Filled once: a second call answers at once with the same pixels.
  const unsigned char* first = image.pixels.data();
  // Comparing the address shows that the buffer was kept and not replaced, which matters to code
  // still holding a pointer into it.
  EXPECT_EQ(1, scene.LoadIconImage(icon));
  EXPECT_EQ(first, icon->image.pixels.data());

  auto* square = static_cast<tagMapDisIconStyle*>(scene.FindRecord(2));
  ASSERT_EQ(1, scene.LoadIconImage(square));
  EXPECT_EQ(16, square->image.textureWidth);
  EXPECT_EQ(8, square->image.textureHeight);
  EXPECT_EQ(16u * 8u * 4u, square->image.pixels.size());
  // The first form stays: no bitmap is added to decoded pixels, while a raw
  // request accepts any pixel buffer.
  EXPECT_EQ(0, scene.LoadIconImageEx(square));
  EXPECT_EQ(nullptr, square->image.bitmap);
  EXPECT_EQ(1, scene.LoadImage(square));
  EXPECT_EQ(16u * 8u * 4u, square->image.pixels.size());

  // A record made by hand works too: the loaders find the image by name, so nothing else has to be
  // set.
  tagMapDisIconStyle bitmap;
  bitmap.name = "square.png";
  ASSERT_EQ(1, scene.LoadIconImageEx(&bitmap));
  ASSERT_NE(bitmap.image.bitmap, nullptr);
  EXPECT_EQ(16, bitmap.image.bitmap->width);
  EXPECT_EQ(16, bitmap.image.imageWidth);
  // The bitmap form is not padded, so the texture size stays 0 and only the image size is filled
  // in.
  EXPECT_EQ(0, bitmap.image.textureWidth);
  EXPECT_EQ(1, scene.LoadIconImageEx(&bitmap));
  // The reverse of the case above: a record that holds a bitmap is refused decoded pixels, while
  // repeating its own loader succeeds.
  EXPECT_EQ(0, scene.LoadIconImage(&bitmap));

  tagMapDisIconStyle raw;
  raw.name = "square.png";
  ASSERT_EQ(1, scene.LoadImage(&raw));
  // In the raw form pixelSize is the length of the file in bytes, not the bits per pixel it means
  // after decoding. Code must know which loader filled the record before using it.
  EXPECT_EQ(static_cast<int>(squarePng.size()), raw.image.pixelSize);
  EXPECT_EQ(squarePng, dg::Bytes(raw.image.pixels.begin(), raw.image.pixels.end()));
  // The pixel buffer is already taken by raw bytes, so a request for decoded pixels fails instead
  // of passing them off as such.
  EXPECT_EQ(0, scene.LoadIconImage(&raw));

  auto* none = static_cast<tagMapDisIconStyle*>(scene.FindRecord(3));
  // The style names an image that the pack lacks. Each loader reports failure, and a null record
  // is refused in the same way.
  EXPECT_EQ(0, scene.LoadIconImage(none));
  EXPECT_EQ(0, scene.LoadImage(none));
  EXPECT_EQ(0, scene.LoadIconImageEx(none));
  EXPECT_EQ(0, scene.LoadIconImage(nullptr));

  std::uint8_t* data = nullptr;
  int length = 0;
  // The entry's three bytes are not a valid picture, yet the call succeeds: it hands out the bytes
  // without decoding them. The caller owns the array and releases it with delete[].
  ASSERT_EQ(1, scene.GetHemDataDefaultImage(data, length));
  EXPECT_EQ(3, length);
  EXPECT_EQ(2, data[1]);
  delete[] data;
  // The pack has no entry for this one. The buffer was freed just above, so only the return value
  // is looked at.
  EXPECT_EQ(0, scene.GetDomDataDefaultImage(data, length));
}

TEST_F(StyleSceneFiles, ImagesComeFromTheSecondPackWhenTheMainOneLacksThem) {
  dg::StyleFile file = CellsFile(1, {1});
  dg::StylePoint point;
  point.id = 1;
  point.image = "extra";
  file.points.push_back(point);
  // The main pack exists but holds an unrelated image, so the lookup has to fail there before it
  // turns to mapdiff.rs.
  const std::string dir = MapTheme(file, {{"other.png", dg::Bytes{1}}});
  File(dir + "mapdiff.rs",
       dg::resource_pack({{"extra.png", dg::split_colour_png(4, 4, 2, 0xFF0000FF, 0xFFFF0000)}}));
  CVStyleSence scene(MapStyleSence::MAP);
  ASSERT_EQ(1, scene.InitResPack(V(dir)));
  ASSERT_EQ(1, scene.Load(V(dir), 1.0f, 0));
  int length = 0;
  EXPECT_NE(nullptr, scene.FindResource(CVString("extra.png"), length));
  EXPECT_GT(length, 0);
  // The icon loader has to follow the same fallback, otherwise the resource would be found by name
  // and the icon would still stay empty.
  EXPECT_EQ(1, scene.LoadIconImage(static_cast<tagMapDisIconStyle*>(scene.FindRecord(1))));
}

}  // namespace
}  // namespace _korva_vi
