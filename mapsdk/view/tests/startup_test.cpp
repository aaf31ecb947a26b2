// The SDK's start-up: one manager and one engine start-up per process, the
// common request parameters, starting and stopping the HTTP layer, the
// network parameter, a failed start-up and the resource copy.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "engine/base/CVCMMap.h"
#include "engine/base/tick_source.h"
#include "engine/system/CVComServer.h"
#include "engine/system/CVLog.h"
#include "engine/system/CVVos.h"
#include "engine/system/http/CVHttpClient.h"
#include "engine/system/platform_tick_source.h"
#include "mapsdk/view/CAppMan.h"
#include "mapsdk/view/QRSDKDeviceInfo.h"
#include "mapsdk/view/QRSDKUDID.h"
#include "mapsdk/view/QRVCoordinateType.h"
#include "mapsdk/view/QRVMapManager.h"
#include "platform/base/paths.h"
#include "platform/base/run_loop.h"
#include "platform/device/device.h"
#include "platform/ui/screen.h"
#include "tools/http-peer/http_peer.h"

namespace {

namespace fs = std::filesystem;
using _korva_framework::CVComServer;
using _korva_framework::V_S_OK;
using _korva_vi::CVString;

// A count of zero or below from the conversion gives an empty string. The capacity passed is one
// less than the zero-filled buffer, so the last byte stays zero.
std::string narrow(const CVString& s) {
  char buffer[512] = {};
  int n = _korva_vi::CVCMMap::UnicodeToUtf8(s, buffer, sizeof buffer - 1);
  return std::string(buffer, n > 0 ? n : 0);
}

CVString wide(const std::string& s) {
  return _korva_vi::CVCMMap::Utf8ToUnicode(s.data(), static_cast<unsigned>(s.size()));
}

// Without a cache this returns the text "<no cache>", so a comparison fails with a readable value.
// GetKey's own result is not looked at.
std::string param(const char* key) {
  CVString value;
  auto* cache = CAppMan::GetGlobalMan()->commonMemCache();
  if (cache == nullptr) return "<no cache>";
  cache->GetKey(CVString(key), value);
  return narrow(value);
}

// The value starts at -1, so a key that GetKey does not fill reads as -1, which none of the
// expected sizes or dpi values equals. Unlike param(), it needs the cache to exist.
int intParam(const char* key) {
  int value = -1;
  CAppMan::GetGlobalMan()->commonMemCache()->GetKey(CVString(key), value);
  return value;
}

// The cached scale is dropped last, once the new values are in place, so the next read cannot
// bring back the previous screen's scale.
void setScreen(double width, double height, double scale, double native) {
  auto& screen = korva::ui::Screen::main();
  screen.setBounds({width, height});
  screen.setScale(scale);
  screen.setNativeScale(native);
  QRSDKDeviceInfo::resetScreenScaleCacheForTesting();
}

// Every test here works on the one started SDK of the process.
class StartUp : public ::testing::Test {
 protected:
  // The screen, system version and channel file must be in place before sharedInstance(), because
  // the first checks of CommonParametersByScreen read what the start-up stored, with no refill in
  // between.
  static void SetUpTestSuite() {
    setScreen(375, 667, 2, 2);
    korva::Device::current().setSystemVersion("10.3");
    fs::create_directories(korva::paths::bundle());
    // The file ends in a newline while the "channel" parameter is expected without one, so the
    // trimming is covered too.
    std::ofstream(korva::paths::bundle() / "channel") << "test-channel\n";
    QRVMapManager::sharedInstance();
  }
};

TEST_F(StartUp, OneInstanceAndOneEngineStartUp) {
  QRVMapManager& first = QRVMapManager::sharedInstance();
  // The count is taken after the first sharedInstance() call, so only the second call could move
  // it.
  unsigned refs = _korva_vi::CVVos::RefCount();
  EXPECT_EQ(&QRVMapManager::sharedInstance(), &first);
  EXPECT_EQ(_korva_vi::CVVos::RefCount(), refs) << "start-up ran again";
  CAppMan* man = CAppMan::GetGlobalMan();
  EXPECT_EQ(man->mapManager(), &first);
  EXPECT_NE(man->commonMemCache(), nullptr);
  EXPECT_NE(man->failover(), nullptr);
  // The four components are registered (a second registration is refused).
  auto none = [](const CVString&, void**) -> _korva_framework::VHRESULT { return 1; };
  for (const char* name : {"korva_base_datastorage_sqlite_0", "korva_base_httpclientpool_0",
                           "korva_base_commonmemcache_0", "korva_base_serverforwardfailover"}) {
    // If a name were still free, this call would succeed and fail the check, and it would leave
    // `none` behind as that component's factory.
    EXPECT_NE(CVComServer::ComRegist(CVString(name), none), V_S_OK) << name;
  }
  // Engine ticks follow the platform clock.
  _korva_vi::VTickSource* source = _korva_vi::VSetTickSource(nullptr);
  // VSetTickSource hands back the source it replaces, so the current one is read by installing
  // null and putting the old one back at once. The engine has no tick source between the two
  // calls.
  _korva_vi::VSetTickSource(source);
  EXPECT_EQ(source, &_korva_vi::PlatformTickSource::Instance());
}

TEST_F(StartUp, CommonParametersByScreen) {
  EXPECT_EQ(param("sv"), "3.3.1");
  EXPECT_EQ(param("cpu"), "ARMv7");
  EXPECT_EQ(param("glr"), "Adreno");
  EXPECT_EQ(param("glv"), "OpenGLES");
  EXPECT_EQ(param("resid"), "02");
  EXPECT_EQ(param("channel"), "test-channel");
  EXPECT_EQ(param("mb"), korva::Device::current().machineName());
  EXPECT_EQ(param("os"), "iphone10.3");
  EXPECT_EQ(param("pcn"), korva::Device::current().bundleIdentifier());
  EXPECT_EQ(param("cuid"), QRSDKUDID::udid());
  // With 375 x 667 points at scale 2 the pixels are 750 x 1334, and the dpi is (2 + 0.5) * 163 =
  // 407.5, cut to 407.
  EXPECT_EQ(intParam("screen_x"), 750);
  EXPECT_EQ(intParam("screen_y"), 1334);
  EXPECT_EQ(intParam("dpi_x"), 407);
  EXPECT_EQ(intParam("dpi_y"), 407);

  // Points doubled above scale 1 (3x screens too); dpi from the native scale
  // plus a half, times 163, truncated.
  struct Case {
    // In the third case the width is 414 * 2 = 828 although the scale is 3, and the dpi is (2.608
    // + 0.5) * 163 = 506.6, cut to 506. Scale 1 leaves the points undoubled and gives 1.5 * 163 =
    // 244.5, cut to 244.
    double width, height, scale, native;
    int x, y, dpi;
  } cases[] = {{320, 480, 1, 1, 320, 480, 244},
               {375, 667, 2, 2, 750, 1334, 407},
               {414, 736, 3, 2.608, 828, 1472, 506},
               {414, 896, 3, 3, 828, 1792, 570}};
  for (const Case& c : cases) {
    setScreen(c.width, c.height, c.scale, c.native);
    // Screen values reach the parameters when the cache is filled, so each new screen needs
    // another fill before it can be read back.
    ASSERT_EQ(CAppMan::GetGlobalMan()->InitCommonMemCache(CVString("0")), 1);
    EXPECT_EQ(intParam("screen_x"), c.x) << c.native;
    EXPECT_EQ(intParam("screen_y"), c.y) << c.native;
    EXPECT_EQ(intParam("dpi_x"), c.dpi) << c.native;
    EXPECT_EQ(intParam("dpi_y"), c.dpi) << c.native;
  }
  // The suite's own screen goes back and the cache is filled again, so later tests do not inherit
  // the last case's 828 x 1792.
  setScreen(375, 667, 2, 2);
  CAppMan::GetGlobalMan()->InitCommonMemCache(CVString("0"));
}

TEST_F(StartUp, StartNeedsAKeyAndMayBeRepeatedAfterStop) {
  QRVMapManager& manager = QRVMapManager::sharedInstance();
  auto delegate = std::make_shared<QRVGeneralDelegate>();
  // The manager is the process's: an earlier test may have started it with a
  // key, which a stop keeps. A refused start changes nothing.
  const std::optional<std::string> before = manager.key();
  EXPECT_FALSE(manager.start(std::nullopt, delegate));
  EXPECT_FALSE(manager.start(std::string(), delegate));
  EXPECT_EQ(manager.key(), before);
  // The delegate was made in this test, so finding it in the manager here could only mean that a
  // refused start had stored it.
  EXPECT_NE(manager.delegate(), delegate);
  EXPECT_TRUE(manager.start(std::string("key-1"), delegate));
  EXPECT_EQ(manager.key(), "key-1");
  EXPECT_EQ(manager.delegate(), delegate);
  // No stop comes before this start: a running manager takes the new key, and a null delegate is
  // accepted.
  EXPECT_TRUE(manager.start(std::string("key-2"), nullptr)) << "a second start";
  EXPECT_EQ(manager.key(), "key-2");
  EXPECT_TRUE(manager.stop());
  EXPECT_TRUE(manager.start(std::string("key-3"), delegate)) << "after stop";
  EXPECT_EQ(manager.key(), "key-3");
  // The test ends with the manager stopped, so a test that needs it running has to call start()
  // itself, as EngineRequestsRunOnlyWhileStarted does.
  manager.stop();
}

TEST_F(StartUp, CoordinateTypeAndLogSwitch) {
  EXPECT_EQ(QRVMapManager::getCoordinateTypeUsedInKorvaMapSDK(), 2);
  // Type 0 is refused and the current type stays, while 1 and 2 are accepted. The setting is
  // shared by the process, so the test puts 2 back when it is done.
  EXPECT_FALSE(QRVMapManager::setCoordinateTypeUsedInKorvaMapSDK(0));
  EXPECT_EQ(QRVMapManager::getCoordinateTypeUsedInKorvaMapSDK(), 2);
  EXPECT_TRUE(QRVMapManager::setCoordinateTypeUsedInKorvaMapSDK(1));
  EXPECT_EQ(QRVMapManager::getCoordinateTypeUsedInKorvaMapSDK(), 1);
  EXPECT_TRUE(QRVMapManager::setCoordinateTypeUsedInKorvaMapSDK(2));

  EXPECT_EQ(_korva_vi::g_qrsdk_print_log_open_sdktile, 0);
  // The second argument selects the module: 0 drives this flag, and 1 leaves it untouched.
  QRVMapManager::logEnable(true, 1);
  EXPECT_EQ(_korva_vi::g_qrsdk_print_log_open_sdktile, 0) << "another module";
  QRVMapManager::logEnable(true, 0);
  EXPECT_EQ(_korva_vi::g_qrsdk_print_log_open_sdktile, 1);
  QRVMapManager::logEnable(false, 0);
  EXPECT_EQ(_korva_vi::g_qrsdk_print_log_open_sdktile, 0);

  EXPECT_EQ(QRVGetMapApiBaseComponentVersion(), "3.3.1");
  EXPECT_EQ(QRVGetMapApiMapComponentVersion(), "3.3.1");
  EXPECT_TRUE(QRVCheckMapComponentIsLegal());
}

// Records when a request of an engine client ends.
class EndWaiter : public _korva_vi::vi_map::CVHttpEventObserver {
 public:
  // Events 1003 to 1019, both included, count as an end and others are ignored. The value is
  // stored under the mutex that wait() holds while it tests its condition, so a notification
  // cannot be lost between that test and the sleep.
  int Update(void*, unsigned int event, void*, unsigned int,
             const _korva_vi::vi_map::tag_MessageExtParam&) override {
    if (event < 1003 || event > 1019) return 0;
    std::lock_guard lock(mutex_);
    ended_ = event;
    cv_.notify_all();
    return 0;
  }
  // An end that came before the call is returned at once. After 20 seconds without one the result
  // is 0, which lies outside the range of end events, so a lost request fails the check instead of
  // hanging the test.
  unsigned wait() {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return ended_ != 0; });
    return ended_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  unsigned ended_ = 0;
};

