// The map-view manager: the resource check at set-up, the controls it hands
// to views (the first one and duplicates, with their start bundles), the
// render loop on the display link under the driver's virtual clock, the
// background, and the relay of engine messages to the SDK's centre. Views
// are test views that own a real GL surface and the real engine control the
// manager hands them.
#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/CVCMMap.h"
#include "engine/config/data_url_settings.h"
#include "engine/gfx/CVQGL.h"
#include "engine/system/http/CVHttpClient.h"
#include "engine/system/http/CVSocketMan.h"
#include "platform/ui/view_controller.h"
#include "engine/map/VMapControl.h"
#include "engine/system/CVMsg.h"
#include "engine/system/QRVNotificationCenter.h"
#include "mapsdk/view/BundleUtil.h"
#include "mapsdk/view/CAppMan.h"
#include "mapsdk/view/KorvaMapEAGLView.h"
#include "mapsdk/view/QRMapViewManager.h"
#include "mapsdk/view/QRSDKDeviceInfo.h"
#include "mapsdk/view/QRVMapManager.h"
#include "mapsdk/view/systemConfigModel.h"
#include "mapsdk/view/tests/served_map_support.h"
#include "platform/base/log.h"
#include "platform/base/paths.h"
#include "platform/ui/driver/driver.h"
#include "platform/ui/screen.h"

namespace {

namespace fs = std::filesystem;
using _korva_vi::CVBundle;
using _korva_vi::CVString;
using namespace std::chrono_literals;

// A key absent from a bundle gives a null pointer; the marker text makes such a failure readable
// and keeps it distinct from a present but empty value.
std::string narrow(const CVString* s) {
  if (s == nullptr) return "<missing>";
  char buffer[1024] = {};
  int n = _korva_vi::CVCMMap::UnicodeToUtf8(*s, buffer, sizeof buffer - 1);
  return std::string(buffer, n > 0 ? n : 0);
}

// A file that cannot be opened reads as empty text, so comparisons fail cleanly without an
// exception.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes missing parent folders first and replaces old content. The stream closes within the
// statement, so code called next sees the whole file.
void write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

using served_map::RelayRecorder;
using served_map::setScreen;

// The log lines written while it lives.
class LogCapture {
 public:
  // The sink holds a pointer to this object, so the object must stay in place while installed.
  // Lines go into the list and are not passed to the previous sink. The lock covers lines logged
  // from other threads.
  LogCapture() {
    previous_ = korva::log::setSink([this](korva::log::Level, const std::string& line) {
      std::lock_guard<std::mutex> hold(mutex_);
      lines_.push_back(line);
    });
  }
  // Puts back the sink that was active before, so nested captures have to end in reverse order, as
  // scoped objects do.
  ~LogCapture() { korva::log::setSink(previous_); }
  // Counts lines that contain the text, not occurrences: a line holding it twice counts once.
  int count(const std::string& text) const {
    std::lock_guard<std::mutex> hold(mutex_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos;
    }));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  korva::log::Sink previous_;
};

// A map view as the manager sees it: a GL surface, the engine control the
// manager handed out (released when the view goes) and a record of calls.
class TestMapView final : public QRManagedMapView {
 public:
  TestMapView(std::string name, std::vector<std::string>* calls)
      : name_(std::move(name)), calls_(calls) {}
  // The surface goes before the control it was showing. Stack-allocated test controls set
  // ownsControl to false, because this view must not release what it does not own.
  ~TestMapView() override {
    surface.reset();
    if (control != nullptr && ownsControl) control->Release();
  }

  // The call is recorded before the early return, so views without a surface still prove they were
  // ticked, while frames counts just the real drawing. The surface's context and framebuffer must
  // be bound before the engine draws, and the previous context comes back after presenting.
  void drawFrame() override {
    record("draw");
    if (!surface || control == nullptr) return;
    surface->setCurrentContext();
    surface->setFramebuffer();
    glBindFramebuffer(GL_FRAMEBUFFER, surface->defaultFramebuffer());
    ++frames;
    if (renderThread) {
      control->GetQGL()->RenderThread(control);
    } else {
      control->Draw();
    }
    surface->presentFramebuffer();
    surface->recoverCurrentContext();
  }
  // Recording works without a surface, which lets the order tests use bare views. The same holds
  // for stopRender.
  void startRender() override {
    record("start");
    if (surface) surface->startRender();
  }
  void stopRender() override {
    record("stop");
    if (surface) surface->stopRender();
  }
  IVMapbaseInterface* controllerMapControl() override { return control; }
  // The manager asks for this when told to stop: with several views listed, a nonzero flag from
  // one of them keeps the display link alive.
  int controllerDrawFlag() override { return drawFlag; }
  void controllerOnPause() override {
    record("pause");
    if (control != nullptr) control->OnPause();
  }
  void controllerOnResume() override {
    record("resume");
    if (control != nullptr) control->OnResume();
  }
  void controllerOnBackground() override { record("background"); }
  void controllerOnForeground() override { record("foreground"); }
  bool loadFlag() const override { return true; }
  korva::ui::Size viewSize() const override { return {100, 80}; }

