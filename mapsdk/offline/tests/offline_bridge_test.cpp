// The offline bridge and the public offline-map interface over a recording
// map control (reached as a listed map view's control) and a recording
// importer: the decoding of the offline messages posted on the engine bus,
// the record operations and how their answers become lists, and who hears
// the events.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/CVBundle.h"
#include "engine/base/CVCMMap.h"
#include "engine/render/status/IVMapbaseInterface.h"
#include "engine/system/CVMsg.h"
#include "mapsdk/offline/LocalMap.h"
#include "mapsdk/offline/LocalMapEngine.h"
#include "mapsdk/offline/OfflineHostProbe.h"
#include "mapsdk/offline/QRVOfflineMap.h"
#include "mapsdk/view/QRMapViewManager.h"
#include "mapsdk/view/StringBridge.h"
#include "platform/base/dispatch.h"
#include "platform/base/run_loop.h"
#include "platform/device/device.h"

namespace {

using _korva_vi::CVBundle;
using _korva_vi::CVBundleArray;
using _korva_vi::CVString;
using _korva_vi::vi_map::CVMsg;
using namespace std::chrono_literals;

constexpr double kPlenty = 1e12;

CVString wide(const std::string& text) { return _TRANS_NSSTRING_TO_CVSTRING(&text); }

// One record of the download list as the control answers it.
struct Record {
  int id = 0;
  std::string name;
  int status = 0;
  int ratio = 0;
  int oldSize = 0;  // "mapoldsize"
  int size = 0;     // "mapsize"
  int up = 0;
  int x = 0, y = 0;
  int level = 0;
};

Record record(int id, std::string name, int status = 0, int ratio = 0) {
  Record r;
  r.id = id;
  r.name = std::move(name);
  r.status = status;
  r.ratio = ratio;
  return r;
}

Record withUpdate(Record r, int up) {
  r.up = up;
  return r;
}

CVBundle bundleOf(const Record& r) {
  CVBundle b;
  b.SetInt(CVString("id"), r.id);
  if (!r.name.empty()) b.SetString(CVString("name"), wide(r.name));
  b.SetInt(CVString("status"), r.status);
  b.SetInt(CVString("ratio"), r.ratio);
  b.SetInt(CVString("mapoldsize"), r.oldSize);
  b.SetInt(CVString("mapsize"), r.size);
  b.SetInt(CVString("up"), r.up);
  b.SetInt(CVString("x"), r.x);
  b.SetInt(CVString("y"), r.y);
  b.SetInt(CVString("lev"), r.level);
  b.SetInt(CVString("cty"), 2);
  return b;
}

// A directory entry; children make it a province.
struct Directory {
  int id = 0;
  std::string name;
  int size = 0;
  int cty = 2;
  std::optional<std::vector<Directory>> children;
};

Directory city(int id, std::string name, int size) {
  Directory d;
  d.id = id;
  d.name = std::move(name);
  d.size = size;
  return d;
}

Directory province(int id, std::string name, int size,
                   std::optional<std::vector<Directory>> children) {
  Directory d = city(id, std::move(name), size);
  d.cty = 1;
  d.children = std::move(children);
  return d;
}

CVBundle bundleOf(const Directory& d) {
  CVBundle b;
  b.SetInt(CVString("id"), d.id);
  if (!d.name.empty()) b.SetString(CVString("name"), wide(d.name));
  b.SetInt(CVString("mapsize"), d.size);
  b.SetInt(CVString("cty"), d.cty);
  if (d.children) {
    CVBundleArray children;
    for (const Directory& c : *d.children) children.Add(bundleOf(c));
    b.SetBundleArray(CVString("child"), children);
  }
  return b;
}

// A map control that answers records of the test's own and records every
// record command. The global-queue import reaches it from another thread.
class RecordingControl final : public _korva_framework::IVMapbaseInterface {
 public:
  _korva_framework::VHRESULT QueryInterface(const CVString&, void**) override {
    return _korva_framework::V_E_NOINTERFACE;
  }
  int Release() override { return --refs; }
  unsigned int Update(unsigned int, unsigned int, int) override { return 0; }
  int AddRef() override { return ++refs; }