TEST_F(StartUp, EngineRequestsRunOnlyWhileStarted) {
  std::string error;
  auto peer = korva::http_peer::Peer::start({}, error);
  ASSERT_TRUE(peer) << error;
  peer->set_route("/tile", korva::http_peer::text(std::string(3000, 't')));
  QRVMapManager& manager = QRVMapManager::sharedInstance();
  ASSERT_TRUE(manager.start(std::string("key"), nullptr));
  // The traffic totals belong to the manager and may already hold earlier requests, so the test
  // compares against these starting values.
  int sent = manager.getTotalSendFlaxLength();
  int received = manager.getTotalRecvFlaxLength();
  {
    _korva_vi::vi_map::CVHttpClient client;
    ASSERT_EQ(client.Init(1, 204800), 1);
    EndWaiter waiter;
    // The waiter is attached before the request goes out, so a quick end cannot be missed. It is
    // declared after the client and so is destroyed first, which is why it is detached before the
    // block closes.
    client.AttachHttpEventObserver(&waiter);
    CVString url = wide(peer->url("/tile"));
    ASSERT_EQ(client.RequestGet(url, 1, 1, 1), 1);
    EXPECT_EQ(waiter.wait(), static_cast<unsigned>(_korva_vi::vi_map::HTTP_EVT_COMPLETE));
    client.DetachHttpEventObserver(&waiter);
    EXPECT_EQ(peer->journal().count("/tile"), 1u);
    EXPECT_GT(manager.getTotalSendFlaxLength(), sent);
    // The body alone is 3000 bytes. The check is a lower bound, which leaves room for headers in
    // the total.
    EXPECT_GE(manager.getTotalRecvFlaxLength(), received + 3000);

    // The manager stops while the client is still alive, so the refusal below comes from the
    // stopped HTTP layer and not from a client that has gone.
    manager.stop();
    CVString again = wide(peer->url("/tile"));
    EXPECT_EQ(client.RequestGet(again, 2, 1, 1), 0) << "refused after stop";
  }
  // The count is still 1 after the client has been destroyed, so the refused request never reached
  // the peer.
  EXPECT_EQ(peer->journal().count("/tile"), 1u);
}