  // A raw pointer that may be null. When ownsControl is true it stands for one reference, given
  // back in the destructor.
  IVMapbaseInterface* control = nullptr;
  bool ownsControl = true;
  int drawFlag = 0;
  // Frames start through the controller's GL (which then draws).
  bool renderThread = false;
  int frames = 0;
  std::shared_ptr<KorvaMapEAGLView> surface;

 private:
  void record(const std::string& what) {
    if (calls_ != nullptr) calls_->push_back(name_ + " " + what);
  }
  std::string name_;
  std::vector<std::string>* calls_;
};

// Every test starts from a started SDK, the real bundle installed and a
// manager with no views, no link and no first control.
class ViewManager : public ::testing::Test {
 protected:
  // Runs once for the suite, in a fixed order: screen size first, then the SDK start, then the
  // bundle on disk, and the manager last.
  static void SetUpTestSuite() {
    setScreen(375, 667, 2, 2);
    QRVMapManager::sharedInstance();
    served_map::installSdkBundle();
    QRMapViewManager::sharedInstance();
  }
  void SetUp() override { manager().resetForTesting(); }
  // The manager lets go of its views first, so clearing views_ drops the last references and
  // releases their controls. After that no context is left current that belonged to a destroyed
  // surface.
  void TearDown() override {
    manager().resetForTesting();
    views_.clear();
    korva::ui::GLESContext::setCurrentContext(nullptr);
  }
  static QRMapViewManager& manager() { return QRMapViewManager::sharedInstance(); }

  // A bare view that only records calls; it is neither listed with the manager nor given a
  // control. Keeping it in views_ makes it live until TearDown.
  std::shared_ptr<TestMapView> view(const std::string& name) {
    auto made = std::make_shared<TestMapView>(name, &calls_);
    views_.push_back(made);
    return made;
  }
  // A view with a surface over its own context and the control the manager
  // hands it.
  std::shared_ptr<TestMapView> mapView(const std::string& name) {
    // Asking the manager for a control also lists the view, so no separate addMapViewInManager is
    // needed. The control can be null, which callers check before using it.
    auto made = view(name);
    made->surface = std::make_shared<KorvaMapEAGLView>(korva::ui::Rect(0, 0, 100, 80));
    made->surface->setContext(korva::ui::GLESContext::create());
    made->control = manager().getCMapControlWithMapView(made);
    return made;
  }

  // Views keep a pointer to this list. It is declared before views_, so it is destroyed after
  // them.
  std::vector<std::string> calls_;
  std::vector<std::shared_ptr<TestMapView>> views_;
};

// ---- Class set-up -----------------------------------------------------------

TEST_F(ViewManager, ResourceCheckCopiesWhenMissingOldOrEmpty) {
  // DataRoot ends with a separator, since the relative paths are appended to it directly.
  const std::string root = CAppMan::DataRoot();
  const std::string mapSty = root + "cfg/a/mode_1/map.sty";
  const std::string customIndex = root + kQRVCustomIndexFile;
  auto config = systemConfigModel::getInstance();
  const std::optional<std::string> versionKey = std::string("respackversion");

  // A fresh home: everything copied, the version stored as text.
  fs::remove_all(root + "cfg");
  // Resets the stored version to zero, so the set-up sees both missing files and an outdated
  // version.
  config->setDefaultSettingConfig();
  {
    LogCapture log;
    QRMapViewManager::initialize();
    EXPECT_EQ(0, log.count("地图所需资源文件不完整"));
  }
  for (const char* file : kQRVShippedResourceFiles)
    EXPECT_FALSE(QRMapViewManager::checkFileIsEmpty(root + file)) << file;
  EXPECT_TRUE(QRMapViewManager::checkMapResouce());
  EXPECT_FLOAT_EQ(1.9f, config->getStringValuebyKey(versionKey));
  // The version is kept in the file as text with six decimals, and reads back as 1.9.
  EXPECT_NE(std::string::npos, read(config->path().string()).find("1.900000"));

  // A second launch copies only the custom-style index.
  write(mapSty, "kept");
  // The word "kept" in map.sty is a marker: a full copy would overwrite it. Only the index is
  // deleted, so its return together with the surviving marker shows that nothing else was copied.
  fs::remove(customIndex);
  QRMapViewManager::initialize();
  EXPECT_EQ("kept", read(mapSty));
  EXPECT_TRUE(fs::exists(customIndex));

  // One tested file empty, or starting with a zero byte: all copied again.
  for (const std::string& spoiled : {std::string(""), std::string("\0abc", 4)}) {
    write(mapSty, "kept");
    // The second spoiled value needs an explicit length, because a string built from the literal
    // alone would stop at its leading zero byte and repeat the empty case.
    write(root + "cfg/a/DVHotMap.cfg", spoiled);
    QRMapViewManager::initialize();
    EXPECT_NE("kept", read(mapSty));
    EXPECT_TRUE(QRMapViewManager::checkMapResouce());
  }

  // An older stored version copies everything too.
  write(mapSty, "kept");
  // 1.8 is below the current 1.9, so the copy runs although no file is missing, and the stored
  // version moves up afterwards.
  config->setStringValue(korva::Value(std::string("1.8")), versionKey);
  QRMapViewManager::initialize();
  EXPECT_NE("kept", read(mapSty));
  EXPECT_FLOAT_EQ(1.9f, config->getStringValuebyKey(versionKey));

  // A bundle that lacks a tested file leaves the resources incomplete.
  const std::string shipped = korva::paths::bundle(kQRVMapApiBundleName).string() + "/files/";
  // Saved so it can be put back, since the installed bundle is shared by the whole suite.
  const std::string saved = read(shipped + "cfg/a/DVStreet.cfg");
  fs::remove(shipped + "cfg/a/DVStreet.cfg");
  // The copy in the home folder has to go as well; with it still there the check would pass and
  // nothing would be logged.
  fs::remove(root + "cfg/a/DVStreet.cfg");
  {
    LogCapture log;
    QRMapViewManager::initialize();
    EXPECT_EQ(1, log.count("地图所需资源文件不完整，请根据开发指南正确添加mapapi.bundle文件"));
  }
  write(shipped + "cfg/a/DVStreet.cfg", saved);
  // With the shipped file restored, another run repairs the home folder, so an incomplete state is
  // not permanent.
  QRMapViewManager::initialize();
  EXPECT_TRUE(QRMapViewManager::checkMapResouce());
}

