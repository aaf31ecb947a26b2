// The tile-image draw object: names, textures made on first draw (the CPU
// pixels then freed) and the quad's size on Mesa at s = 2.
#include "engine/render/CGridImageDrawObj.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/base/CVMem.h"
#include "engine/model/CQVDBGeoImage.h"
#include "engine/render/tests/grid_draw_fixture.h"

namespace _korva_framework {
namespace {

using namespace grid_test;
using _korva_vi::CQVDBGeoImage;
using _korva_vi::Narrow;

// The frame is larger than the 512 pixel quad and leaves a margin of (600 - 512) / 2 = 44 pixels
// on each side to probe.
constexpr int kFrame = 600;
const Rgb kImageColour = {10, 200, 30};

CQVDBGeoImage Solid(unsigned side) {
  const unsigned bytes = side * side * 4;
  auto* pixels = static_cast<char*>(_korva_vi::CVMem::Allocate(bytes, __FILE__, __LINE__));
  for (unsigned i = 0; i < bytes; i += 4) {
    pixels[i] = static_cast<char>(kImageColour[0]);
    pixels[i + 1] = static_cast<char>(kImageColour[1]);
    pixels[i + 2] = static_cast<char>(kImageColour[2]);
    // Full alpha keeps the drawn colour exactly equal to the source, whether or not the draw
    // blends.
    pixels[i + 3] = static_cast<char>(255);
  }
  CQVDBGeoImage image;
  image.SetData(pixels, bytes, side, side, 32);
  return image;
}

using GridImageDrawObjTest = GridGLTest;

TEST_F(GridImageDrawObjTest, StreetImageKeysAreNamedByColumnRowAndStreetId) {
  GeoLayer geo(_korva_vi::QVDB_LAYER_IMAGES);
  const CQVDBGeoImage image = Solid(4);
  geo.layer.Add(image.type, 1, &image);
  CQVDBID street = Key(17, 17);
  // A key of this kind is named by level, kind, column, row and street id.
  street.kind = 65537;
  street.column = 12;
  street.row = 34;
  street.streetId = CVString("s9");
  CGridImageDrawObj obj;
  obj.Init(street, &layer, 1.0f, _korva_vi::QVDB_LAYER_IMAGES);
  obj.Calculate(&street, &geo.layer, 17, MAPSTYLE_NORMAL, _korva_vi::MAPSCENE_NORMAL);
  ASSERT_EQ(1u, obj.GetImages().size());
  EXPECT_EQ("17_65537_12_34_s9", Narrow(obj.GetImages()[0]->name));
  EXPECT_EQ(1, layer.ImageCount("17_65537_12_34_s9"));
}

TEST_F(GridImageDrawObjTest, AnImageAtScaleTwoCoversTwiceItsSizeAndThenHoldsNoPixels) {
  GeoLayer geo(_korva_vi::QVDB_LAYER_IMAGES);
  const CQVDBGeoImage image = Solid(256);
  geo.layer.Add(image.type, 1, &image);
  const CQVDBID key = Key(18, 19);
  auto obj = std::make_unique<CGridImageDrawObj>();
  obj->Init(key, &layer, 1.0f, _korva_vi::QVDB_LAYER_IMAGES);
  obj->Calculate(&key, &geo.layer, 19, MAPSTYLE_NORMAL, _korva_vi::MAPSCENE_NORMAL);
  ASSERT_EQ(1u, obj->GetImages().size());
  // Calculate only prepares CPU pixels; the texture is made in Draw, so the pixels must still be
  // here.
  EXPECT_FALSE(obj->GetImages()[0]->pixels.empty());

  MakeFrame(kFrame, kFrame);
  // Level 19: two pixels a map unit; the tile corner 128 units left of and
  // below the centre lands 256 pixels from it.
  CMapStatus status;
  status.level = 19;
  status.centerX = key.bound.left + 128.0;
  status.centerY = key.bound.bottom + 128.0;
  {
    View2D view(kFrame, kFrame, &layer);
    obj->Draw(status);
  }
  ASSERT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());

  // An exact count of 262144 also rules out blended edge pixels, which the single probes could
  // miss.
  EXPECT_EQ(512 * 512, Count(kImageColour));
  // The quad spans pixels 44 to 555 in both directions, which is 512, so these are two opposite
  // corners and the white probes at 43 and 556 lie one pixel outside.
  EXPECT_EQ(kImageColour, Pixel(44, 44));
  EXPECT_EQ(kImageColour, Pixel(555, 555));
  EXPECT_EQ(kWhite, Pixel(43, 300));
  EXPECT_EQ(kWhite, Pixel(300, 556));
  // The record and its name stay after the upload and only the pixels go, so the reference can
  // still be given back.
  EXPECT_TRUE(obj->GetImages()[0]->pixels.empty()) << "the texture holds them now";
  SaveArtifact("grid_image_draw_obj.png");

  // The name is copied first because the image records go away with the object.
  const std::string name = Narrow(obj->GetImages()[0]->name);
  obj.reset();
  // The reference taken in Calculate is returned on destruction even though the pixels were freed
  // earlier.
  EXPECT_EQ(0, layer.ImageCount(name));
  layer.ReleaseImageRes();
}

}  // namespace
}  // namespace _korva_framework