TEST_F(StartUp, TheNetworkParameterFollowsTheLinkKind) {
  QRVMapManager& manager = QRVMapManager::sharedInstance();
  auto source = std::make_shared<korva::InjectedReachabilitySource>();
  manager.hostReach().setSource(source);
  auto loop = korva::RunLoop::main();
  // Reports of the machine's own source, and the new source's first
  // (unknown) one, are handled before the changes start.
  loop->runUntilIdle();
  // Each status differs from the one before it, so each step is a real change. The last returns to
  // WiFi to show that the parameter recovers after the link was lost.
  struct Case {
    korva::ReachabilityStatus status;
    const char* net;
  } cases[] = {{korva::ReachabilityStatus::ReachableViaWiFi, "1"},
               {korva::ReachabilityStatus::ReachableViaCellular, "2"},
               {korva::ReachabilityStatus::NotReachable, "0"},
               {korva::ReachabilityStatus::ReachableViaWiFi, "1"}};
  for (const Case& c : cases) {
    // The loop runs until the counter moves and then until it is idle, so a second notification
    // for the same change would show as before + 2.
    int before = CAppMan::m_sNetworkChangedCnt;
    source->setStatus(c.status);
    EXPECT_TRUE(loop->runUntil([&] { return CAppMan::m_sNetworkChangedCnt != before; }));
    loop->runUntilIdle();
    EXPECT_EQ(CAppMan::m_sNetworkChangedCnt, before + 1) << c.net;
    EXPECT_EQ(param("net"), c.net);
  }
}