TEST_F(ViewManager, AFileIsEmptyWhenItsFirstByteIsZero) {
  const std::string dir = CAppMan::DataRoot() + "emptiness/";
  fs::create_directories(dir);
  write(dir + "zero", "");
  write(dir + "nul", std::string("\0xyz", 4));
  write(dir + "one", "a");
  struct Case {
    std::string path;
    bool empty;
  };
  // An empty path and a missing file count as empty too, so callers need no separate existence
  // check. Length does not matter beyond the first byte: four bytes starting with zero are empty,
  // a single "a" is not.
  for (const Case& c : std::vector<Case>{{"", true},
                                         {dir + "missing", true},
                                         {dir + "zero", true},
                                         {dir + "nul", true},
                                         {dir + "one", false}})
    EXPECT_EQ(c.empty, QRMapViewManager::checkFileIsEmpty(c.path)) << c.path;
  fs::remove_all(dir);
}

// ---- Start bundles ----------------------------------------------------------

TEST_F(ViewManager, StartBundlesNameTheHomeFoldersAndTheFirstControlAloneGetsTheIndoorRoot) {
  const std::string data = korva::paths::documents().string() + "/";
  const std::string cache = korva::paths::caches().string() + "/";
  // The flag says whether the bundle is for the first control. The two results are compared key by
  // key, and differ here in the indoor folder alone.
  CVBundle first = manager().initBundle(true);
  CVBundle duplicate = manager().initBundle(false);
  struct Key {
    const char* key;
    std::string value;
  };
  for (const Key& k : std::vector<Key>{{"cfgdataroot", data + "cfg/a/"},
                                       {"stylerespath", data + "cfg/a/"},
                                       {"vmpdataroot", data + "vmp/h/"},
                                       {"tmpdataroot", cache + "OnlineMapCache/"},
                                       // Where copied packages are extracted.
                                       {"tmpdatapast", data + "vmp/h/"},
                                       {"importroot", data + "KorvaMap/vmp/h/"}}) {
    EXPECT_EQ(k.value, narrow(first.GetString(CVString(k.key)))) << k.key;
    EXPECT_EQ(k.value, narrow(duplicate.GetString(CVString(k.key)))) << k.key;
  }
  EXPECT_EQ(data + "cfg/idrres/", narrow(first.GetString(CVString("idrdataroot"))));
  // Tested by key and not by value, because the entry must be left out of a duplicate's bundle
  // altogether.
  EXPECT_FALSE(duplicate.ContainsKey(CVString("idrdataroot")));
  EXPECT_FALSE(first.ContainsKey(CVString("customconfigfilepath")));
  // The cache limits are in bytes: 20, 50, 5 and 50 times 1024 x 1024.
  EXPECT_EQ(20971520, first.GetInt(CVString("maptmpmax")));
  EXPECT_EQ(52428800, first.GetInt(CVString("domtmpmax")));
  EXPECT_EQ(5242880, first.GetInt(CVString("itstmpmax")));
  EXPECT_EQ(52428800, first.GetInt(CVString("ssgtmpmax")));

  // A custom style file is passed on when it exists, logged when it does not.
  const std::string style = data + "custom_style.json";
  write(style, "{}");
  manager().setCustomMapStyleJsonFilePath(style);
  EXPECT_EQ(style, narrow(manager().initBundle(true).GetString(CVString("customconfigfilepath"))));
  // The path stays set in the manager while the file disappears. The next bundle leaves the key
  // out, so existence is checked each time a bundle is built and not when the path is set.
  fs::remove(style);
  LogCapture log;
  EXPECT_FALSE(manager().initBundle(true).ContainsKey(CVString("customconfigfilepath")));
  EXPECT_EQ(1, log.count("文件不存在：" + style));
}