  int OnRecordAdd(int id) override { return note("add " + std::to_string(id)); }
  int OnRecordStart(int id, int batch, int value) override {
    return note("start " + std::to_string(id) + " " + std::to_string(batch) + " " +
                std::to_string(value));
  }
  int OnRecordSuspend(int id, int batch, int value) override {
    return note("suspend " + std::to_string(id) + " " + std::to_string(batch) + " " +
                std::to_string(value));
  }
  int OnRecordReload(int id, int batch) override {
    return note("reload " + std::to_string(id) + " " + std::to_string(batch));
  }
  int OnRecordRemove(int id, int all) override {
    return note("remove " + std::to_string(id) + " " + std::to_string(all));
  }
  int OnRecordImport(int first, int second) override {
    importRefs = refs.load();
    return note("import " + std::to_string(first) + " " + std::to_string(second));
  }
  // The importer's request: a record import (first, 1) under an id that its
  // end carries back. This control takes it and ends nothing: the test
  // posts the ends it wants.
  int OnRecordImportRequest(int first, std::uint32_t request) override {
    {
      std::lock_guard<std::mutex> hold(mutex);
      requests.push_back(request);
    }
    return note("import " + std::to_string(first) + " 1");
  }
  int OnRecordGetAll(CVBundle& out) override {
    if (records.empty()) return 0;
    CVBundleArray list;
    for (const Record& r : records) list.Add(bundleOf(r));
    out.SetBundleArray(CVString("dataset"), list);
    return 1;
  }
  int OnRecordGetAt(int id, CVBundle& out) override {
    for (const Record& r : records) {
      if (r.id != id) continue;
      out = bundleOf(r);
      return 1;
    }
    return 0;
  }
  int OnHotcityGet(CVBundle& out) override {
    if (!hot) return 0;
    CVBundleArray list;
    for (const Directory& d : *hot) list.Add(bundleOf(d));
    out.SetBundleArray(CVString("dataset"), list);
    return 1;
  }
  int OnSchcityGet(const CVString& key, CVBundle& out) override {
    char text[256] = {};
    const int n = _korva_vi::CVCMMap::UnicodeToUtf8(key, text, sizeof text - 1);
    keys.push_back(std::string(text, n > 0 ? n : 0));
    if (!directory) return 0;
    CVBundleArray list;
    for (const Directory& d : *directory) list.Add(bundleOf(d));
    out.SetBundleArray(CVString("dataset"), list);
    return 1;
  }
  int GetVMPMapCityInfo(CVBundle& bundle) override {
    bundle.SetInt(CVString("code"), 131);
    bundle.SetString(CVString("name"), wide("北京"));
    bundle.SetInt(CVString("level"), 12);
    return 1;
  }

  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> hold(mutex);
    return made;
  }
  // The id of the importer's last request.
  std::uint32_t lastRequest() {
    std::lock_guard<std::mutex> hold(mutex);
    return requests.empty() ? 0 : requests.back();
  }
  void clear() {
    std::lock_guard<std::mutex> hold(mutex);
    made.clear();
  }

  std::atomic<int> refs{1};
  std::atomic<int> importRefs{0};
  int answer = 1;  // of the commands
  std::vector<Record> records;
  std::optional<std::vector<Directory>> hot;
  std::optional<std::vector<Directory>> directory;
  std::vector<std::string> keys;

 private:
  int note(const std::string& call) {
    std::lock_guard<std::mutex> hold(mutex);
    made.push_back(call);
    return answer;
  }
  std::mutex mutex;
  std::vector<std::string> made;
  std::vector<std::uint32_t> requests;
};

// A listed map view whose controller holds the recording control.
class ControlView final : public QRManagedMapView {
 public:
  explicit ControlView(IVMapbaseInterface* control) : control_(control) {}
  void drawFrame() override {}
  void startRender() override {}
  void stopRender() override {}
  IVMapbaseInterface* controllerMapControl() override { return control_; }
  int controllerDrawFlag() override { return 0; }
  void controllerOnPause() override {}
  void controllerOnResume() override {}
  void controllerOnBackground() override {}
  void controllerOnForeground() override {}
  bool loadFlag() const override { return true; }
  korva::ui::Size viewSize() const override { return {100, 100}; }

 private:
  IVMapbaseInterface* control_;
};