TEST_F(StartUp, AFailedCacheEndsTheStartUpAndTheManagerStillAnswers) {
  CAppMan* man = CAppMan::GetGlobalMan();
  QRVMapManager& manager = QRVMapManager::sharedInstance();
  // The running SDK is taken down first, so that InitAppMan goes through a whole start-up and
  // `refs` records the count with this start-up's share released.
  man->UnInitAppMan();
  unsigned refs = _korva_vi::CVVos::RefCount();
  // A second registration of a name is refused, so this failing factory takes effect only because
  // the hook gets it in ahead of the start-up's own cache factory.
  CAppMan::SetAfterRegistryHookForTesting([] {
    CVComServer::ComRegist(CVString("korva_base_commonmemcache_0"),
                           [](const CVString&, void**) -> _korva_framework::VHRESULT {
                             return _korva_framework::V_E_UNEXPECTED;
                           });
  });
  EXPECT_EQ(man->InitAppMan(&manager), 0);
  // The hook has to go before the InitAppMan call at the end of the test, or that start-up would
  // fail in the same way.
  CAppMan::SetAfterRegistryHookForTesting(nullptr);
  EXPECT_EQ(man->commonMemCache(), nullptr);
  EXPECT_EQ(man->failover(), nullptr);
  EXPECT_EQ(man->mapManager(), nullptr);
  EXPECT_EQ(_korva_vi::CVVos::RefCount(), refs) << "the platform layer was taken down again";
  // Nothing is put back after this swap, because null is the value expected to be there already.
  _korva_vi::VTickSource* source = _korva_vi::VSetTickSource(nullptr);
  EXPECT_EQ(source, nullptr) << "the tick source was removed";
  EXPECT_EQ(&QRVMapManager::sharedInstance(), &manager);

  // Back to a started SDK for the tests that follow.
  ASSERT_EQ(man->InitAppMan(&manager), 1);
  EXPECT_EQ(param("sv"), "3.3.1");
}