TEST_F(ViewManager, SizeAndDensityFollowTheScreenScale) {
  // Worked for a native scale of 2: the factor is 2.5, so 375 gives 937.5, 667 - 20 = 647 gives
  // 1617.5, and the base density 163 gives 407.5. All three are cut to whole numbers: 937, 1617
  // and 407. The float density moves in steps instead: 320 for factors 1.5 and 2.5, 401 for 3.108
  // and 3.5.
  struct Case {
    double native;
    QRMapViewDensity expected;
  };
  // 375 x 667 points; the SDK's scale is the native one plus 0.5, and the
  // height loses the 20-point status bar.
  for (const Case& c : std::vector<Case>{{1, {562, 970, 244, 320.0f}},
                                         {2, {937, 1617, 407, 320.0f}},
                                         {2.608, {1165, 2010, 506, 401.0f}},
                                         {3, {1312, 2264, 570, 401.0f}}}) {
    SCOPED_TRACE(c.native);
    setScreen(375, 667, 2, c.native);
    CVBundle bundle = manager().initBundle(false);
    const CVBundle* size = bundle.GetBundle(CVString("viewsize"));
    // A fatal check, because the pointer is used on the next lines.
    ASSERT_NE(nullptr, size);
    EXPECT_EQ(c.expected.cx, size->GetInt(CVString("cx")));
    EXPECT_EQ(c.expected.cy, size->GetInt(CVString("cy")));
    EXPECT_EQ(c.expected.ndpi, bundle.GetInt(CVString("ndpi")));
    EXPECT_FLOAT_EQ(c.expected.fdpi, bundle.GetFloat(CVString("fdpi")));
  }
  // SetUp does not set the screen, so the suite's own size and scale have to be put back here for
  // the tests that follow.
  setScreen(375, 667, 2, 2);
  // A scale of 1 or less keeps points and the base density.
  EXPECT_EQ((QRMapViewDensity{320, 460, 163, 160.0f}), QRMapViewManager::densityFor({320, 480}, 1));
}

// An interval of 2 draws on every second refresh. Names are matched individually and not by
// family: iPhone1,2 gets 2 but iPhone1,3 gets 1, and an unknown or empty name also gets 1.
TEST_F(ViewManager, FrameIntervalByHardware) {
  struct Case {
    const char* platform;
    int interval;
  };
  for (const Case& c : std::vector<Case>{{"iPhone1,1", 2},
                                         {"iPhone1,2", 2},
                                         {"iPhone1,3", 1},
                                         {"iPhone2,1", 2},
                                         {"iPhone3,3", 2},
                                         {"iPhone4,1", 1},
                                         {"iPod1,1", 2},
                                         {"iPod4,1", 2},
                                         {"iPod5,1", 1},
                                         {"x86_64", 1},
                                         {"", 1}})
    EXPECT_EQ(c.interval, QRMapViewManager::frameIntervalForPlatform(c.platform)) << c.platform;
  // The machine running the tests is not among the slow ones, and the frame counts in the render
  // loop tests depend on that.
  EXPECT_EQ(1, QRMapViewManager::frameIntervalForPlatform(QRSDKDeviceInfo::platform()));
}

// ---- Views and controls -----------------------------------------------------

TEST_F(ViewManager, TheFirstViewGetsTheFirstControlAndLaterOnesDuplicates) {
  auto first = mapView("A");
  ASSERT_NE(nullptr, first->control);
  EXPECT_EQ(first->control, manager().getFirstCMapControl());
  EXPECT_TRUE(manager().hadCreatedFirstCMapControl());
  EXPECT_NE(nullptr, manager().mapMsgObserver());
  EXPECT_EQ(1, manager().animationFrameInterval());
  EXPECT_EQ(1, static_cast<_korva_framework::CVMapControl*>(first->control)->IsInitialised());
  // Asking again for a view already listed returns the control it has. Nothing is duplicated and
  // the list does not grow.
  EXPECT_EQ(first->control, manager().getCMapControlWithMapView(first));
  ASSERT_EQ(1u, manager().getmapViewList().size());

  auto second = mapView("B");
  ASSERT_NE(nullptr, second->control);
  EXPECT_NE(first->control, second->control);
  // A duplicate has to be initialised on its own, with its own start bundle, before it is handed
  // out.
  EXPECT_EQ(1, static_cast<_korva_framework::CVMapControl*>(second->control)->IsInitialised());
  EXPECT_EQ(first->control, manager().getFirstCMapControl());

  // Forgotten first control: the next view duplicates the first listed one.
  manager().setHadCreatedFirstCMapControl(false);
  // Clearing the flag also forgets the pointer. The control itself stays alive, since view A still
  // holds it.
  EXPECT_EQ(nullptr, manager().getFirstCMapControl());
  auto third = mapView("C");
  ASSERT_NE(nullptr, third->control);
  EXPECT_NE(first->control, third->control);
  // The duplicate given to C is not promoted to first control, so later views go on copying from
  // the front of the list.
  EXPECT_EQ(nullptr, manager().getFirstCMapControl());
  EXPECT_EQ(3u, manager().getmapViewList().size());

  // Listing the same view twice is refused, and so is removing one that is not there. Removal
  // keeps the order of the rest, so A is still at the front.
  EXPECT_FALSE(manager().addMapViewInManager(first));
  EXPECT_EQ(3u, manager().getmapViewList().size());
  EXPECT_TRUE(manager().removeMapViewInManager(second));
  EXPECT_FALSE(manager().removeMapViewInManager(second));
  EXPECT_EQ(first, manager().getmapViewList().front());
}

