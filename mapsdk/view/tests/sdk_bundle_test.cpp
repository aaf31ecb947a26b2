// The resource bundle the build writes (datagen sdk-bundle), installed where
// the SDK looks for it and copied into the data folder as at first start:
// every shipped file loads through the engine's own readers, every image at
// every scale.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/base/CVCMMap.h"
#include "engine/config/CQVDCDirectory.h"
#include "engine/config/CQVDCHEMCfg.h"
#include "engine/config/CQVDCHotcity.h"
#include "engine/config/CQVDCIDRCfg.h"
#include "engine/config/CQVDCVersion.h"
#include "engine/render/CustomConfig.h"
#include "engine/render/ResPackFile.h"
#include "engine/render/Style.h"
#include "mapsdk/view/BundleUtil.h"
#include "mapsdk/view/CAppMan.h"
#include "mapsdk/view/QRSDKDeviceInfo.h"
#include "platform/base/paths.h"
#include "platform/ui/image.h"
#include "platform/ui/screen.h"
#include "tools/datagen/sdk_bundle.h"
#include "tools/datagen/style_files.h"

namespace {

namespace fs = std::filesystem;
namespace dg = korva::datagen;
using namespace _korva_vi;

// The length is passed explicitly, so the conversion takes the whole string and does not depend on
// a terminator.
CVString V(const std::string& s) {
  return CVCMMap::Utf8ToUnicode(s.data(), static_cast<unsigned>(s.size()));
}

// The suite set-up runs once, before the first test, so all the tests share one installed bundle
// and one data folder on disk. They only read those files; a test that changed them would affect
// the ones after it.
class SdkBundle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CVCMMap::GlobalInit();
    const fs::path installed = korva::paths::bundle(kQRVMapApiBundleName);
    // The old copy has to go first: fs::copy is given only the recursive option, so it reports an
    // error on a file that already exists. The parent folder must exist too, because the copy
    // creates just the last level.
    fs::remove_all(installed);
    fs::create_directories(installed.parent_path());
    fs::copy(KORVA_SDK_BUNDLE_DIR, installed, fs::copy_options::recursive);
    // Clearing the folder keeps files left by an earlier run from satisfying the tests when the
    // copying below fails to produce them.
    fs::remove_all(CAppMan::DataRoot() + "cfg");
    int version = 0;
    CAppMan::GetGlobalMan()->MoveAppResource(version);
    CAppMan::GetGlobalMan()->MoveCustomResource();
  }
  static std::string Root() { return CAppMan::DataRoot() + "cfg/"; }
};

TEST_F(SdkBundle, ShipsEveryFileTheStartUpCopies) {
  std::vector<std::string> written = dg::sdk_bundle_files();
  // This stops the test on a mismatch, because the loop uses one index for both lists. The
  // comparison inside is by position, so the order has to agree as well as the names.
  ASSERT_EQ(written.size(), std::size(kQRVShippedResourceFiles));
  for (std::size_t i = 0; i < written.size(); ++i) {
    EXPECT_EQ(written[i], kQRVShippedResourceFiles[i]);
    auto size = korva::paths::fileSize(CAppMan::DataRoot() + kQRVShippedResourceFiles[i]);
    ASSERT_TRUE(size) << written[i];
    EXPECT_GT(*size, 0u) << written[i] << " would count as missing";
  }
  EXPECT_TRUE(korva::paths::fileExists(CAppMan::DataRoot() + kQRVCustomIndexFile));
}

