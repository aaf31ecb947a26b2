/*
 * Checks how areas, 3D areas, images and street objects are read, changed and copied. Most cases
 * pass a hand-built record to Read and compare the byte count, or select an object with a cursor
 * and expect 1 or 0. Areas store three values per point and are closed by repeating the first
 * point, which explains most of the expected counts. Copies are checked after the source is
 * released, because they must own their data.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/base/CQVDBBuffer.h"
#include "engine/base/CVMem.h"
#include "engine/model/CQVDBGeoBRegion2D.h"
#include "engine/model/CQVDBGeoImage.h"
#include "engine/model/CQVDBStreetVector.h"
#include "engine/model/tests/geo_test_support.h"
#include "platform/graphics/image_codec.h"

namespace dg = korva::datagen::pb;
using namespace _korva_vi;
using model_test::Bytes;
using model_test::Chars;
using model_test::Le16;
using model_test::Size;

namespace {

// Writes one mask byte and then 4 bytes per point, so three points make a record of 13 bytes.
Bytes AreaRecord(std::initializer_list<std::uint16_t> xy) {
  Bytes out{0x3C};
  korva::datagen::append(out, Le16(xy));
  return out;
}

// GetLength counts bytes, so halving it gives the number of 16-bit values, three for each point.
std::vector<std::int16_t> Points16(const CQVDBGeoBRegion2D& area) {
  return std::vector<std::int16_t>(area.GetData(), area.GetData() + area.GetLength() / 2);
}

// A 2 x 2 picture, premultiplied RGBA, and its PNG.
const std::vector<std::uint8_t> kPixels = {255, 0, 0,   255, 0,   255, 0,   255,
                                           0,   0, 255, 255, 255, 255, 255, 255};

// Returns an empty buffer if encoding fails, so the caller has to check for that before building
// records from it.
Bytes Png() {
  auto png = korva::EncodePng(kPixels.data(), 2, 2);
  return png ? Bytes(png->begin(), png->end()) : Bytes{};
}

}  // namespace

TEST(GeoAreas, AreaRecordsAreClosedAndTakeTheirHeight) {
  CQVDBGeoBRegion2D area;
  const Bytes open = AreaRecord({0, 0, 10, 0, 10, 10});
  EXPECT_EQ(area.Read(Chars(open), Size(open), 0), 13u);
  EXPECT_EQ(area.GetCount(), 4u);
  // The first point is repeated at the end, giving four points of x, y and a zero height. The next
  // record already ends on its first point and stays at three.
  EXPECT_EQ(Points16(area), (std::vector<std::int16_t>{0, 0, 0, 10, 0, 0, 10, 10, 0, 0, 0, 0}));
  const Bytes closed = AreaRecord({0, 0, 10, 0, 0, 0});
  EXPECT_EQ(area.Read(Chars(closed), Size(closed), 0), 13u);
  EXPECT_EQ(area.GetCount(), 3u);
  // A lone mask byte is a valid area without points: it counts as read and clears the earlier
  // shape.
  const Bytes empty{0x01};
  EXPECT_EQ(area.Read(Chars(empty), 1, 0), 1u);
  EXPECT_EQ(area.GetCount(), 0u);

  CQVDBGeoBRegion3D building;
  EXPECT_EQ(building.GetObjType(), QVDB_GEO_REGION3D);
  Bytes record;
  // A 3D area puts a 16-bit height in front of an ordinary area record, and that height becomes
  // the z of each point.
  korva::datagen::append_le16(record, 12);
  korva::datagen::append(record, open);
  EXPECT_EQ(building.Read(Chars(record), Size(record), 0), Size(record));
  EXPECT_EQ(building.GetHeight(), 12u);
  ASSERT_EQ(building.GetCount(), 4u);
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(building.GetData()[3 * i + 2], 12) << i;
  // Two bytes hold just the height, which is accepted with no shape; one byte cannot even hold the
  // height.
  EXPECT_EQ(building.Read(Chars(record), 2, 0), 2u);
  EXPECT_EQ(building.GetCount(), 0u);
  EXPECT_EQ(building.Read(Chars(record), 1, 0), 0u);
  EXPECT_EQ(building.Read(Chars(record), Size(record) - 1, 0), 0u);  // the area part is short
}

TEST(GeoAreas, AreaMessagesAndThinning) {
  // Numbers are deltas in hundredths with the sign in bit 0: 2000 is +10.0 and 2001 is -10.0. The
  // first object therefore runs (10,0), (10,10), (0,10).
  model_test::OneObjectCursor c(
      {dg::GeoObjectMessage().surface(
           dg::SurfaceMessage().level_mask(7).points({2000, 0, 0, 2000, 2001, 0})),
       dg::GeoObjectMessage().surface(dg::SurfaceMessage().points({4})),
       dg::GeoObjectMessage().surface(dg::SurfaceMessage().level_mask(1)),
       dg::GeoObjectMessage().surface3d(
           dg::Surface3DMessage().height(9).points({200, 0, 0, 200}))});
  ASSERT_TRUE(c.ok);
  CQVDBGeoBRegion2D area;
  ASSERT_EQ(area.Read(c.cursor), 1);
  EXPECT_EQ(area.levelMask, 7);
  ASSERT_EQ(area.GetCount(), 4u);  // (10,0) (10,10) (0,10) + closing (10,0)
  EXPECT_FLOAT_EQ(area.GetDataF()[9], 10.0f);
  c.cursor.SetObj(1);
  // Half a pair still counts as read but gives no points, whereas an object without a list returns
  // 0.
  EXPECT_EQ(area.Read(c.cursor), 1);
  EXPECT_EQ(area.GetCount(), 0u);
  c.cursor.SetObj(2);
  EXPECT_EQ(area.Read(c.cursor), 0);
  c.cursor.SetObj(3);
  CQVDBGeoBRegion3D building;
  ASSERT_EQ(building.Read(c.cursor), 1);
  EXPECT_EQ(building.GetHeight(), 9u);
  ASSERT_EQ(building.GetCount(), 3u);
  // Index 8 is the z of the third point, the one added to close the shape. The height is used as
  // it is, not divided by 100 like the coordinates.
  EXPECT_FLOAT_EQ(building.GetDataF()[8], 9.0f);

  // Thinning: a flat area loses its collinear points, a bordered one none.
  const Bytes many = AreaRecord({0, 0, 5, 0, 10, 0, 10, 10, 0, 10});
  CQVDBBuffer scratch;
  CQVDBGeoBRegion2D flat;
  ASSERT_EQ(flat.Read(Chars(many), Size(many), 0), Size(many));
  // Closing makes six points of the five, and thinning drops (5,0), which lies between (0,0) and
  // (10,0). Rare returns 1 when it has changed something.
  EXPECT_EQ(flat.Rare(1, &scratch), 1);
  EXPECT_EQ(flat.GetCount(), 5u);
  CQVDBGeoBBorderRegion2D bordered;
  ASSERT_EQ(bordered.Read(Chars(many), Size(many), 0), Size(many));
  EXPECT_EQ(bordered.Rare(1000, &scratch), 0);
  EXPECT_EQ(bordered.GetCount(), 6u);

  CQVDBGeoBRegion3D copy(building);
  building.Release();
  EXPECT_EQ(copy.GetCount(), 3u);
  EXPECT_FLOAT_EQ(copy.GetDataF()[8], 9.0f);
}

TEST(GeoAreas, ImagesDecodeTheirPngAndCheckTheAnnouncedSize) {
  const Bytes png = Png();
  ASSERT_FALSE(png.empty());
  auto record = [&](std::uint32_t announced, std::uint32_t type) {
    Bytes out{0xFF};
    korva::datagen::append_le16(out, 3);
    korva::datagen::append_le16(out, 4);
    // The low four bits hold the image type and the bits above them the PNG length, after a mask
    // byte and two 16-bit words, so the PNG starts at byte 9.
    korva::datagen::append_le32(out, announced * 16 + type);
    korva::datagen::append(out, png);
    return out;
  };
  CQVDBGeoImage image;
  const Bytes good = record(Size(png), 5);
  ASSERT_EQ(image.Read(Chars(good), Size(good), 0), 9 + Size(png));
  EXPECT_EQ(image.GetImageType(), 5);
  EXPECT_EQ(image.imageWord1, 3);
  EXPECT_EQ(image.imageWord2, 4);
  unsigned w = 0, h = 0, bits = 0;
  const char* pixels = image.GetData(&w, &h, &bits);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(w, 2u);
  EXPECT_EQ(h, 2u);
  EXPECT_EQ(bits, 32u);
  ASSERT_EQ(image.GetLength(), kPixels.size());
  // All four pixels have alpha 255, so premultiplying does not alter their colours and an exact
  // comparison works.
  EXPECT_EQ(std::memcmp(pixels, kPixels.data(), kPixels.size()), 0);
  EXPECT_EQ(image.GetData(nullptr, &h, &bits), nullptr);
  EXPECT_EQ(image.GetData(&w, &h, nullptr), nullptr);

  // Announces one byte more than the record holds. The read is refused, and the picture decoded
  // before is dropped too.
  const Bytes oversized = record(Size(png) + 1, 0);
  EXPECT_EQ(image.Read(Chars(oversized), Size(oversized), 0), 0u);
  EXPECT_EQ(image.GetLength(), 0u);
  Bytes garbage = record(4, 0);
  // Cutting to 9 + 4 bytes makes the announced length right, so this refusal comes from the PNG
  // itself, which cannot be decoded from four bytes.
  garbage.resize(13);
  EXPECT_EQ(image.Read(Chars(garbage), Size(garbage), 0), 0u);

  model_test::OneObjectCursor c({dg::GeoObjectMessage().image(dg::GridImageMessage().image(png)),
                                 dg::GeoObjectMessage().image(dg::GridImageMessage())});
  ASSERT_EQ(image.Read(c.cursor), 1);
  EXPECT_EQ(image.width, 2u);
  CQVDBGeoImage copy(image);
  image.Release();
  ASSERT_EQ(copy.GetLength(), kPixels.size());
  EXPECT_EQ(std::memcmp(copy.pixels, kPixels.data(), kPixels.size()), 0);
  c.cursor.SetObj(1);
  EXPECT_EQ(image.Read(c.cursor), 0);

  // SetData takes a buffer; a null one changes nothing.
  EXPECT_EQ(copy.SetData(nullptr, 16, 2, 2, 32), 0);
  EXPECT_EQ(copy.GetLength(), kPixels.size());
  auto* buffer = static_cast<char*>(CVMem::Allocate(64, __FILE__, __LINE__));
  std::memset(buffer, 7, 64);
  // A zero length is refused and leaves the buffer with the caller, which is why the next call can
  // still use it.
  EXPECT_EQ(copy.SetData(buffer, 0, 4, 4, 32), 0);
  // 4 * 4 pixels of 4 bytes make 64. After this call the image owns the buffer, so the test must
  // not free it.
  EXPECT_EQ(copy.SetData(buffer, 64, 4, 4, 32), 1);
  EXPECT_EQ(copy.GetLength(), 64u);
  // Just the low four bits are kept, so 0x13 becomes 3.
  copy.SetImageType(0x13);
  EXPECT_EQ(copy.GetImageType(), 3);
}

TEST(GeoAreas, StreetObjectsAreCarriedAndCopied) {
  CQVDBStreetVector street;
  // A street object has no record to read from bytes, and Read reports this with a constant of its
  // own; its fields are set directly instead.
  EXPECT_EQ(street.Read("x", 1, 0), CQVDBStreetVector::kNoRecord);
  street.text1 = "a";
  street.text2 = "b";
  street.word1 = 5;
  street.point.word2 = 6;
  CQVDBStreetVector copy(street);
  street.Release();
  EXPECT_EQ(street.word1, -1);
  EXPECT_TRUE(street.text1.IsEmpty());
  EXPECT_FALSE(street.text2.IsEmpty());  // only the first text is emptied
  EXPECT_EQ(copy.word1, 5);
  EXPECT_EQ(copy.point.word2, 6u);
  EXPECT_EQ(copy.GetObjType(), QVDB_GEO_STREET_VECTOR);
  EXPECT_EQ(CQVDBStreetPointLable().GetObjType(), QVDB_GEO_STREET_POINT_LABLE);
}