// A control whose duplicate refuses its start bundle.
class RefusingControl final : public IVMapbaseInterface {
 public:
  _korva_framework::VHRESULT QueryInterface(const CVString&, void**) override {
    return _korva_framework::V_E_NOINTERFACE;
  }
  // Counting is switched off because these objects live on the test's stack; a real count could
  // lead to deleting them.
  int AddRef() override { return 1; }
  int Release() override { return 0; }
  // Returns 0, which the manager takes as a failed start. It also notes whether the bundle carried
  // the indoor folder, which a duplicate's bundle must not.
  int Init(CVBundle* bundle) override {
    sawIndoorRoot = bundle != nullptr && bundle->ContainsKey(CVString("idrdataroot"));
    ++inits;
    return 0;
  }
  IVMapbaseInterface* CreateDuplicate() override { return duplicate; }
  unsigned int Update(unsigned int, unsigned int, int) override { return 0; }
  IVMapbaseInterface* duplicate = nullptr;
  int inits = 0;
  // Starts as true so that finding it false later proves Init ran with a bundle lacking the key,
  // and is not just the initial value.
  bool sawIndoorRoot = true;
};

TEST_F(ViewManager, ARefusedDuplicateIsLoggedAndStillHandedOut) {
  RefusingControl base;
  RefusingControl duplicate;
  base.duplicate = &duplicate;
  auto listed = view("A");
  listed->control = &base;
  listed->ownsControl = false;
  // After the reset there is no first control, so a listed view with a control is what makes the
  // manager duplicate for B instead of creating a new one.
  ASSERT_TRUE(manager().addMapViewInManager(listed));

  LogCapture log;
  auto next = view("B");
  // The failed start is logged, but the caller still receives the control, so a non-null result
  // does not mean the engine started.
  EXPECT_EQ(&duplicate, manager().getCMapControlWithMapView(next));
  EXPECT_EQ(1, duplicate.inits);
  EXPECT_FALSE(duplicate.sawIndoorRoot);
  EXPECT_EQ(1, log.count("引擎初始化失败"));
  EXPECT_EQ(2u, manager().getmapViewList().size());

  // No duplicate to be had: null, and the view is listed all the same.
  base.duplicate = nullptr;
  auto last = view("C");
  // Listing does not depend on getting a control: C joins the list with a null one, so code that
  // walks the list must allow for that.
  EXPECT_EQ(nullptr, manager().getCMapControlWithMapView(last));
  EXPECT_EQ(3u, manager().getmapViewList().size());
  // A listed view without a controller's control yields null.
  listed->control = nullptr;
  EXPECT_EQ(nullptr, manager().getCMapControlWithMapView(listed));
}

// ---- Render loop ------------------------------------------------------------

TEST_F(ViewManager, TheDisplayLinkDrawsEveryListedViewInOrderEachFrame) {
  korva::ui::driver::Driver driver;
  auto a = view("A");
  auto b = view("B");
  manager().addMapViewInManager(a);
  manager().addMapViewInManager(b);
  manager().drawStart();
  const auto link = manager().displayLink();
  ASSERT_NE(nullptr, link);
  // Starting twice keeps the same link. A second link would tick each view twice per frame.
  manager().drawStart();
  EXPECT_EQ(link, manager().displayLink());
  EXPECT_EQ(1, link->frameInterval());

  // The virtual clock runs one second at 60 ticks, and two views per tick make exactly 120 calls.
  // Even entries are A and odd ones B, which is the order they were listed in.
  driver.advance(1s);
  ASSERT_EQ(120u, calls_.size());
  for (std::size_t i = 0; i < calls_.size(); ++i)
    EXPECT_EQ(i % 2 == 0 ? "A draw" : "B draw", calls_[i]) << i;

  // Two views: the link runs on while either still wants frames.
  a->drawFlag = 1;
  // A still wants frames, so the shared link has to survive a stop. Once neither view asks for
  // any, the same call invalidates it.
  manager().drawStop();
  EXPECT_EQ(link, manager().displayLink());
  a->drawFlag = 0;
  manager().drawStop();
  EXPECT_EQ(nullptr, manager().displayLink());
  EXPECT_FALSE(link->isValid());
  calls_.clear();
  driver.advance(1s);
  EXPECT_TRUE(calls_.empty());

  // One view: stopped even though it still wants frames.
  manager().removeMapViewInManager(b);
  // With a single view left the flag is not consulted: the stop takes effect at once.
  a->drawFlag = 1;
  manager().drawStart();
  manager().drawStop();
  EXPECT_EQ(nullptr, manager().displayLink());
  manager().drawStop();  // no link: nothing
}