class RecordingImporter final : public LocalMapImporting {
 public:
  int threadState() const override { return state; }
  void setThreadState(int s) override {
    answers.push_back(s);
    state = s;
  }
  int errUnzipfileCount() const override { return failed; }
  int waitingZipfileCount() const override { return waiting; }
  int goneZipfileCount() const override { return gone; }
  bool startImport() override {
    ++starts;
    return true;
  }
  bool importRunning() const override { return false; }
  void stop() override { ++stops; }

  int state = 0;
  int failed = 0;
  int waiting = 0;
  int gone = 0;
  int stops = 0;
  int starts = 0;
  std::vector<int> answers;
};

class RecordingBridgeDelegate final : public LocalMapDelegate {
 public:
  void onGetUpdateResult(int city) override { heard.push_back("update " + std::to_string(city)); }
  void onGetNetworkErrorResult() override { heard.push_back("network"); }
  void onGetDiskSpaceLackResult() override { heard.push_back("disk"); }
  void onGetCountOfImportMapZipFile(int n) override {
    heard.push_back("count " + std::to_string(n));
  }
  void onGetIndexOfCompressingZipFile(int i) override {
    heard.push_back("index " + std::to_string(i));
  }
  void onGetResultOfCompressOperation(int r) override {
    heard.push_back("compressed " + std::to_string(r));
  }
  void onGetResultOfLocalMapVersionUpdata(int v) override {
    heard.push_back("version " + std::to_string(v));
  }
  void onGetImportLocalMapResult(int imported, int failed) override {
    heard.push_back("imported " + std::to_string(imported) + " " + std::to_string(failed));
  }
  std::vector<std::string> heard;
};

class RecordingOfflineDelegate final : public QRVOfflineMapDelegate {
 public:
  void onGetOfflineMapState(int type, int state) override { heard.push_back({type, state}); }
  std::vector<std::pair<int, int>> heard;
};

// A loopback port with a listener (up) or none (down).
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    if (listening) {
      ::listen(fd_, 4);
    } else {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~LoopbackPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class OfflineBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    korva::RunLoop::main()->runUntilIdle();
    ASSERT_EQ(1, CVMsg::GlobalInit());
    korva::Device::current().setAvailableDiskSpace(kPlenty);
    manager().resetForTesting();
    view_ = std::make_shared<ControlView>(&control_);
    manager().addMapViewInManager(view_);
    LocalMap::setImporterFactoryForTesting([this](LocalMapImportHost& host) {
      auto made = std::make_unique<RecordingImporter>();
      importer_ = made.get();
      host_ = &host;
      return made;
    });
  }
  void TearDown() override {
    maps_.clear();
    LocalMap::releaseLocalMapInstance();
    LocalMap::setImporterFactoryForTesting(nullptr);
    manager().resetForTesting();
    SetOfflineProbeOrigin("");
    korva::Device::current().setAvailableDiskSpace(std::nullopt);
    korva::RunLoop::main()->runUntilIdle();
    CVMsg::GlobalUnInit();
  }
  static QRMapViewManager& manager() { return QRMapViewManager::sharedInstance(); }

  std::shared_ptr<QRVOfflineMap> offlineMap() {
    auto made = QRVOfflineMap::create();
    maps_.push_back(made);
    return made;
  }

  // An offline message; an end (6) carries the id of its request as data.
  struct Posted {
    unsigned type;
    int lparam;
    std::uint32_t request = 0;
  };
  // Posts the offline messages on the bus and waits until the main queue has
  // delivered them (a marker behind them has arrived).
  void post(const std::vector<Posted>& messages) {
    for (const Posted& m : messages) {
      CVMsg::PostMessage(65289, m.type, m.lparam,
                         reinterpret_cast<void*>(static_cast<std::uintptr_t>(m.request)));
    }
    std::atomic<bool> marked{false};
    korva::DispatchQueue::main()->async([&] { marked = true; });
    ASSERT_TRUE(korva::RunLoop::main()->runUntil([&] { return marked.load(); }, 10s));
  }

  // The importer asks the bridge for the engine's import of what it let
  // out, with `failed`, `waiting` and `gone` as its counts; waits until the
  // control was asked (control_.lastRequest() is then that request's id).
  void importerAsks(int failed, int waiting = 0, int gone = 0) {
    ASSERT_NE(nullptr, importer_);
    importer_->failed = failed;
    importer_->waiting = waiting;
    importer_->gone = gone;
    const auto asked = [&] {
      const auto calls = control_.calls();
      return std::count(calls.begin(), calls.end(), "import 0 1");
    };
    const auto before = asked();
    host_->importExtractedPackages();
    ASSERT_TRUE(korva::RunLoop::main()->runUntil([&] { return asked() > before; }, 10s));
  }

  RecordingControl control_;
  std::shared_ptr<ControlView> view_;
  RecordingImporter* importer_ = nullptr;
  LocalMapImportHost* host_ = nullptr;
  std::vector<std::shared_ptr<QRVOfflineMap>> maps_;
};