TEST_F(SdkBundle, StylesAndPacksLoadInTheStyleEngine) {
  CVStyle engine;
  engine.SetTheme(1);
  engine.InitResParam(V(Root() + "a/"), V(Root() + "idrres/"), 2, 0, 1.0f);
  ASSERT_EQ(1, engine.CheckStyleInit());
  using P = dg::MapStylePreset;
  // A missing style gives 0 instead of a null dereference, so it shows up as a colour mismatch.
  // The scene argument stays MAPSCENE_NONE; the scene under test is the one last set on the
  // engine.
  auto colour = [&](std::uint32_t id, EMAPSTYLE style = MAPSTYLE_NORMAL) {
    auto* line = static_cast<tagMapDisLineStyle*>(
        engine.GetResParam(id, 1, MAPDISSTYLE_LINE, style, MAPSCENE_NONE));
    return line == nullptr ? 0ul : line->lineColor;
  };
  EXPECT_EQ(colour(P::kLine), P::kLineColour);
  auto* icon = static_cast<tagMapDisIconStyle*>(
      engine.GetResParam(P::kPoint, 1, MAPDISSTYLE_POINT, MAPSTYLE_NORMAL, MAPSCENE_NONE));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(1, engine.LoadIconImage(icon, MAPSCENE_NONE)) << "from map.rs";

  // Each scene file answers its own line style (the reduced map under them).
  struct Scene {
    int mapScene;
    std::uint32_t key;
    unsigned long colour;
  } scenes[] = {{2, 320, 0xFF3050FF},
                {3, 310, 0xFF0060FF},
                {4, 330, 0xFF20A020},
                {5, 300, 0xFF00C000},
                {2, 340, 0xFFA0A0A0}};
  // Scene 2 comes first with key 320 and again last with key 340, so the loop also checks that the
  // engine can return to a scene after visiting 3, 4 and 5.
  for (const Scene& s : scenes) {
    engine.SetMapSence(static_cast<EMAPSCENE>(s.mapScene));
    EXPECT_EQ(colour(s.key), s.colour) << "scene " << s.mapScene << " key " << s.key;
  }
  // The loop leaves the engine in scene 2, so it is put back to 0 before the indoor lookup.
  engine.SetMapSence(static_cast<EMAPSCENE>(0));
  EXPECT_EQ(colour(800, MAPSTYLE_INDOOR), 0xFF808080ul) << "indoor base map";

  for (const char* pack : {"a/mode_1/map.rs", "a/mode_1/traffic.rs", "a/mode_1/reduct.rs",
                           "idrres/ResPackIndoorMap.rs"}) {
    CResPackFile file;
    // Success is 0 here, unlike the configuration readers' Init calls, which are expected to
    // return 1.
    EXPECT_EQ(0, file.LoadResPackFile(V(Root() + pack))) << pack;
  }
  CResPackFile traffic;
  ASSERT_EQ(0, traffic.LoadResPackFile(V(Root() + "a/mode_1/traffic.rs")));
  EXPECT_GT(traffic.GetFileLength(CVString("traffic_green.png")), 0);
}

TEST_F(SdkBundle, ConfigurationFilesLoadThroughTheirReaders) {
  CQVDCDirectory directory;
  EXPECT_EQ(1, directory.Init(V(Root() + "a/")));
  // This runs on the directory object that Init has just loaded, so the order of the two calls
  // matters.
  EXPECT_EQ(1, directory.InitS());
  CQVDCHotcity hot;
  EXPECT_EQ(1, hot.Init(V(Root() + "a/")));
  CQVDCVersion versions;
  EXPECT_EQ(1, versions.Init(V(Root() + "a/"), V(Root() + "a/")));
  CQVDCHEMCfg heat;
  EXPECT_EQ(1, heat.Init(V(Root() + "a/"), nullptr, 0));
  CQVDCIDRCfg indoor;
  EXPECT_EQ(1, indoor.Init(V(Root() + "idrres/")));
  CustomConfig custom;
  EXPECT_EQ(1, custom.Init(V(Root() + "a/"), V(Root() + "a/no-custom-style.json")));
}

TEST_F(SdkBundle, EveryImageAtEveryScale) {
  for (const dg::SdkBundleImage& image : dg::sdk_bundle_images()) {
    for (int scale : {1, 2, 3}) {
      // Scale 1 has no suffix; scale 2 gives "@2x" and scale 3 "@3x".
      const std::string suffix = scale == 1 ? "" : "@" + std::to_string(scale) + "x";
      const fs::path path = korva::paths::bundle(kQRVMapApiBundleName) / "images" /
                            (std::string(image.name) + suffix + ".png");
      auto loaded = korva::ui::Image::fromFile(path.string());
      ASSERT_TRUE(loaded) << path;
      // Pixel dimensions grow with the scale while size() stays at the base dimensions: a 20 by 10
      // image at scale 3 must hold 60 by 30 pixels and still report 20 by 10.
      EXPECT_EQ(loaded->pixelWidth(), static_cast<int>(image.width) * scale) << path;
      EXPECT_EQ(loaded->pixelHeight(), static_cast<int>(image.height) * scale) << path;
      EXPECT_EQ(loaded->size(), (korva::ui::Size{double(image.width), double(image.height)}));
    }
  }
  // The SDK finds them by name for the screen's scale.
  auto& screen = korva::ui::Screen::main();
  // The screen object is shared by the whole process, so its scale is saved here and put back
  // before any assertion can leave the test early.
  const double native = screen.nativeScale();
  screen.setNativeScale(3);
  // The device info caches the screen scale, so the cache is dropped after each change; otherwise
  // the lookup could still use the earlier value.
  QRSDKDeviceInfo::resetScreenScaleCacheForTesting();
  auto best = getMyBundlePathAllDpi(std::string("icon_compass"));
  screen.setNativeScale(native);
  QRSDKDeviceInfo::resetScreenScaleCacheForTesting();
  ASSERT_TRUE(best);
  EXPECT_NE(best->find("icon_compass@3x.png"), std::string::npos);
}

}  // namespace