TEST_F(ViewManager, TheBackgroundBlocksStartingAndSilencesTicks) {
  korva::ui::driver::Driver driver;
  auto a = view("A");
  auto b = view("B");
  manager().addMapViewInManager(a);
  manager().addMapViewInManager(b);
  manager().drawStart();
  // Each view is paused and then stopped before the next one is touched, and coming back runs
  // resume before start in the same way.
  manager().setIsBackGround(true);
  EXPECT_EQ((std::vector<std::string>{"A pause", "A stop", "B pause", "B stop"}), calls_);
  ASSERT_NE(nullptr, manager().displayLink());  // not stopped by the flag itself
  calls_.clear();
  // The link still exists, but its ticks draw nothing while the flag is set, so no view touches GL
  // in the background.
  driver.advance(500ms);
  EXPECT_TRUE(calls_.empty());

  // In the background even two views wanting frames stop the link.
  a->drawFlag = 1;
  // In the foreground this flag would keep the link running with two views listed, as the previous
  // test shows.
  manager().drawStop();
  EXPECT_EQ(nullptr, manager().displayLink());
  // A start asked for in the background is ignored and not remembered as a link, so the test calls
  // it again after returning to the foreground.
  manager().drawStart();
  EXPECT_EQ(nullptr, manager().displayLink());

  manager().setIsBackGround(false);
  EXPECT_EQ((std::vector<std::string>{"A resume", "A start", "B resume", "B start"}), calls_);
  manager().drawStart();
  EXPECT_NE(nullptr, manager().displayLink());

  calls_.clear();
  // These two only pass the event on to each view in list order; they cause no pause, stop, resume
  // or start calls.
  manager().OnBackground();
  manager().OnForeground();
  EXPECT_EQ(
      (std::vector<std::string>{"A background", "B background", "A foreground", "B foreground"}),
      calls_);
}

// ---- Relay ------------------------------------------------------------------

// A bus observer attached after the relay.
class LaterObserver final : public _korva_vi::vi_map::CVMsgObserver {
 public:
  // The bus gets a pointer to this object, so the destructor has to detach it under the same id
  // before the memory goes.
  explicit LaterObserver(unsigned int id) : id_(id) {
    _korva_vi::vi_map::CVMsg::AttachMsgObserver(id_, this);
  }
  ~LaterObserver() override { _korva_vi::vi_map::CVMsg::DetachMsgObserver(id_, this); }
  int Update(void*, unsigned int, unsigned int, int) override {
    ++seen;
    return 0;
  }
  int seen = 0;

 private:
  unsigned int id_;
};

TEST_F(ViewManager, RelaysTheViewsEngineMessagesAsOneNotificationEach) {
  // Exactly one relay on the bus: the manager's once it exists.
  std::unique_ptr<QRMapMsgObserver> own;
  // Depending on which tests ran before, the manager may or may not have its relay already. A
  // second one would double the records and break the count of one below.
  if (manager().mapMsgObserver() == nullptr) own = std::make_unique<QRMapMsgObserver>();
  int marker = 0;
  for (unsigned int id : {39u, 41u, 50u, 999u, 65289u, 65299u}) {
    SCOPED_TRACE(id);
    // Recorder and observer are made anew for each id, so the counts start from zero every time.
    RelayRecorder recorder;
    LaterObserver later(id);
    _korva_vi::vi_map::CVMsg::SendMessage(id, 7, -3, &marker);
    // One record exactly: zero means the id is not relayed, two means more than one relay is
    // attached.
    ASSERT_EQ(1u, recorder.records.size());
    const _MsgParam_t& r = recorder.records[0];
    EXPECT_EQ(&marker, r.data);
    EXPECT_EQ(id, r.message);
    EXPECT_EQ(7u, r.wParam);
    EXPECT_EQ(-3, r.lParam);
    // The relay's return value decides whether a message travels on. It returns 1 for most relayed
    // ids, so an observer attached later sees nothing; for 65289 it returns 0 and the later
    // observer gets the message as well.
    EXPECT_EQ(id == 65289u ? 1 : 0, later.seen);
  }
  RelayRecorder recorder;
  QRMapMsgObserver direct;
  // Ids outside the relayed set return 0 and post nothing. Calling Update directly shows the
  // return values, which SendMessage does not reveal here.
  EXPECT_EQ(0, direct.Update(&marker, 42, 1, 1));
  EXPECT_EQ(0, direct.Update(&marker, 4000, 1, 1));
  EXPECT_TRUE(recorder.records.empty());
  EXPECT_EQ(1, direct.Update(&marker, 41, 1, 1));
  EXPECT_EQ(0, direct.Update(&marker, 65289, 1, 1));
  EXPECT_EQ(2u, recorder.records.size());
}

