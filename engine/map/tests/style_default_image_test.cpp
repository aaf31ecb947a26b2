// The layers hand the style's default tile image (a new[] array) to the
// configuration owner, which frees what it keeps as an engine block. Under
// AddressSanitizer a wrong hand-over shows as an alloc-dealloc mismatch when
// the owner lets go of the image, or as a leak when nobody frees it.
#include "engine/map/StyleDefaultImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/config/CQVDCDOMStyle.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/map/tests/quiet_data_engine.h"

namespace {

using _korva_framework::SendStyleDefaultImage;

// Hands action 111's record to a real configuration owner, as the data
// engine's facade does, or refuses it.
class OwnerEngine : public _korva_framework::map_test_support::QuietDataEngine {
 public:
  explicit OwnerEngine(bool takes) : takes_(takes) {}
  int OnCommand(int action, void* in, void**) override {
    ++offers;
    if (!takes_ || action != _korva_vi::QVDE_ACTION_DOM_RES_DEFAULT) return 0;
    const auto* record = static_cast<const _korva_vi::tagQVDEResDefault*>(in);
    return owner.AttachDefaultImage(record->data, record->length);
  }
  _korva_vi::CQVDCDOMStyle owner;
  int offers = 0;

 private:
  bool takes_;
};

std::uint8_t* StyleImage(const std::vector<std::uint8_t>& bytes) {
  auto* image = new std::uint8_t[bytes.size()];
  std::copy(bytes.begin(), bytes.end(), image);
  return image;
}

TEST(StyleDefaultImage, TheOwnerKeepsACopyItCanFreeAndARefusedCopyIsFreedHere) {
  const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 0xFF, 0xD9};
  struct Case {
    const char* name;
    bool takes;
    int length;
    int offered;
    int kept;
  };
  const Case cases[] = {
      {"taken", true, static_cast<int>(jpeg.size()), 1, 1},
      {"refused", false, static_cast<int>(jpeg.size()), 1, 0},
      {"no bytes", true, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnerEngine engine(c.takes);
    EXPECT_EQ(SendStyleDefaultImage(StyleImage(jpeg), c.length, &engine,
                                    _korva_vi::QVDE_ACTION_DOM_RES_DEFAULT),
              c.offered);
    EXPECT_EQ(engine.offers, c.offered);
    EXPECT_EQ(engine.owner.hasDefaultImage, c.kept);
    if (c.kept != 0) {
      ASSERT_EQ(engine.owner.defaultImageLength, c.length);
      EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.end(), engine.owner.defaultImage.get()));
    }
  }  // each owner frees what it kept here: with the style's own array that is a mismatch
}

TEST(StyleDefaultImage, NothingIsOfferedWithoutAnImageOrAnEngine) {
  OwnerEngine engine(true);
  EXPECT_EQ(SendStyleDefaultImage(nullptr, 4, &engine, _korva_vi::QVDE_ACTION_DOM_RES_DEFAULT), 0);
  EXPECT_EQ(SendStyleDefaultImage(StyleImage({1, 2, 3, 4}), 4, nullptr,
                                  _korva_vi::QVDE_ACTION_DOM_RES_DEFAULT),
            0);
  EXPECT_EQ(engine.offers, 0);
}

}  // namespace