TEST_F(OfflineBridge, DecodesEachOfflineMessage) {
  struct Case {
    unsigned type;
    int lparam;
    int failed;  // the importer's count of packages not imported
    std::vector<std::string> heard;
    int waiting = 0;  // its count of zip files that wait
    int gone = 0;     // and of those gone before it came to them
  };
  const std::vector<Case> cases = {
      {0, 131, 0, {"update 131"}},
      {0, -1, 0, {}},
      {8, (131 << 8) + 37, 0, {"update 131"}},
      {8, (1000 << 8) + 100, 0, {"update 1000"}},
      {3, 0, 0, {"count 0"}},
      {3, 0x10000 + 5, 0, {"count 5"}},
      {3, 0x10000 + 260, 0, {"count 4"}},
      {3, 0x20000 + 258, 0, {"index 2"}},
      {3, 0x30000, 0, {"compressed 0"}},
      {3, 0x40001, 0, {}},
      {4, 7, 0, {"version 7"}},
      {4, -1, 0, {"version -1"}},
      {6, 0, 0, {}},
      {6, 0, 0, {"imported 0 0"}, 1},
      {6, 0, 0, {"imported 0 0"}, 0, 1},
      {6, 2, 0, {"imported 2 0"}, 1},
      {6, 0, 2, {"imported 0 2"}},
      {6, 3, 0, {"imported 3 0"}},
      {6, 3, -1, {"imported 3 0"}},
      {10, 131, 0, {"network"}},
      {5, 1, 0, {}},
      {9, 131, 0, {}},
      {101, 2, 0, {}},
      {102, 2, 0, {}},
      {11, 1, 0, {}},  // the tile engine's, not the bridge's
  };
  std::shared_ptr<LocalMap> bridge = LocalMap::getLocalMapInstance();
  auto delegate = std::make_shared<RecordingBridgeDelegate>();
  bridge->setDelegate(delegate);
  ASSERT_NE(nullptr, importer_);
  for (const Case& c : cases) {
    delegate->heard.clear();
    // An end (6) is told as the end of an import the importer asked for.
    if (c.type == 6) importerAsks(c.failed, c.waiting, c.gone);
    post({{c.type, c.lparam, c.type == 6 ? control_.lastRequest() : 0}});
    EXPECT_EQ(c.heard, delegate->heard) << "type " << c.type << " lparam " << c.lparam;
  }
}

TEST_F(OfflineBridge, StateAndProgressNeedMoreThanThreeMegabytesFree) {
  struct Case {
    double free;  // -1: the query failed
    const char* heard;
  };
  const Case cases[] = {{3145728, "update 131"}, {3145727, "disk"}, {0, "disk"}, {-1, "disk"}};
  std::shared_ptr<LocalMap> bridge = LocalMap::getLocalMapInstance();
  auto delegate = std::make_shared<RecordingBridgeDelegate>();
  bridge->setDelegate(delegate);
  for (const Case& c : cases) {
    korva::Device::current().setAvailableDiskSpace(c.free);
    for (unsigned type : {0u, 8u}) {
      delegate->heard.clear();
      post({{type, type == 8 ? (131 << 8) + 50 : 131}});
      EXPECT_EQ(std::vector<std::string>{c.heard}, delegate->heard)
          << "type " << type << " free " << c.free;
    }
  }
  // The public interface reports nothing for too little space.
  korva::Device::current().setAvailableDiskSpace(3145727);
  auto offline = offlineMap();
  auto events = std::make_shared<RecordingOfflineDelegate>();
  offline->setDelegate(events);
  post({{0, 131}, {8, (131 << 8) + 50}});
  EXPECT_TRUE(events->heard.empty());
}