TEST_F(ViewManager, PausingAndResumingAskTheControlsForFramesOnTheBus) {
  korva::ui::driver::Driver driver;
  auto a = mapView("A");
  ASSERT_NE(nullptr, a->control);
  RelayRecorder recorder;
  // Collects the codes of message 39 that came from this view's control, then empties the
  // recorder, so each call reports only what happened since the last one.
  const auto renderRequests = [&] {
    std::vector<unsigned int> codes;
    for (const _MsgParam_t& r : recorder.records)
      if (r.message == 39 && r.data == a->control) codes.push_back(r.wParam);
    recorder.records.clear();
    return codes;
  };
  // A new control starts paused; running first makes the pause show.
  manager().OnResume();
  // Letting the driver go idle delivers what is pending, and the call after it throws those
  // start-up requests away so they do not mix with the pause.
  driver.runUntilIdle();
  renderRequests();
  manager().setIsBackGround(true);
  driver.runUntilIdle();
  // Pausing sends a single request with code 0, and the view's surface gives up its framebuffer.
  // Resuming leads with code 1 and brings the surface back.
  EXPECT_EQ((std::vector<unsigned int>{0}), renderRequests());
  EXPECT_FALSE(a->surface->isCreated());
  manager().setIsBackGround(false);
  driver.runUntilIdle();
  const auto resumed = renderRequests();
  ASSERT_FALSE(resumed.empty());
  EXPECT_EQ(1u, resumed.front());
  EXPECT_TRUE(a->surface->isCreated());
}

TEST_F(ViewManager, CustomStyleNeedsAnExistingFile) {
  // Records the two calls of interest in order. The reference counting is dummy because the object
  // sits on the stack.
  struct StyleControl final : IVMapbaseInterface {
    _korva_framework::VHRESULT QueryInterface(const CVString&, void**) override {
      return _korva_framework::V_E_NOINTERFACE;
    }
    int AddRef() override { return 1; }
    int Release() override { return 0; }
    unsigned int Update(unsigned int, unsigned int, int) override { return 0; }
    void ResetMapStyle(int enable) override { calls.push_back("reset " + std::to_string(enable)); }
    void ClearLayer(_korva_framework::LayerHandle layer) override {
      calls.push_back(layer == _korva_framework::kAllLayers ? "clear all" : "clear one");
    }
    std::vector<std::string> calls;
  } control;
  auto a = view("A");
  a->control = &control;
  a->ownsControl = false;
  manager().addMapViewInManager(a);
  // Enabling has no effect without a path, nor with a path whose file is missing, so the control
  // must not have been touched by either attempt.
  manager().setCustomMapEnable(1);  // no path
  const std::string style = korva::paths::documents().string() + "/style.json";
  fs::remove(style);
  manager().setCustomMapStyleJsonFilePath(style);
  manager().setCustomMapEnable(1);  // missing file
  EXPECT_TRUE(control.calls.empty());
  write(style, "{}");
  manager().setCustomMapEnable(1);
  // The style is switched first and all layers are cleared after it, so what they held under the
  // old style is dropped.
  EXPECT_EQ((std::vector<std::string>{"reset 1", "clear all"}), control.calls);
  fs::remove(style);
}

}  // namespace

// ---- A real frame -----------------------------------------------------------

namespace frame {

namespace bw = korva::datagen::block_world;
using Preset = korva::datagen::MapStylePreset;
using served_map::pixel;

}  // namespace frame