// The bundle's files folder filled with one distinct text per file.
class ResourceCopy : public ::testing::Test {
 protected:
  // Both folders are emptied so that no test sees another's files. Each shipped file holds its own
  // relative path as text, so a copy that landed under the wrong name would be noticed. Paths are
  // joined by plain appending, so `files_` and `root_` must end in a separator.
  void SetUp() override {
    CAppMan::GetGlobalMan()->GetMapapiBundlePath(files_);
    root_ = CAppMan::DataRoot();
    fs::remove_all(files_);
    fs::remove_all(root_ + "cfg");
    for (const char* file : kQRVShippedResourceFiles) put(files_ + file, file);
    put(files_ + kQRVCustomIndexFile, "custom index");
  }
  static void put(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // A missing file reads as an empty string, just like an empty one, so a test that must tell them
  // apart also checks that the file exists.
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string files_;
  std::string root_;
};

TEST_F(ResourceCopy, OldVersionsCopyEveryFileAndNewOnesOnlyMakeTheFolders) {
  // The version is passed by reference and 530 is the boundary: at 530 only the folders are made,
  // while 529 copies the files and is raised to 530.
  int version = 530;
  EXPECT_EQ(CAppMan::GetGlobalMan()->MoveAppResource(version), 1);
  EXPECT_EQ(version, 530);
  for (const char* folder : {"cfg/a", "cfg/a/mode_1", "cfg/idrres"}) {
    EXPECT_TRUE(fs::is_directory(root_ + folder)) << folder;
  }
  EXPECT_FALSE(fs::exists(root_ + "cfg/a/mode_1/map.sty"));

  version = 529;
  EXPECT_EQ(CAppMan::GetGlobalMan()->MoveAppResource(version), 1);
  EXPECT_EQ(version, 530);
  for (const char* file : kQRVShippedResourceFiles) EXPECT_EQ(read(root_ + file), file);
  EXPECT_FALSE(fs::exists(root_ + kQRVCustomIndexFile)) << "copied on its own";

  EXPECT_EQ(CAppMan::GetGlobalMan()->MoveCustomResource(), 1);
  EXPECT_EQ(read(root_ + kQRVCustomIndexFile), "custom index");
}

TEST_F(ResourceCopy, MoveFileReplacesAndAMissingSourceLeavesAnEmptyFile) {
  // The old text is longer than the new one, so a copy that wrote over it without cutting the file
  // would leave a visible tail.
  put(root_ + "cfg/a/DVHotMap.cfg", "old text that is longer than the new one");
  put(files_ + "new.cfg", "new");
  EXPECT_EQ(MoveFile(files_ + "new.cfg", root_ + "cfg/a/DVHotMap.cfg"), 1);
  EXPECT_EQ(read(root_ + "cfg/a/DVHotMap.cfg"), "new");
  // A missing source still returns 1 and empties the target, so the result does not tell a caller
  // whether the source was there.
  EXPECT_EQ(MoveFile(files_ + "missing.cfg", root_ + "cfg/a/DVHotMap.cfg"), 1);
  EXPECT_TRUE(fs::exists(root_ + "cfg/a/DVHotMap.cfg"));
  EXPECT_EQ(fs::file_size(root_ + "cfg/a/DVHotMap.cfg"), 0u);
}

TEST_F(ResourceCopy, AWriteThatFailsKeepsTheOldFile) {
  put(root_ + "cfg/a/DVStreet.cfg", "old");
  put(files_ + "big.cfg", std::string(64 * 1024, 'b'));
  // A file-size limit makes every write past 16 bytes fail, as a full or
  // refusing file system would (the test runs as any user, root included).
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // The default action of SIGXFSZ ends the process. With the signal ignored, a write past the
  // limit returns an error that MoveFile can report.
  auto previous = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again without privileges.
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int copied = MoveFile(files_ + "big.cfg", root_ + "cfg/a/DVStreet.cfg");
  // The limit holds for the whole process, so it is lifted before any check runs; otherwise a
  // failure report written to a file could be cut short as well.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(copied, 0);
  // The old text survives only if the target is not truncated before the new content has been
  // written in full.
  EXPECT_EQ(read(root_ + "cfg/a/DVStreet.cfg"), "old");
  // Nothing half-written is left beside it.
  int entries = 0;
  // SetUp removed the whole cfg folder, so DVStreet.cfg should be the one regular file here. A
  // leftover temporary file would make the count 2.
  for (const auto& entry : fs::directory_iterator(root_ + "cfg/a")) {
    entries += entry.is_regular_file() ? 1 : 0;
  }
  EXPECT_EQ(entries, 1);
}

}  // namespace