TEST_F(OfflineBridge, TheLatestInterfaceHearsEventsAndKeepsHearingThemWhenAnOlderOneGoes) {
  auto first = offlineMap();
  auto firstEvents = std::make_shared<RecordingOfflineDelegate>();
  first->setDelegate(firstEvents);
  auto second = offlineMap();
  auto secondEvents = std::make_shared<RecordingOfflineDelegate>();
  second->setDelegate(secondEvents);
  ASSERT_EQ(first->bridge(), second->bridge());

  post({{0, 131}});
  EXPECT_TRUE(firstEvents->heard.empty());
  EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 131}}), secondEvents->heard);

  // The older one goes: the shared bridge is forgotten, the later object
  // keeps its bridge and still hears.
  maps_.erase(maps_.begin());
  first.reset();
  secondEvents->heard.clear();
  post({{0, 289}});
  EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 289}}), secondEvents->heard);

  // One made now gets a bridge of its own; both bridges hear the bus, and
  // the last one to go takes the observer with it.
  auto third = offlineMap();
  auto thirdEvents = std::make_shared<RecordingOfflineDelegate>();
  third->setDelegate(thirdEvents);
  EXPECT_NE(second->bridge(), third->bridge());
  secondEvents->heard.clear();
  post({{0, 340}});
  EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 340}}), secondEvents->heard);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 340}}), thirdEvents->heard);
  maps_.erase(maps_.begin());
  second.reset();
  thirdEvents->heard.clear();
  post({{8, (900 << 8) + 1}});
  EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 900}}), thirdEvents->heard);
}

TEST_F(OfflineBridge, ImportMessagesBecomeEventsAndAnswers) {
  auto offline = offlineMap();
  auto events = std::make_shared<RecordingOfflineDelegate>();
  offline->setDelegate(events);
  ASSERT_NE(nullptr, importer_);
  post({{3, 0x10000 + 3}, {3, 0x20000 + 1}, {3, 0x30000}});
  importerAsks(2);
  post({{6, 1, control_.lastRequest()}});
  // Told to go on at the count; the failed packages kept.
  EXPECT_EQ((std::vector<int>{LocalMapImporting::kGoOn, LocalMapImporting::kKeepFailed}),
            importer_->answers);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 3}, {2, 1}, {3, 2}, {5, 1}}), events->heard);

  // Nothing imported and nothing failed: no result.
  events->heard.clear();
  importerAsks(0);
  post({{6, 0, control_.lastRequest()}});
  EXPECT_TRUE(events->heard.empty());

  // Packages the engine's scan found but did not install (refused, or put
  // off for want of room) failed too, whatever the extraction counted.
  importerAsks(0);
  post({{101, 2}, {102, 1}, {6, 1, control_.lastRequest()}});
  EXPECT_EQ((std::vector<std::pair<int, int>>{{3, 1}, {5, 1}}), events->heard);
  events->heard.clear();
  // Two imports' requests: each end with its own import's counts.
  importerAsks(1);
  const std::uint32_t first = control_.lastRequest();
  importerAsks(3);
  post({{101, 1}, {6, 0, first}, {6, 0, control_.lastRequest()}});
  EXPECT_EQ((std::vector<std::pair<int, int>>{{3, 2}, {5, 0}, {3, 3}, {5, 0}}), events->heard)
      << "a scan's count ends with its message";
  events->heard.clear();
  EXPECT_FALSE(offline->scan(true));
  EXPECT_FALSE(offline->scan(false));
  EXPECT_EQ(0, importer_->starts) << "scanning starts nothing";
  EXPECT_TRUE(offline->importLocalMap());
  EXPECT_EQ(1, importer_->starts);
}

// The counts of an import belong to it: the ends of engine requests the
// importer did not ask for (another caller's, before it or after it) are
// never told to the app as its import's end, whatever the importer's counts
// still say, and a request that was never made owes no end.
TEST_F(OfflineBridge, OnlyTheEndOfTheImportersOwnRequestIsTold) {
  auto offline = offlineMap();
  auto events = std::make_shared<RecordingOfflineDelegate>();
  offline->setDelegate(events);
  post({{6, 0}, {6, 2}});
  EXPECT_TRUE(events->heard.empty()) << "no import asked for";
  // An import whose archive waits ends with 0 and 0, once.
  post({{3, 0x10000 + 1}});
  importerAsks(0, 1);
  const std::uint32_t request = control_.lastRequest();
  post({{6, 0, request}});
  EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 1}, {3, 0}, {5, 0}}), events->heard);
  events->heard.clear();
  post({{6, 0}, {101, 1}, {6, 0}, {6, 0, request}});
  EXPECT_TRUE(events->heard.empty()) << "its end is told once";
  EXPECT_EQ(std::vector<int>{LocalMapImporting::kGoOn}, importer_->answers);

  // A request the control did not take brings no end: the next end is the
  // next import's, told with its own counts.
  control_.answer = 0;
  importerAsks(4);
  control_.answer = 1;
  importerAsks(0, 1);
  post({{6, 0, control_.lastRequest()}});
  EXPECT_EQ((std::vector<std::pair<int, int>>{{3, 0}, {5, 0}}), events->heard);
}