// Joins the manager, the display link, a real control and a local map server, and judges the
// result by pixels in a screenshot. The loop starts and stops only through the control's own
// render requests, so a break anywhere along that path shows up as a missing area colour.
TEST_F(ViewManager, TheRenderLoopDrawsTheServedMapIntoTheWindow) {
  using namespace frame;
  constexpr int kSide = 256;  // points, at screen scale 1
  korva::ui::driver::DriverOptions options;
  options.screen = {kSide, kSide};
  options.scale = 1;
  options.nativeScale = 1;
  // Held in an optional so the driver can be ended before the test body finishes, which the
  // shutdown at the bottom needs.
  std::optional<korva::ui::driver::Driver> drive(options);
  auto& driver = *drive;

  // The block world on loopback, its style where the start bundle points.
  auto served = served_map::ServedBlockWorld::start("frame_world", nullptr, false);
  // Stops here if the server could not start; without it the wait below would just run out.
  ASSERT_TRUE(served);

  // The view in a window, its control from the manager, the base map added.
  auto root = std::make_shared<korva::ui::ViewController>();
  ASSERT_TRUE(driver.showRoot(root));
  auto a = mapView("A");
  ASSERT_NE(nullptr, a->control);
  root->view()->addSubview(a->surface);
  // mapView made the surface 100 by 80, so it is enlarged to fill the window before the GL set-up
  // takes its size.
  a->surface->setFrame(korva::ui::Rect(0, 0, kSide, kSide));
  auto* control = static_cast<_korva_framework::CVMapControl*>(a->control);
  // GL set-up acts on the current context, so the surface's own must be current before the calls
  // that follow.
  a->surface->setCurrentContext();
  _korva_vi::vi_map::CVQGL* gl = control->GetQGL();
  gl->VQGLInit(nullptr);
  gl->VQGLResize(kSide, kSide);
  gl->VQGLSetRender(
      [](void* c) { return static_cast<_korva_framework::CVMapControl*>(c)->Draw(); });
  // From here a frame goes through the engine's GL object, which calls back into Draw through the
  // function registered just above.
  a->renderThread = true;
  ASSERT_NE(0u, control->AddLayer(nullptr,
                                  static_cast<_korva_framework::EEXTENSIONUPDATATYPE>(
                                      _korva_framework::UPDATA_TYPE_STATUS_CHANGE |
                                      _korva_framework::UPDATA_TYPE_STATUS_SETTLE),
                                  500, CVString("map")));

  // Render requests start and stop the loop, as the map view does.
  RelayRecorder requests;
  // Handles the requests gathered since the last call. Messages from other controls are skipped.
  // The draw flag is updated before drawStart or drawStop, because a stop may consult it. Code 1
  // starts the loop, 0 and 2 stop it.
  const auto followRequests = [&] {
    for (const _MsgParam_t& r : requests.records) {
      if (r.message != 39 || r.data != control) continue;
      a->drawFlag = r.wParam == 1 ? 1 : 0;
      if (r.wParam == 1) manager().drawStart();
      if (r.wParam == 0 || r.wParam == 2) manager().drawStop();
    }
    requests.records.clear();
  };

  // Tile (0, 0) of the block in the middle at level 16: a quarter pixel
  // per map unit, so the tile's unit (u, v) lies at pixel
  // (128 + (u - 512) / 4, 128 - (v - 512) / 4) of the screenshot.
  const auto corner = bw::TileCorner(0, 0);
  _korva_framework::CMapStatus status;
  status.level = 16;
  // Half a block side is added to the tile's corner, which puts the tile's centre in the middle of
  // the 256-pixel window.
  status.centerX = corner.x + bw::kSide / 2;
  status.centerY = corner.y + bw::kSide / 2;
  status.window = _korva_vi::CVRect{0, 0, kSide, kSide};
  ASSERT_EQ(1, control->SetMapStatus(status, 0, 0, 0));
  // A newly made control starts paused, so without this it would ask for no frames and the wait
  // would time out.
  manager().OnResume();
  // The vertical sign is flipped because map units grow upwards and pixels downwards. The clear
  // point (50, 50) lands at 128 - 115.5 = 12.5 and 128 + 115.5 = 243.5, cut to pixel (12, 243).
  const auto at = [](double u, double v) {
    return std::pair<int, int>{static_cast<int>(128 + (u - 512) / 4),
                               static_cast<int>(128 - (v - 512) / 4)};
  };
  const std::pair<int, int> area =
      at((bw::kArea.left + bw::kArea.right) / 2.0, (bw::kArea.bottom + bw::kArea.top) / 2.0);
  const auto [clearX, clearY] = at(50, 50);
  std::optional<korva::RgbaImage> shot;
  const bool drawn = driver.waitUntil(
      [&] {
        // Requests must be followed inside the wait: they arrive while the driver runs, and the
        // loop would not start if they were left in the recorder.
        followRequests();
        shot = driver.screenshot();
        // The picture is checked for presence and width before a pixel is read. Early frames lack
        // the map data, so the area colour is polled for and not expected at once.
        return shot && shot->width == kSide &&
               pixel(*shot, area.first, area.second) == Preset::kAreaFill;
      },
      30s);
  const fs::path png = korva::paths::documents() / "served_frame.png";
  // Saved before the fatal check, so that a failed run leaves a picture to look at.
  EXPECT_TRUE(driver.saveScreenshot(png.string()));
  ASSERT_TRUE(drawn) << "the area never showed; see " << png;
  // A spot outside the area must show the background; otherwise a window filled with the area
  // colour would pass.
  EXPECT_EQ(Preset::kBackground, pixel(*shot, clearX, clearY));
  EXPECT_GT(a->frames, 0);

  // The manager goes first so no further tick can draw. The context is then made current again,
  // because the GL clean-up below works on whichever one is current.
  manager().resetForTesting();
  a->surface->setCurrentContext();
  gl->VGQLUnInit();
  driver.runUntilIdle();
  // The data thread sleeps on the clock in force: back to the real one
  // before the last control goes and joins it.
  drive.reset();
  views_.clear();
  served.reset();
}
