/*
 * Checks the map SDK's small helpers against real platform services: device and screen facts,
 * bundle image lookup, stretched images, the settings file, geometry text, coordinate conversion,
 * digests and the device identifier. Tests that touch the screen or the device model run on a
 * fixture that saves those process-wide values and puts them back, because the screen scale is
 * cached between calls. The file and keychain tests delete whatever an earlier run left before
 * they assert anything. Expected digests come straight from OpenSSL, and expected coordinates from
 * the engine's own conversion functions.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/coord/coord_transform.h"
#include "engine/base/CVCMMap.h"
#include "mapsdk/view/BundleUtil.h"
#include "mapsdk/view/QRAppTools.h"
#include "mapsdk/view/QRSDKDeviceInfo.h"
#include "mapsdk/view/QRSDKUDID.h"
#include "mapsdk/view/StretchImageUtil.h"
#include "mapsdk/view/StringBridge.h"
#include "mapsdk/view/systemConfigModel.h"
#include "platform/base/log.h"
#include "platform/base/paths.h"
#include "platform/device/device.h"
#include "platform/graphics/image_codec.h"
#include "platform/security/device_identifier.h"
#include "platform/security/keychain.h"
#include "platform/ui/screen.h"

namespace {

namespace fs = std::filesystem;
using _korva_vi::CVString;

// Converts engine text to UTF-8 for comparisons. The size passed is one less than the buffer, so
// the last byte stays zero, and a result of zero or less becomes an empty string instead of a huge
// length.
std::string utf8(const CVString& s) {
  char buffer[512] = {};
  int n = _korva_vi::CVCMMap::UnicodeToUtf8(s, buffer, sizeof buffer - 1);
  return std::string(buffer, n > 0 ? n : 0);
}

// Screen and device facts changed for one test and put back afterwards.
class DeviceScope : public ::testing::Test {
 protected:
  // The cached scale is dropped as well as the values saved, since a scale cached by an earlier
  // test would otherwise answer for this one.
  void SetUp() override {
    auto& screen = korva::ui::Screen::main();
    bounds_ = screen.bounds().size;
    scale_ = screen.scale();
    native_ = screen.nativeScale();
    QRSDKDeviceInfo::resetScreenScaleCacheForTesting();
  }
  // Runs after failed assertions too, so a changed screen or model does not reach the next test.
  // The cache is cleared last, once the old screen values are back.
  void TearDown() override {
    auto& screen = korva::ui::Screen::main();
    screen.setBounds(bounds_);
    screen.setScale(scale_);
    screen.setNativeScale(native_);
    korva::Device::current().setModel(std::nullopt);
    QRSDKDeviceInfo::resetScreenScaleCacheForTesting();
  }
  // Width is fixed at 320 because the tests that use this vary only height and scale. Clearing the
  // cache is what makes a new native scale visible: setting the screen alone leaves the old answer
  // in place.
  static void setScreen(double height, double scale, double native) {
    auto& screen = korva::ui::Screen::main();
    screen.setBounds({320, height});
    screen.setScale(scale);
    screen.setNativeScale(native);
    QRSDKDeviceInfo::resetScreenScaleCacheForTesting();
  }
  korva::ui::Size bounds_;
  double scale_ = 1, native_ = 1;
};

using ScreenFacts = DeviceScope;

TEST_F(ScreenFacts, RetinaScaleAddsAHalfAndIsCachedExceptOnPads) {
  setScreen(568, 2, 2);
  EXPECT_DOUBLE_EQ(QRSDKDeviceInfo::retinaScreenScale(), 2.5);
  // Set directly on the screen, not through setScreen, so the cache survives. A fresh calculation
  // would give 3.5 here, and 2.5 proves the stored value was used.
  korva::ui::Screen::main().setNativeScale(3);
  EXPECT_DOUBLE_EQ(QRSDKDeviceInfo::retinaScreenScale(), 2.5) << "cached for the process";
  // A native scale of 2.608 plus 0.5 is 3.108, which truncates to 3, so a fractional scale still
  // lands on the whole number above it.
  setScreen(736, 3, 2.608);
  EXPECT_DOUBLE_EQ(QRSDKDeviceInfo::retinaScreenScale(), 3.108);
  EXPECT_EQ(static_cast<int>(QRSDKDeviceInfo::retinaScreenScale()), 3);

  // On a pad the answer is the plain screen scale with no half added. The later change to 1 goes
  // in without a cache reset and while the native scale is still 2, yet shows at once.
  korva::Device::current().setModel("iPad");
  setScreen(1024, 2, 2);
  EXPECT_DOUBLE_EQ(QRSDKDeviceInfo::retinaScreenScale(), 2.0);
  korva::ui::Screen::main().setScale(1);
  EXPECT_DOUBLE_EQ(QRSDKDeviceInfo::retinaScreenScale(), 1.0) << "pads are asked every time";
}

// The type follows points times scale: 480 pixels give 1, 500 and 960 give 2, 1136 and 1334 give
// 3. The 500@1 row shows that anything just above 480 already counts as the next type.
TEST_F(ScreenFacts, ScreenTypeByPixelHeight) {
  struct Case {
    double height, scale;
    int type;
  } cases[] = {{568, 2, 3}, {480, 1, 1}, {480, 2, 2}, {667, 2, 3}, {500, 1, 2}};
  for (const Case& c : cases) {
    setScreen(c.height, c.scale, c.scale);
    EXPECT_EQ(QRVDeviceFacts::currentScreenType(), c.type) << c.height << "@" << c.scale;
  }
  // The screen is still the last row's 500@1, which gave type 2 a moment ago, so the 5 comes from
  // the model alone.
  korva::Device::current().setModel("iPad");
  EXPECT_EQ(QRVDeviceFacts::currentScreenType(), 5);
}

// Two numberings are checked that must not be mixed up. The kind looks at the model name first and
// uses the machine name to tell iPhones apart, while the model number uses the machine name only:
// iPod3,1 is kind 2 but model number 4. Machines outside the tables give 0.
TEST_F(ScreenFacts, DeviceKindsAndModelsByTable) {
  struct Kind {
    const char* model;
    const char* machine;
    int kind;
  } kinds[] = {{"iPhone Simulator", "x86_64", 1},
               {"iPad Simulator", "x86_64", 11},
               {"iPad", "iPad1,1", 10},
               {"iPod touch", "iPod3,1", 2},
               {"iPod Touch", "", 2},
               {"iPod", "", 2},
               {"iPhone", "iPhone1,1", 6},
               {"iPhone", "iPhone1,2", 7},
               {"iPhone", "iPhone2,1", 8},
               {"iPhone", "iPhone3,1", 9},
               {"iPhone", "iPhone4,1", 0},
               {"Standard PC", "x86_64", 0}};
  for (const Kind& k : kinds) {
    EXPECT_EQ(QRSDKDeviceInfo::deviceKindFor(k.model, k.machine), k.kind) << k.model << k.machine;
  }
  struct Model {
    const char* machine;
    int number;
  } models[] = {{"iPhone1,1", 6}, {"iPhone1,2", 7}, {"iPhone2,1", 8}, {"iPhone3,1", 9},
                {"iPod1,1", 2},   {"iPod2,1", 3},   {"iPod3,1", 4},   {"iPod4,1", 5},
                {"iPad1,1", 10},  {"i386", 1},      {"x86_64", 1},    {"aarch64", 0}};
  for (const Model& m : models) EXPECT_EQ(QRSDKDeviceInfo::modelNumberFor(m.machine), m.number);

  // The live device: kinds follow the settable model string.
  korva::Device::current().setModel("iPhone Simulator");
  EXPECT_EQ(QRSDKDeviceInfo::detectDevice(), 1);
  EXPECT_EQ(QRSDKDeviceInfo::returnDeviceName(true), "iPhone 4G");
  EXPECT_EQ(QRSDKDeviceInfo::returnDeviceName(false), "iPhone Simulator");
  // The bare name "iPod" is reported as "iPod Touch", so the returned name is normalised and not
  // an echo of the model string.
  korva::Device::current().setModel("iPod");
  EXPECT_TRUE(QRSDKDeviceInfo::isIPodTouch());
  EXPECT_EQ(QRSDKDeviceInfo::returnDeviceName(false), "iPod Touch");
  // The machine name depends on the host running the test, so the expected number is worked out
  // from it and not written down.
  EXPECT_EQ(QRSDKDeviceInfo::detectModel(),
            QRSDKDeviceInfo::modelNumberFor(korva::Device::current().machineName()));
}

// Bundle images for the path choice: which variants exist, per scale.
class BundleImages : public DeviceScope {
 protected:
  // The base SetUp must run first to save the screen. The images folder is then emptied, so a test
  // sees just the files it puts there.
  void SetUp() override {
    DeviceScope::SetUp();
    images_ = korva::paths::bundle(kQRVMapApiBundleName) / "images";
    fs::remove_all(images_);
    fs::create_directories(images_);
  }
  // The content is no real image; path lookup needs only a file with the right name. The temporary
  // stream closes at the end of the statement, so the file is complete before any lookup.
  void put(const std::string& file) { std::ofstream(images_ / file) << "png"; }
  std::string path(const std::string& file) { return (images_ / file).string(); }
  fs::path images_;
};

// The search starts at the variant for the screen's scale and moves only towards smaller ones.
// With scale 3 and no @3x file the @2x one is taken, but scale 1 with just @2x and @3x present
// finds nothing. The 2.608 row picks @3x, as 3.108 truncates to 3.
TEST_F(BundleImages, BestVariantFallsBackDownwardOnly) {
  struct Case {
    std::vector<const char*> files;
    double native;
    const char* expected;  // null: nothing
  } cases[] = {
      {{"pin_red.png", "pin_red@2x.png", "pin_red@3x.png"}, 1, "pin_red.png"},
      {{"pin_red.png", "pin_red@2x.png", "pin_red@3x.png"}, 2, "pin_red@2x.png"},
      {{"pin_red.png", "pin_red@2x.png", "pin_red@3x.png"}, 2.608, "pin_red@3x.png"},
      {{"pin_red.png", "pin_red@2x.png"}, 3, "pin_red@2x.png"},
      {{"pin_red.png"}, 2, "pin_red.png"},
      {{"pin_red@2x.png", "pin_red@3x.png"}, 1, nullptr},
      {{"pin_red@3x.png"}, 2, nullptr},
      {{}, 2, nullptr},
  };
  for (const Case& c : cases) {
    // Without a fresh folder for each row, files from the row before could satisfy a lookup that
    // is meant to fail.
    fs::remove_all(images_);
    fs::create_directories(images_);
    for (const char* f : c.files) put(f);
    setScreen(568, c.native, c.native);
    auto got = getMyBundlePathAllDpi(std::string("pin_red"));
    if (c.expected) {
      EXPECT_EQ(got, path(c.expected)) << c.native;
    } else {
      EXPECT_FALSE(got) << c.native;
    }
  }
  EXPECT_FALSE(getMyBundlePathAllDpi(std::string()));
  EXPECT_FALSE(getMyBundlePathAllDpi(std::nullopt));
  EXPECT_EQ(getMyBundlePath(std::string("files/x")),
            (korva::paths::bundle(kQRVMapApiBundleName) / "files/x").string());
  // The last row left the images folder empty, so this lookup returns the @2x path without
  // requiring the file to exist, unlike getMyBundlePathAllDpi.
  EXPECT_EQ(BundleUtil::getMyBundlePath(std::string("pin_red")), path("pin_red@2x.png"));
  // With the bundle directory itself gone, the same call that built a path above returns nothing.
  fs::remove_all(korva::paths::bundle(kQRVMapApiBundleName));
  EXPECT_FALSE(getMyBundlePath(std::string("files/x"))) << "no bundle";
}

TEST_F(BundleImages, StretchedImagesViewsAndButtons) {
  // 20 by 10 pixels at four bytes each, every byte 255. Stored under an @2x name it measures 10 by
  // 5 points, which the sizes below rely on.
  std::vector<std::uint8_t> pixels(20 * 10 * 4, 255);
  ASSERT_TRUE(korva::WritePngFile(path("bubble@2x.png"), pixels.data(), 20, 10));
  setScreen(568, 2, 2);
  auto image = StretchImageUtil::getStretchImage(std::string("bubble"), {4, 3});
  ASSERT_TRUE(image);
  EXPECT_EQ(image->leftCapWidth(), 4);
  EXPECT_EQ(image->topCapHeight(), 3);
  EXPECT_EQ(image->size(), (korva::ui::Size{10, 5}));
  EXPECT_FALSE(StretchImageUtil::getStretchImage(std::nullopt, {4, 3}));

  // The four numbers are left cap, top cap, width and height. A zero width or height means the
  // image's own size, so 0 by 0 gives 10 by 5 and, further down, 80 by 0 gives 80 by 5.
  auto fitted = StretchImageUtil::getStretchImageViewWithImageName(std::string("bubble"),
                                                                   std::nullopt, {4, 3, 0, 0});
  EXPECT_EQ(fitted->frame().size, (korva::ui::Size{10, 5}));
  auto sized = StretchImageUtil::getStretchImageViewWithImageName(
      std::string("bubble"), std::string("bubble"), {4, 3, 80, 0});
  EXPECT_EQ(sized->frame().size, (korva::ui::Size{80, 5}));
  EXPECT_TRUE(sized->highlightedImage());

  // With no normal image the highlighted one supplies the missing width of 10, while the given
  // height of 40 is kept.
  auto button = StretchImageUtil::getStretchButtonWithImageName(std::nullopt, std::string("bubble"),
                                                                std::nullopt, {4, 3, 0, 40});
  EXPECT_EQ(button->frame().size, (korva::ui::Size{10, 40})) << "the highlighted image sizes it";
  EXPECT_TRUE(button->backgroundImageForState(korva::ui::kControlStateHighlighted));
}

TEST(ChannelId, IsTheFileWithoutLineBreaksOrFaild) {
  fs::path file = korva::paths::bundle() / "channel";
  fs::create_directories(file.parent_path());
  // Removed first so that the missing-file answer is tested, whatever an earlier run left behind.
  fs::remove(file);
  EXPECT_EQ(QRSDKDeviceInfo::getChannelID(), "faild");
  // Binary mode keeps the carriage returns and newlines exactly as written. They are dropped
  // wherever they stand, in the middle as well as at the end.
  std::ofstream(file, std::ios::binary) << "a\r\nb\nc\r";
  EXPECT_EQ(QRSDKDeviceInfo::getChannelID(), "abc");
  // Opening the stream again truncates the file. Once the line breaks are stripped nothing
  // remains, which gives the same answer as a missing file.
  std::ofstream(file, std::ios::binary) << "\r\n";
  EXPECT_EQ(QRSDKDeviceInfo::getChannelID(), "faild");
  fs::remove(file);
}

TEST(BackupExclusion, AFolderNotMadeYetIsQuietlyNotMarkedAndAnExistingOneIs) {
  const fs::path folder = korva::paths::documents() / "backup-exclusion";
  fs::remove_all(folder);
  const std::string text = folder.string();
  korva::log::CapturedLines lines;
  EXPECT_FALSE(QRAppTools::addSkipBackupAttributeToItemAtURL(&text));
  // The streamed message is evaluated only when the check fails, that is when there is at least
  // one line, so front() is not called on an empty list.
  EXPECT_TRUE(lines.lines().empty()) << lines.lines().front();
  fs::create_directories(folder);
  EXPECT_TRUE(QRAppTools::addSkipBackupAttributeToItemAtURL(&text));
  EXPECT_TRUE(korva::paths::isExcludedFromBackup(folder));
  EXPECT_TRUE(lines.lines().empty()) << lines.lines().front();
  EXPECT_FALSE(QRAppTools::addSkipBackupAttributeToItemAtURL(nullptr));
  fs::remove_all(folder);
}

TEST(SettingsFile, IsMadeHoldingZeroAndEachWriteReplacesIt) {
  // Any live instance is dropped before the folder is deleted, so the next getInstance has to
  // create the folder, the file and its backup mark again.
  systemConfigModel::releaseInstance();
  fs::path folder = korva::paths::documents() / "korvaplist";
  fs::remove_all(folder);
  auto model = systemConfigModel::getInstance();
  EXPECT_EQ(systemConfigModel::getInstance(), model);
  EXPECT_TRUE(fs::exists(folder / "config_korvamapsdk.plist"));
  EXPECT_TRUE(korva::paths::isExcludedFromBackup(folder));
  EXPECT_EQ(model->getStringValuebyKey(std::string("respackversion")), 0.0f);

  model->setStringValue(korva::Value(1.9), std::string("respackversion"));
  EXPECT_FLOAT_EQ(model->getStringValuebyKey(std::string("respackversion")), 1.9f);
  // Text is read as its leading number, so "2.5 packs" yields 2.5. The write also discards
  // respackversion, because the file holds just the pair written last.
  model->setStringValue(korva::Value("2.5 packs"), std::string("other"));
  EXPECT_EQ(model->getStringValuebyKey(std::string("respackversion")), 0.0f) << "lost";
  EXPECT_FLOAT_EQ(model->getStringValuebyKey(std::string("other")), 2.5f);
  // A missing value or a missing key makes the write do nothing, so the earlier 2.5 is still
  // readable. An array, tried further down, does replace it and reads as zero.
  model->setStringValue(std::nullopt, std::string("other"));
  model->setStringValue(korva::Value(3), std::nullopt);
  EXPECT_FLOAT_EQ(model->getStringValuebyKey(std::string("other")), 2.5f);
  EXPECT_EQ(model->getStringValuebyKey(std::string()), 0.0f);
  EXPECT_EQ(model->getStringValuebyKey(std::nullopt), 0.0f);
  model->setStringValue(korva::Value(korva::ValueArray{}), std::string("other"));
  EXPECT_EQ(model->getStringValuebyKey(std::string("other")), 0.0f);

  // A damaged file reads as zeros and is replaced by the next write.
  std::ofstream(model->path()) << "not a property list";
  EXPECT_EQ(model->getStringValuebyKey(std::string("other")), 0.0f);
  model->setDefaultSettingConfig();
  EXPECT_EQ(model->getStringValuebyKey(std::string("respackversion")), 0.0f);

  // An existing file is kept by a new instance.
  model->setStringValue(korva::Value(1.5), std::string("respackversion"));
  // Dropping the instance forces the next read through a newly made one, so the 1.5 can only have
  // come from the file.
  systemConfigModel::releaseInstance();
  EXPECT_FLOAT_EQ(
      systemConfigModel::getInstance()->getStringValuebyKey(std::string("respackversion")), 1.5f);
  systemConfigModel::releaseInstance();
}

// Encoded text and points are checked in both directions. Reading a single point demands exactly
// one, while the list forms accept the three-point line. Null arguments and unreadable text give
// false.
TEST(GeometryStrings, PointsInAndOut) {
  QRPoint p{};
  std::string point = ".=kG4LNB9MTzcA;";
  ASSERT_TRUE(QRAppTools::TransGeoToPoint(&point, &p));
  EXPECT_DOUBLE_EQ(p.x, 12949590.12);
  EXPECT_DOUBLE_EQ(p.y, 4832100.45);

  std::string line = ".=kG4LNBV9SzcA;|.=AvNuNB9MTzcA;|-=kG4LNB9MTzcAcXAAoPAg=AvNuNBV9SzcA;";
  std::string garbage = "nonsense";
  EXPECT_FALSE(QRAppTools::TransGeoToPoint(&line, &p)) << "more than one point";
  EXPECT_FALSE(QRAppTools::TransGeoToPoint(&garbage, &p));
  EXPECT_FALSE(QRAppTools::TransGeoToPoint(nullptr, &p));
  EXPECT_FALSE(QRAppTools::TransGeoToPoint(&point, nullptr));
  // The origin can be encoded but not read back: TransGeoToPoint refuses (0, 0), so callers cannot
  // use it as an ordinary position.
  CVString zeroText;
  ASSERT_TRUE(QRAppTools::TransPointToGeo({0, 0}, &zeroText));
  std::string zero = utf8(zeroText);
  EXPECT_FALSE(QRAppTools::TransGeoToPoint(&zero, &p)) << "a point at (0, 0)";

  CVString out;
  // Decimals past the second are cut off, not rounded: 12949590.129 becomes 12949590.12, which
  // encodes to the same text as the point above.
  ASSERT_TRUE(QRAppTools::TransPointToGeo({12949590.129, 4832100.451}, &out));
  EXPECT_EQ(utf8(out), point);
  EXPECT_FALSE(QRAppTools::TransPointToGeo({1, 2}, nullptr));

  std::vector<QRPoint> points;
  ASSERT_TRUE(QRAppTools::TransGeoToPoints(&line, &points));
  ASSERT_EQ(points.size(), 3u);
  EXPECT_DOUBLE_EQ(points[2].x, 13039605.12);
  std::vector<std::vector<QRPoint>> parts;
  ASSERT_TRUE(QRAppTools::TransGeoToPointsArray(&line, &parts));
  // The nested form groups points by part; this line is one part holding all three.
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].size(), 3u);
  EXPECT_FALSE(QRAppTools::TransGeoToPoints(&garbage, &points));
}

TEST(CoordinateConversions, ByInputType) {
  using _korva_vi::_VDPoint;
  const double lng = 116.404, lat = 39.915;
  _VDPoint gcj{}, kr{}, krOfGcj{};
  // Two different routes to the kr system. The first shifts the input to gcj and then to kr; the
  // second treats the same numbers as gcj already. Types 2 and 3 below differ in just this.
  _korva_vi::wgsll_to_gcjll({lng, lat}, &gcj);
  _korva_vi::gcjll_to_krll(gcj, &kr);
  _korva_vi::kr_encrypt({lng, lat}, &krOfGcj);

  auto mc = [](_VDPoint p) { return _korva_vi::ll2mc(p); };
  struct Case {
    int type;
    _VDPoint expected;
  } encrypt[] = {{0, mc({lng, lat})}, {2, mc(kr)}, {3, mc(krOfGcj)}, {7, {lng, lat}}};
  for (const Case& c : encrypt) {
    _VDPoint got = QRAppTools::CoordinateEncrypt(lng, lat, c.type);
    EXPECT_DOUBLE_EQ(got.x, c.expected.x) << c.type;
    EXPECT_DOUBLE_EQ(got.y, c.expected.y) << c.type;
  }
  // Korva09LLEncrypt returns latitude first, while the engine points hold longitude in x, hence
  // the swapped y and x in each expectation. Type 1 takes projected metres, and type 0 merely
  // reorders its input.
  _VDPoint m = mc({lng, lat});
  _VDPoint back = _korva_vi::mc2ll(m);
  EXPECT_EQ(QRAppTools::Korva09LLEncrypt(m.x, m.y, 1), (korva::Coordinate{back.y, back.x}));
  EXPECT_EQ(QRAppTools::Korva09LLEncrypt(lng, lat, 2), (korva::Coordinate{kr.y, kr.x}));
  EXPECT_EQ(QRAppTools::Korva09LLEncrypt(lng, lat, 3), (korva::Coordinate{krOfGcj.y, krOfGcj.x}));
  EXPECT_EQ(QRAppTools::Korva09LLEncrypt(lng, lat, 0), (korva::Coordinate{lat, lng}));
}

// An MD5 digest is 16 bytes, giving 32 lower-case digits. The %02x format keeps leading zeros, and
// the three-byte buffer leaves room for the terminator.
std::string opensslMd5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_md5(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

// Each three bytes, or part of three, become four characters. For 7 bytes that is 12, plus one for
// the terminator EVP_EncodeBlock writes; the returned length leaves the terminator out, so the
// resize trims it.
std::string opensslBase64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(n);
  return out;
}

TEST(DigestText, Md5AndBase64OfTheNarrowText) {
  // The code page tables are loaded by the engine's start-up.
  _korva_vi::CVCMMap::GlobalInit();
  // "地图" is b5d8 cdbc in the engine's double-byte code page.
  const std::string narrow = std::string("\xb5\xd8\xcd\xbc", 4) + "abc";
  // The narrow form above is joined from two literals because a, b and c are hex digits and would
  // be read as part of the last escape.
  std::string text = "地图abc";
  CVString wide = _TRANS_NSSTRING_TO_CVSTRING(&text);
  CVString out;
  ASSERT_TRUE(QRAppTools::Md5AndBase64Encode(wide, &out));
  // The result is the Base64 of the 7 narrow bytes, 12 characters, followed by ten MD5 digits
  // starting at index 5, so 22 characters in all.
  EXPECT_EQ(utf8(out), opensslBase64(narrow) + opensslMd5Hex(narrow).substr(5, 10));

  CVString empty;
  EXPECT_FALSE(QRAppTools::Md5AndBase64Encode(empty, &out));
  EXPECT_FALSE(QRAppTools::Md5AndBase64Encode(wide, nullptr));
}

// Length counts UTF-16 units, not bytes: two Chinese characters, a space, o and k make 5, which
// puts k at index 4. A null pointer becomes empty text.
TEST(StringBridge, Utf8BecomesUtf16) {
  std::string text = "地图 ok";
  CVString s = _TRANS_NSSTRING_TO_CVSTRING(&text);
  ASSERT_EQ(s.GetLength(), 5);
  EXPECT_EQ(s.GetBuffer()[0], 0x5730);
  EXPECT_EQ(s.GetBuffer()[1], 0x56FE);
  EXPECT_EQ(s.GetBuffer()[4], 'k');
  EXPECT_EQ(_TRANS_NSSTRING_TO_CVSTRING(nullptr).GetLength(), 0);
}

TEST(Identifier, TheMapSdkReadsTheItemTheTraceSdkMade) {
  auto& keychain = korva::Keychain::shared();
  // An identifier left in the keychain by an earlier run would hide what is being tested, so the
  // shared item goes first.
  keychain.remove(korva::kDeviceIdentifierService, korva::kDeviceIdentifierAccount);
  // What the trace SDK leaves behind: the raw text under the shared item.
  std::string made = "00112233445566778899aabbccddeeff";
  ASSERT_TRUE(keychain.save(korva::kDeviceIdentifierService, korva::kDeviceIdentifierAccount,
                            korva::Keychain::Data(made.begin(), made.end())));
  EXPECT_EQ(QRSDKUDID::udid(), made);
  // With the item gone, udid has to make an identifier of its own. The shared function then
  // returns the same text, so both sides agree on one stored value.
  keychain.remove(korva::kDeviceIdentifierService, korva::kDeviceIdentifierAccount);
  std::string fresh = QRSDKUDID::udid();
  EXPECT_EQ(fresh.size(), 32u);
  EXPECT_EQ(korva::sharedDeviceIdentifier(), fresh);

  EXPECT_EQ(QRSDKUDID::stringFromMD5(std::string("abc")), "900150983cd24fb0d6963f7d28e17f72");
  // MD5 of empty input is well defined, but the helper returns nothing for it, just as for a
  // missing string.
  EXPECT_FALSE(QRSDKUDID::stringFromMD5(std::string()));
  EXPECT_FALSE(QRSDKUDID::stringFromMD5(std::nullopt));
  // The MAC address may be missing, in which case the hash covers the bundle identifier alone.
  EXPECT_EQ(QRSDKUDID::uniqueGlobalDeviceIdentifier(),
            QRSDKUDID::stringFromMD5(QRSDKUDID::macaddress().value_or("") +
                                     korva::Device::current().bundleIdentifier()));
  EXPECT_NE(QRSDKUDID::getSystemTimeStamp().find('.'), std::string::npos);
}

}  // namespace