// Each import's end is told by its own request's id: a request the engine
// took and never ended (cut off) shifts no later import's end, and is
// awaited no more once a later request of the bridge has ended; an end
// whose request is not owed is dropped with a line.
TEST_F(OfflineBridge, EachImportIsToldItsOwnEndByItsRequestsId) {
  auto offline = offlineMap();
  auto events = std::make_shared<RecordingOfflineDelegate>();
  offline->setDelegate(events);
  importerAsks(5);  // taken, and never ended
  const std::uint32_t cut = control_.lastRequest();
  importerAsks(2);
  const std::uint32_t second = control_.lastRequest();
  importerAsks(0, 1);
  const std::uint32_t third = control_.lastRequest();
  ASSERT_NE(0u, cut);
  ASSERT_NE(cut, second);
  ASSERT_NE(second, third);
  testing::internal::CaptureStdout();
  post({{101, 2}, {6, 1, second}});
  EXPECT_EQ((std::vector<std::pair<int, int>>{{3, 3}, {5, 1}}), events->heard);
  events->heard.clear();
  post({{6, 0, third}});
  EXPECT_EQ((std::vector<std::pair<int, int>>{{3, 0}, {5, 0}}), events->heard);
  events->heard.clear();
  // The cut request's end, should it come after all, and ends told already
  // or never asked for: none is an import's end.
  post({{6, 3, cut}, {6, 1, second}, {6, 2, third + 100}});
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(events->heard.empty());
  for (const std::string& line :
       {"engine request " + std::to_string(cut) + " was cut off without its end",
        "the end of engine request " + std::to_string(third + 100) +
            " (2 installed) is no end of an import of this bridge's"}) {
    EXPECT_NE(std::string::npos, printed.find(line)) << line << "\n" << printed;
  }
}

TEST_F(OfflineBridge, NewerPackagesAreReportedOnceForTheCityListedLast) {
  auto offline = offlineMap();
  auto events = std::make_shared<RecordingOfflineDelegate>();
  offline->setDelegate(events);
  control_.records = {withUpdate(record(131, "北京"), 1), withUpdate(record(289, "上海"), 0),
                      withUpdate(record(340, "廊坊"), 1),
                      withUpdate(record(341, ""), 1)};  // no name: not listed
  post({{4, 0}, {4, -1}});
  EXPECT_EQ((std::vector<std::pair<int, int>>{{4, 340}}), events->heard);
  events->heard.clear();
  control_.records[0].up = 0;
  control_.records[2].up = 0;
  post({{4, 0}});
  EXPECT_TRUE(events->heard.empty());
}

TEST_F(OfflineBridge, StartDependsOnTheCitysState) {
  LoopbackPort up(true), down(false);
  struct Case {
    const char* what;
    std::optional<Record> record;
    const LoopbackPort* probe;
    bool answer;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"not listed: added", std::nullopt, nullptr, true, {"add 131"}},
      {"suspended: resumed", record(131, "a", 3, 40), nullptr, true, {"start 131 0 0"}},
      {"suspended complete: imported", record(131, "a", 3, 100), nullptr, true, {"import 1 0"}},
      {"network error, host up", record(131, "a", 6), &up, true, {"start 131 0 0"}},
      {"network error, host down", record(131, "a", 6), &down, false, {}},
      {"downloading", record(131, "a", 1), &up, false, {}},
      {"waiting", record(131, "a", 2), &up, false, {}},
      {"finished", record(131, "a", 4, 100), &up, false, {}},
  };
  auto offline = offlineMap();
  for (const Case& c : cases) {
    control_.records.clear();
    if (c.record) control_.records.push_back(*c.record);
    if (c.probe) {
      ASSERT_TRUE(SetOfflineProbeOrigin(c.probe->origin()));
    }
    control_.clear();
    EXPECT_EQ(c.answer, offline->start(131)) << c.what;
    EXPECT_EQ(c.calls, control_.calls()) << c.what;
  }
  // The control's refusal is the answer.
  control_.records.clear();
  control_.answer = 0;
  EXPECT_FALSE(offline->start(131));
}

TEST_F(OfflineBridge, RecordOperationsSendTheirCommandsAndRefuseNegativeIds) {
  auto offline = offlineMap();
  std::shared_ptr<LocalMap> bridge = offline->bridge();
  control_.records = {record(131, "a", 1), record(289, "b", 4)};
  struct Case {
    const char* what;
    std::function<bool()> call;
    bool answer;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"update", [&] { return offline->update(131); }, true, {"reload 131 0"}},
      {"pause", [&] { return offline->pause(131); }, true, {"suspend 131 0 0"}},
      {"pause finished", [&] { return offline->pause(289); }, false, {}},
      {"pause unknown", [&] { return offline->pause(7); }, false, {}},
      {"remove", [&] { return offline->remove(131); }, true, {"remove 131 0"}},
      {"remove all", [&] { return bridge->removeAll(); }, true, {"remove -1 1"}},
      {"update all", [&] { return bridge->updateAll(); }, true, {"reload -1 1"}},
      {"start all", [&] { return bridge->startAll(2); }, true, {"start -1 1 2"}},
      {"start all, bad mode", [&] { return bridge->startAll(4); }, false, {}},
      {"stop all", [&] { return bridge->stopAll(3); }, true, {"suspend -1 1 3"}},
      {"stop all, bad mode", [&] { return bridge->stopAll(-1); }, false, {}},
      {"start negative", [&] { return offline->start(-1); }, false, {}},
      {"update negative", [&] { return offline->update(-1); }, false, {}},
      {"pause negative", [&] { return offline->pause(-1); }, false, {}},
      {"remove negative", [&] { return offline->remove(-1); }, false, {}},
  };
  for (const Case& c : cases) {
    control_.clear();
    EXPECT_EQ(c.answer, c.call()) << c.what;
    EXPECT_EQ(c.calls, control_.calls()) << c.what;
  }
  // A refusal of the control is a refusal.
  control_.answer = 0;
  EXPECT_FALSE(bridge->removeAll());
  EXPECT_FALSE(offline->remove(131));
}

TEST_F(OfflineBridge, ProvincesListTheirCitiesAfterAWholeProvinceEntry) {
  auto offline = offlineMap();
  control_.directory = std::vector<Directory>{
      province(
          900, "河北省", 1,
          std::vector<Directory>{city(340, "廊坊", 5), city(341, "", 100), city(342, "保定", 9)}),
      province(901, "孤省", 77, std::nullopt),  // no children listed
      city(902, "", 3),                         // no name: left out
      city(131, "北京", 20)};
  const auto list = offline->getOfflineCityList();
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(3u, list->size());
  const QRVOLSearchRecord& province = (*list)[0];
  EXPECT_EQ("河北省", province.cityName);
  EXPECT_EQ(14, province.size);
  ASSERT_TRUE(province.childCities.has_value());
  ASSERT_EQ(3u, province.childCities->size());
  const auto& whole = (*province.childCities)[0];
  EXPECT_EQ("全省地图", whole.cityName);
  EXPECT_EQ(900, whole.cityID);
  EXPECT_EQ(14, whole.size);
  EXPECT_EQ(3, whole.cityType);
  EXPECT_EQ(340, (*province.childCities)[1].cityID);
  EXPECT_EQ(342, (*province.childCities)[2].cityID);
  EXPECT_FALSE((*province.childCities)[1].childCities.has_value());
  EXPECT_EQ(77, (*list)[1].size);
  EXPECT_FALSE((*list)[1].childCities.has_value());
  EXPECT_EQ(131, (*list)[2].cityID);
  EXPECT_EQ(std::vector<std::string>{""}, control_.keys) << "the whole directory";

  // A search passes its key; a null name asks nothing.
  control_.keys.clear();
  EXPECT_EQ(3u, offline->searchCity(std::string("河")).value().size());
  EXPECT_FALSE(offline->searchCity(std::nullopt).has_value());
  EXPECT_EQ(std::vector<std::string>{"河"}, control_.keys);

  // The directory query failing: the bridge says so, the public lists are
  // empty.
  control_.directory.reset();
  std::vector<LocalCityInfo> cities;
  EXPECT_FALSE(offline->bridge()->getAllChineseCityInfo(&cities));
  EXPECT_FALSE(offline->bridge()->getSearchCitiesInfo(&cities, std::string("x")));
  EXPECT_TRUE(cities.empty());
  EXPECT_EQ(0u, offline->getOfflineCityList().value().size());
  EXPECT_EQ(0u, offline->searchCity(std::string("x")).value().size());

  // Hot cities: no children; nil when the query fails.
  control_.hot = std::vector<Directory>{city(131, "北京", 20), city(289, "", 30)};
  const auto hot = offline->getHotCityList();
  ASSERT_TRUE(hot.has_value());
  ASSERT_EQ(1u, hot->size());
  EXPECT_EQ("北京", (*hot)[0].cityName);
  EXPECT_EQ(20, (*hot)[0].size);
  control_.hot.reset();
  EXPECT_FALSE(offline->getHotCityList().has_value());
}

TEST_F(OfflineBridge, UpdateInfoGivesTheDownloadedPartAndTheListTheWholePackage) {
  auto offline = offlineMap();
  EXPECT_FALSE(offline->getAllUpdateInfo().has_value()) << "an empty list is nil";
  EXPECT_FALSE(offline->getUpdateInfo(131).has_value());
  Record beijing = record(131, "北京", 1, 25);
  beijing.oldSize = 4000000;
  beijing.size = 4500000;
  beijing.x = 12958000;
  beijing.y = 4825000;
  Record shanghai = withUpdate(record(289, "上海", 4, 100), 1);
  shanghai.oldSize = 10;
  shanghai.size = 12;
  control_.records = {beijing, shanghai};
  const auto one = offline->getUpdateInfo(131);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(1000000, one->size);
  EXPECT_EQ("北京", one->cityName);
  EXPECT_EQ(25, one->ratio);
  EXPECT_EQ(1, one->status);
  EXPECT_EQ(0, one->serversize) << "read only with an update";
  EXPECT_NEAR(39.9, one->pt.latitude, 0.5);
  EXPECT_NEAR(116.4, one->pt.longitude, 0.5);
  const auto all = offline->getAllUpdateInfo();
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(2u, all->size());
  EXPECT_EQ(4000000, (*all)[0].size);
  EXPECT_EQ(0, (*all)[0].serversize);
  EXPECT_TRUE((*all)[1].update);
  EXPECT_EQ(12, (*all)[1].serversize);
  EXPECT_EQ(10, (*all)[1].size);

  const auto city = offline->bridge()->getMapCityInfo();
  ASSERT_NE(nullptr, city);
  EXPECT_EQ(131, city->iCityID);
  EXPECT_EQ("北京", city->cityName);
  EXPECT_EQ(12, city->level);
}

TEST_F(OfflineBridge, ADownloadedPackageIsImportedOnAWorkerWithItsOwnReference) {
  auto offline = offlineMap();
  post({{12, 0}});
  ASSERT_TRUE(korva::RunLoop::main()->runUntil(
      [&] {
        return control_.calls() == std::vector<std::string>{"import 1 0"} && control_.refs == 1;
      },
      10s));
  EXPECT_EQ(2, control_.importRefs.load()) << "held while the import ran";
}

TEST_F(OfflineBridge, TheProbeOriginIsASettingOfTheUsualForm) {
  for (const char* bad : {"ftp://host", "http://", "http://a/b", "http://a:", "http://a:123456",
                          "http://a b", "https://[zz]"}) {
    EXPECT_FALSE(SetOfflineProbeOrigin(bad)) << bad;
  }
  ASSERT_TRUE(SetOfflineProbeOrigin("https://[::1]:8443"));
  EXPECT_EQ("https://[::1]:8443", OfflineProbeOrigin());
  LoopbackPort up(true);
  ASSERT_TRUE(SetOfflineProbeOrigin(up.origin()));
  EXPECT_TRUE(OfflineProbeHostReachable());
  ASSERT_TRUE(SetOfflineProbeOrigin(""));
  EXPECT_NE(up.origin(), OfflineProbeOrigin()) << "back to the vector-data origin";
}

}  // namespace
