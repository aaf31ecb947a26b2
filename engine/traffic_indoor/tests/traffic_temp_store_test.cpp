// The traffic temp store over the real storage component (the shape store is
// "ITTempdat.sdb" under the test's folder), fed with datagen traffic
// packages the way the dataset feeds them: the whole body received so far,
// chunk by chunk. A seam registered under the storage component's name wraps
// each real store, so a test can look into it, fail a write or hold a call.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/base/CQVDBBuffer.h"
#include "engine/base/CVBundle.h"
#include "engine/base/CVMem.h"
#include "engine/config/CQVDBMission.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/model/CQVDBGeoLayer.h"
#include "engine/system/CVComServer.h"
#include "engine/system/CVMsg.h"
#include "engine/system/http/tests/client_support.h"
#include "engine/system/storage/CVDataStorage.h"
#include "engine/traffic_indoor/traffic/CQVIDBCity2TimeStampMap.h"
#include "engine/traffic_indoor/traffic/CQVIDCache.h"
#include "engine/traffic_indoor/traffic/CQVIDDataTMP.h"
#include "engine/traffic_indoor/traffic/CQVIDDataVMP.h"
#include "engine/traffic_indoor/traffic/CQVIDID.h"
#include "engine/traffic_indoor/traffic/LogMonitorIts.h"
#include "engine/traffic_indoor/tests/stepped_seconds.h"
#include "engine/traffic_indoor/tests/temp_folder.h"
#include "platform/base/run_loop.h"
#include "tools/datagen/offline_traffic.h"
#include "tools/datagen/traffic_package.h"

namespace {

using _korva_framework::CVComServer;
using _korva_framework::CVStringArray;
using _korva_framework::IVDataStorageInterface;
using _korva_framework::VHRESULT;
using _korva_vi::CQVDBEntiy;
using _korva_vi::CQVDBGeoBArc;
using _korva_vi::CQVDBGeoLayer;
using _korva_vi::CQVDBID;
using _korva_vi::CQVDBMission;
using _korva_vi::CQVIDDataTMP;
using _korva_vi::CQVIDDataTMPEntity;
using _korva_vi::CVArray;
using _korva_vi::CVMem;
using _korva_vi::CVString;
using _korva_vi::EQVDBAction;
using _korva_vi::LogMonitorIts;
namespace dg = korva::datagen;
namespace fs = std::filesystem;
namespace vi_map = _korva_vi::vi_map;

// ---------------------------------------------------------------- the seam

// A real store with its calls counted and, on demand, failed or held.
class SeamStorage final : public IVDataStorageInterface {
 public:
  // The seam takes over the reference that creating the real store gave. It is handed back once,
  // by the Release that brings m_refs to 0 or else by the destructor.
  explicit SeamStorage(IVDataStorageInterface* real) : m_real(real) {}
  ~SeamStorage() {
    if (m_real != nullptr) m_real->Release();
  }

  // SetKey calls (counted from 1) that fail instead of writing.
  std::set<int> failingWrites;
  // Checked before failingWrites, so while it is set no blob write gets through, whatever its
  // number.
  bool failEveryWrite = false;
  // Runs inside GetLength, while the caller holds its lock.
  std::function<void()> onGetLength;
  // Blob writes attempted so far, refused ones included. SetKey raises it before looking in
  // failingWrites, so the first write of a new seam is number 1.
  int writes = 0;

  // Reads a blob straight from the real store, past the counters. A missing key gives nullopt, and
  // so does a seam whose last reference was released.
  std::optional<dg::Bytes> Value(const CVString& key) {
    void* data = nullptr;
    int length = 0;
    if (m_real == nullptr || m_real->GetKey(key, data, length) == 0 || data == nullptr) {
      return std::nullopt;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    dg::Bytes out(bytes, bytes + length);
    // The buffer GetKey hands out is the caller's to free, so its bytes are copied into `out`
    // first.
    CVMem::Deallocate(data);
    return out;
  }
  // Plants a value behind the temp store's back: it goes to m_real directly, so it neither raises
  // `writes` nor can be failed by the switches above. An empty value just leaves the key removed.
  void Put(const CVString& key, const dg::Bytes& value) {
    m_real->Remove(key);
    if (!value.empty()) m_real->SetKey(key, value.data(), static_cast<int>(value.size()));
  }

  VHRESULT QueryInterface(const CVString&, void**) override {
    return _korva_framework::V_E_NOINTERFACE;
  }
  // At zero the real store is let go but the seam itself stays alive, because Seams() owns it. A
  // test may therefore still call Value, while the forwarding methods need m_real and must not be
  // called any more.
  int Release() override {
    if (--m_refs > 0) return m_refs;
    if (m_real != nullptr) m_real->Release();
    m_real = nullptr;
    return 0;
  }
  int AddRef() override { return ++m_refs; }
  int Open(const CVString& f, const CVString& n, const CVString& p, int m, int c, int b) override {
    return m_real->Open(f, n, p, m, c, b);
  }
  int Open(const CVString& f, const CVString& n, const CVString& t, const CVString& p, int m, int c,
           int b) override {
    return m_real->Open(f, n, t, p, m, c, b);
  }
  int Close() override { return m_real->Close(); }
  int Open() override { return m_real->Open(); }
  int SetKey(const CVString& k, int v) override { return m_real->SetKey(k, v); }
  int SetKey(const CVString& k, unsigned int v) override { return m_real->SetKey(k, v); }
  int SetKey(const CVString& k, unsigned long v) override { return m_real->SetKey(k, v); }
  int SetKey(const CVString& k, const CVString& v) override { return m_real->SetKey(k, v); }
  int SetKey(const CVString& k, unsigned short v) override { return m_real->SetKey(k, v); }
  int SetKey(const CVString& k, float v) override { return m_real->SetKey(k, v); }
  int SetKey(const CVString& k, double v) override { return m_real->SetKey(k, v); }
  // The one SetKey overload that is counted and can fail. A refused write returns 0 without
  // reaching the real store, so the value stored before stays as it was.
  int SetKey(const CVString& k, const void* d, int l) override {
    ++writes;
    if (failEveryWrite || failingWrites.count(writes) != 0) return 0;
    return m_real->SetKey(k, d, l);
  }
  int GetKey(const CVString& k, int& v) override { return m_real->GetKey(k, v); }
  int GetKey(const CVString& k, unsigned int& v) override { return m_real->GetKey(k, v); }
  int GetKey(const CVString& k, CVString& v) override { return m_real->GetKey(k, v); }
  int GetKey(const CVString& k, unsigned short& v) override { return m_real->GetKey(k, v); }
  int GetKey(const CVString& k, unsigned long& v) override { return m_real->GetKey(k, v); }
  int GetKey(const CVString& k, float& v) override { return m_real->GetKey(k, v); }
  int GetKey(const CVString& k, double& v) override { return m_real->GetKey(k, v); }
  int GetKey(const CVString& k, void*& d, int& l) override { return m_real->GetKey(k, d, l); }
  int GetAll(CVStringArray& keys) override { return m_real->GetAll(keys); }
  int IsExist(const CVString& k) override { return m_real->IsExist(k); }
  int IsRowExist(const CVString& n) override { return m_real->IsRowExist(n); }
  int Remove(const CVString& k) override { return m_real->Remove(k); }
  int Clear() override { return m_real->Clear(); }
  int Delete() override { return m_real->Delete(); }
  // The hook runs on the caller's thread before the real call, so a hook that blocks keeps the
  // caller, and any lock it holds, in place.
  int GetLength() override {
    if (onGetLength) onGetLength();
    return m_real->GetLength();
  }
  int GetCount() override { return m_real->GetCount(); }
  int GetAllByAsc(CVStringArray& k, int o, int c) override { return m_real->GetAllByAsc(k, o, c); }
  int GetAllByDsc(CVStringArray& k, int o, int c) override { return m_real->GetAllByDsc(k, o, c); }
  int Flush() override { return m_real->Flush(); }
  int Modify(const CVString& k, const void* d, int l) override { return m_real->Modify(k, d, l); }

 private:
  IVDataStorageInterface* m_real;
  // Starts at 1 for the reference SeamFactory hands to its caller, which ends it with Release.
  int m_refs = 1;
};

// Every store the seam made, in creation order (the temp store creates its
// index store first).
std::vector<std::unique_ptr<SeamStorage>>& Seams() {
  // Holds pointers rather than objects, so a seam keeps its address when the vector grows; the
  // temp store keeps using that address. TearDown empties the list, so positions start again at 0
  // for the next test.
  static std::vector<std::unique_ptr<SeamStorage>> seams;
  return seams;
}

// Stands in for the storage component's own factory: it has that factory build the real store and
// hands out a wrapper. If the real creation fails, its code is passed on and neither `out` nor the
// list is touched.
VHRESULT SeamFactory(const CVString& iid, void** out) {
  void* real = nullptr;
  const VHRESULT rc = _korva_framework::IVDataStorageFactory::CreateInstance(iid, &real);
  if (rc != _korva_framework::V_S_OK) return rc;
  Seams().push_back(std::make_unique<SeamStorage>(static_cast<IVDataStorageInterface*>(real)));
  *out = static_cast<IVDataStorageInterface*>(Seams().back().get());
  return _korva_framework::V_S_OK;
}

// ---------------------------------------------------------------- fixtures

// Counts the traffic-data messages; a sentinel post marks how far the main
// queue has been pumped.
class Posts : public vi_map::CVMsgObserver {
 public:
  // A message id of its own, so the marker is not counted as traffic. The observer has to be
  // attached for it separately, as SetUp does.
  static constexpr unsigned kSentinel = 4242;
  // Both message id and wParam must match for a traffic message; other posts under the same id are
  // ignored.
  int Update(void*, unsigned int msgId, unsigned int wParam, int) override {
    if (msgId == CQVIDDataTMP::kMessage && wParam == CQVIDDataTMP::kMessageTraffic) ++traffic;
    if (msgId == kSentinel) ++sentinels;
    return 0;
  }
  // The traffic-data messages posted since the last call.
  int Take() {
    // The target is fixed before posting, so the wait ends with this call's own sentinel. Traffic
    // messages posted earlier have been counted by then, as the queue delivers in posting order.
    const int marker = sentinels + 1;
    vi_map::CVMsg::PostMessage(kSentinel, 0, 0, nullptr);
    EXPECT_TRUE(korva::RunLoop::main()->runUntil([&] { return sentinels >= marker; },
                                                 std::chrono::seconds(20)));
    // Reading and zeroing together makes the next call report only what arrives after this one.
    const int n = traffic;
    traffic = 0;
    return n;
  }
  int traffic = 0;
  int sentinels = 0;
};

// Short form of a traffic element: groups of (style, arcs), and one state per arc, numbered
// through all the groups in order rather than starting again in each group.
struct Element {
  std::vector<std::pair<std::int32_t, std::vector<dg::TrafficArc>>> groups;
  std::vector<std::uint8_t> states;
};

dg::TrafficElement ToElement(const Element& e) {
  dg::TrafficElement out;
  for (const auto& [style, arcs] : e.groups) out.groups.push_back({style, arcs});
  out.states = e.states;
  return out;
}

// Two elements: three arcs in two groups, then one arc.
std::vector<dg::TrafficElement> TwoElements() {
  // With the states applied in arc order, style 100 gets states 1 and 2, style 200 gets 3 and
  // style 300 gets 3. The drawn styles are then 101, 102, 203 and 303, which the decoding test
  // expects.
  return {
      ToElement({{{100, {{{0, 0}, {10, 10}}, {{5, 5}, {6, 6}, {7, 7}}}}, {200, {{{1, 2}, {3, 4}}}}},
                 {1, 2, 3}}),
      ToElement({{{300, {{{-20, 30}, {1000, 1030}}}}}, {3}})};
}

// The two versions and the interval all differ, so a test comparing aux1, aux2 and aux3 notices if
// two of them are swapped.
constexpr std::uint32_t kShapeVersion = 3;
constexpr std::uint32_t kStateVersion = 7;
constexpr std::int16_t kInterval = 300;

// The bound is copied from the key because the store compares it with the tile's when it reads the
// shape. The time of 111 is a placeholder that the receive time replaces on storing.
dg::TrafficRecord RecordFor(const CQVDBID& key) {
  dg::TrafficRecord r;
  r.shape_version = kShapeVersion;
  r.state_version = kStateVersion;
  r.time = 111;
  r.left = key.bound.left;
  r.bottom = key.bound.bottom;
  r.right = key.bound.right;
  r.top = key.bound.top;
  r.refresh = kInterval;
  r.elements = TwoElements();
  return r;
}

// The text under which both stores keep a tile. The mission URL uses another one, from GetITSRID.
CVString Name(const CQVDBID& key) {
  CVString name;
  key.GetITSCID(name);
  return name;
}

// Gives the record as the store should keep it. It works on its own copy, so the caller's bytes
// stay as sent; the record must have at least 14 bytes.
dg::Bytes Stamped(dg::Bytes record, std::uint32_t now) {
  // The time goes into bytes 10 to 13, lowest byte first: 2000000 is 0x001E8480, so they become 80
  // 84 1E 00.
  for (int i = 0; i < 4; ++i) record[10 + i] = static_cast<std::uint8_t>(now >> (8 * i));
  return record;
}

// `count` level-17 traffic tiles side by side from the tile at (x0, y0).
std::vector<CQVDBID> Keys(int count, int x0 = 8192 * 1582, int y0 = 8192 * 586) {
  // The area starts 10 units inside the first tile and ends 100 units inside the last, within a
  // single row. For two tiles it spans x0 + 10 to x0 + 8292, which touches the tiles at x0 and x0
  // + 8192 and no third one. This needs x0 and y0 to be tile corners, multiples of 8192.
  _korva_vi::CVRect area(x0 + 10, y0 + 100, x0 + (count - 1) * 8192 + 100, y0 + 10);
  CVArray<CQVDBID> ids;
  EXPECT_EQ(_korva_vi::CQVIDID_Query(17, &area, ids, 0), 1);
  std::vector<CQVDBID> keys;
  for (int i = 0; i < ids.GetSize(); ++i) keys.push_back(ids[i]);
  EXPECT_EQ(keys.size(), static_cast<std::size_t>(count));
  return keys;
}

// (style, points) of every object of a layer, in stored order.
using Drawn = std::vector<std::pair<unsigned, dg::TrafficArc>>;
// Flattens a layer into plain values that can be compared with ==. The style belongs to the set,
// so it is repeated for each arc in that set.
Drawn DrawnOf(CQVDBGeoLayer& layer) {
  Drawn out;
  for (int s = 0; s < layer.sets.GetSize(); ++s) {
    auto* set = layer.sets[s];
    for (int o = 0; o < set->objects.GetSize(); ++o) {
      // The cast below relies on the object being an arc, which type 4 stands for here.
      EXPECT_EQ(set->objects[o]->GetObjType(), 4u);
      const auto* arc = static_cast<const CQVDBGeoBArc*>(set->objects[o]);
      dg::TrafficArc points;
      for (unsigned p = 0; p < arc->GetCount(); ++p) {
        // A point takes three values in the array, so point p starts at 3 * p; the third value is
        // expected to be 0.
        points.emplace_back(arc->GetData()[3 * p], arc->GetData()[3 * p + 1]);
        EXPECT_EQ(arc->GetData()[3 * p + 2], 0);
      }
      out.emplace_back(set->GetStyle(), points);
    }
  }
  return out;
}

// Runs one temp store against a folder of its own, with the clock, the message observer and the
// error log replaced by ones the test controls. Time moves only when clock_.secs is changed, so
// expiry can be tested to the second.
class TrafficTempStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CVComServer::InitComServer();
    if (WithSeam()) {
      // Has to happen before the store is set up below, or it would get plain stores and Index()
      // and Data() would find no seam.
      CVComServer::ComRegist(CVString(_korva_framework::kDataStorageName), &SeamFactory);
    }
    ASSERT_EQ(vi_map::CVMsg::GlobalInit(), 1);
    // What earlier tests posted reaches no observer of this one.
    korva::RunLoop::main()->runUntilIdle();
    // Two attachments, one for each message id that Posts::Update looks at. Without the second one
    // Take would wait for its sentinel until the timeout.
    vi_map::CVMsg::AttachMsgObserver(CQVIDDataTMP::kMessage, &posts_);
    vi_map::CVMsg::AttachMsgObserver(Posts::kSentinel, &posts_);
    _korva_vi::VSetTickSource(&clock_);
    // These times are static, so what an earlier test left would otherwise decide when this test's
    // first errors are reported.
    LogMonitorIts::mVMPShapeParseErrorTime = 0;
    LogMonitorIts::mCacheShapeParseErrorTime = 0;
    LogMonitorIts::mStateParseErrorTime = 0;
    // Adds up the counts by error kind, since one record can stand for several errors. Errors()
    // reads the sums under the same lock.
    LogMonitorIts::SetSink([this](const _korva_vi::CVBundle& record) {
      std::lock_guard<std::mutex> hold(errorsLock_);
      errors_[record.GetInt(CVString("sta"))] += record.GetInt(CVString("cnt"));
    });
    root_ = traffic_indoor_test::MakeTempFolder("traffic-temp");
    ASSERT_FALSE(root_.empty());
    store_ = std::make_unique<CQVIDDataTMP>();
    ASSERT_EQ(store_->Init(Dir("tmp"), Dir("past"), &cfg_, &buffer_, &cache_, 2, 2000, 1 << 26), 1);
  }
  // The order matters. The store goes first because it still uses the seams, the seams go before
  // the component server is shut down, and the folder is removed when nothing has a file open in
  // it.
  void TearDown() override {
    store_.reset();
    Seams().clear();
    // The sink captures this fixture, which is about to be destroyed.
    LogMonitorIts::SetSink(nullptr);
    _korva_vi::VSetTickSource(nullptr);
    vi_map::CVMsg::GlobalUnInit();
    CVComServer::UnitComServer();
    fs::remove_all(root_);
  }
  // Index() and Data() need the seam, so tests of a fixture that returns false here must not use
  // them.
  virtual bool WithSeam() const { return true; }

  // The folder names are passed with a trailing slash.
  CVString Dir(const std::string& name) const {
    return CVString(((root_ / name).string() + "/").c_str());
  }
  // Seams are found by creation order, and the fixture's store is the first one set up. A second
  // store made inside a test gets positions 2 and 3 and does not disturb these.
  SeamStorage& Index() { return *Seams().at(0); }
  SeamStorage& Data() { return *Seams().at(1); }

  // Loads the request's keys into the package and feeds the body's prefixes
  // ending at each cut and at its end; the results in order.
  std::vector<int> Feed(const std::vector<CQVDBID>& keys, const dg::Bytes& body,
                        std::vector<std::size_t> cuts = {}) {
    // Clearing the package also restarts the count of records already handled, so a body fed
    // through here is parsed from its first record.
    auto& package = store_->GetPackage();
    package.Release();
    // The records carry no key that the tests rely on: a record is stored under the requested key,
    // as the test with another tile's bound shows.
    for (const CQVDBID& key : keys) package.m_arrReqID.Add(key);
    package.m_nReqCount = static_cast<int>(keys.size());
    // The full body is always fed last, so there is one result more than there are cuts, and
    // back() is the result for the complete package.
    cuts.push_back(body.size());
    std::vector<int> results;
    for (const std::size_t cut : cuts) {
      int error = 0;
      // Each call gets the body from its beginning, only longer. The store remembers which records
      // it has dealt with and goes on from there.
      results.push_back(store_->RstParse(body.data(), static_cast<unsigned>(cut), error));
    }
    return results;
  }
  // One key and one record in one piece; 1 means the record was stored.
  int FeedOne(const CQVDBID& key, const dg::TrafficRecord& record) {
    return Feed({key}, dg::traffic_package({dg::traffic_record(record)})).back();
  }
  // The errors of a kind counted so far (their records are made due first).
  int Errors(int kind) {
    // Moving past the log interval makes the pending counts due, and log_its then sends them to
    // the sink. The clock stays advanced, so states stored earlier are older after this call.
    clock_.secs += LogMonitorIts::mLogInterval + 1;
    LogMonitorIts::log_its();
    std::lock_guard<std::mutex> hold(errorsLock_);
    // A kind that was never reported reads as 0.
    return errors_[kind];
  }
  std::uint32_t Now() const { return clock_.secs.load(); }

  traffic_indoor_test::SteppedSeconds& clock_ = traffic_indoor_test::FreshSteppedSeconds();
  Posts posts_;
  std::mutex errorsLock_;
  std::map<int, int> errors_;  // guarded by errorsLock_
  fs::path root_;
  _korva_vi::CQVDEDataCfg cfg_;
  _korva_vi::CQVDBBuffer buffer_;
  _korva_vi::CQVIDCache cache_;
  // Declared after cfg_, buffer_ and cache_, whose addresses Init is given, so it is destroyed
  // before them.
  std::unique_ptr<CQVIDDataTMP> store_;
};

// ---------------------------------------------------------------- storing

TEST_F(TrafficTempStoreTest, ShapeAndStateAreStoredAsTheSameBytesStampedWithTheReceiveTime) {
  const auto keys = Keys(2);
  const dg::Bytes first = dg::traffic_record(RecordFor(keys[0]));
  const dg::Bytes second = dg::traffic_record(RecordFor(keys[1]));
  const dg::Bytes body = dg::traffic_package({first, second});
  const dg::Bytes received = body;
  // Offset of the first record in this package of two. The four cuts and the end give five
  // results: the header alone and half a record complete nothing (-1), the first record is stored
  // (1), 60 bytes of the second complete nothing (-1), and the rest stores it (1).
  const std::size_t start = 38 + 8;
  clock_.secs = 2000000;
  // Header only, half the first record, the first record, half the second.
  EXPECT_EQ(
      Feed(keys, body,
           {start, start + first.size() / 2, start + first.size(), start + first.size() + 60}),
      (std::vector<int>{-1, -1, 1, -1, 1}));
  EXPECT_EQ(body, received) << "the receive buffer is never stamped";
  // Two of the five calls stored a record, and each of them posted one message.
  EXPECT_EQ(posts_.Take(), 2);
  for (const auto& [key, record] : {std::pair{keys[0], first}, std::pair{keys[1], second}}) {
    // Both stores get the whole record, shape and state together, differing from the bytes sent
    // only in the time field.
    EXPECT_EQ(Index().Value(Name(key)), Stamped(record, 2000000));
    EXPECT_EQ(Data().Value(Name(key)), Stamped(record, 2000000));
  }
  // Fed again, nothing new is complete.
  int error = 0;
  // The package was not released in between, so both records count as handled and no new one
  // completes. A null buffer is answered the same way, whatever its length.
  EXPECT_EQ(store_->RstParse(body.data(), static_cast<unsigned>(body.size()), error), -1);
  EXPECT_EQ(store_->RstParse(nullptr, 10, error), -1);
}

TEST_F(TrafficTempStoreTest, StateLengthZeroRestampsAStoredStateAndSkipsATileWithoutOne) {
  const auto keys = Keys(2);
  const dg::Bytes stored = dg::traffic_record(RecordFor(keys[0]));
  const std::uint32_t t0 = Now();
  ASSERT_EQ(Feed({keys[0]}, dg::traffic_package({stored})).back(), 1);
  // Moves on so that a renewed stamp can be told from the first one.
  clock_.secs += 100;

  // A record with neither state nor shape and a state length of 0 says that the state already held
  // is still valid. Only its receive time is to be renewed.
  dg::TrafficRecord confirm = RecordFor(keys[0]);
  confirm.with_state = false;
  confirm.state_length = 0;
  confirm.with_shape = false;
  // The same message for a tile that holds no state, but with its shape still included, to show
  // that the shape is dropped along with the record.
  dg::TrafficRecord unknown = RecordFor(keys[1]);
  unknown.with_state = false;
  unknown.state_length = 0;
  EXPECT_EQ(
      Feed(keys, dg::traffic_package({dg::traffic_record(confirm), dg::traffic_record(unknown)}))
          .back(),
      1);
  // The index store has the old bytes with the new time, while the data store below keeps the old
  // time because no shape was written.
  EXPECT_EQ(Index().Value(Name(keys[0])), Stamped(stored, t0 + 100));
  EXPECT_EQ(Data().Value(Name(keys[0])), Stamped(stored, t0)) << "no shape came";
  EXPECT_FALSE(Index().Value(Name(keys[1])));
  EXPECT_FALSE(Data().Value(Name(keys[1]))) << "the shape of a skipped record is not stored";

  // A pass that only skips stores nothing and says so.
  posts_.Take();
  // 0 differs from -1: here a record was complete but nothing was stored, whereas -1 means that no
  // further record was complete. No message is posted either.
  EXPECT_EQ(Feed({keys[1]}, dg::traffic_package({dg::traffic_record(unknown)})).back(), 0);
  EXPECT_EQ(posts_.Take(), 0);
}

TEST_F(TrafficTempStoreTest, AFailedLastWriteStillReportsTheRecordsStoredBeforeIt) {
  const auto keys = Keys(2);
  const dg::Bytes body = dg::traffic_package(
      {dg::traffic_record(RecordFor(keys[0])), dg::traffic_record(RecordFor(keys[1]))});
  // The seam is new in this test, so its write number 1 is the shape of keys[0] and number 2 that
  // of keys[1].
  Data().failingWrites = {2};  // the second shape: the last write of the pass
  // The result tells whether anything was stored in the pass, not whether the last write worked.
  // Otherwise the tile already stored would go unannounced.
  EXPECT_EQ(Feed(keys, body).back(), 1);
  EXPECT_EQ(posts_.Take(), 1);
  EXPECT_NE(store_->Query(&keys[0]), nullptr);
  // Without its shape the tile counts as absent, so it will be requested in full again.
  EXPECT_EQ(store_->IsExisted(&keys[1]), nullptr);

  // With no write succeeding the same body gives 0 and no message, although its records are
  // complete.
  Index().failEveryWrite = true;
  Data().failEveryWrite = true;
  EXPECT_EQ(Feed(keys, body).back(), 0);
  EXPECT_EQ(posts_.Take(), 0);
}

// ---------------------------------------------------------------- decoding

TEST_F(TrafficTempStoreTest, ArcsComeOutPerElementWithTheGroupStylePlusTheirState) {
  // The same arcs are packed with both supported state widths and must decode alike.
  for (const int bits : {2, 4}) {
    SCOPED_TRACE(bits);
    const auto key = Keys(1)[0];
    dg::TrafficRecord record = RecordFor(key);
    record.state_bits = static_cast<std::uint16_t>(bits);
    // 15 is the largest value four bits can hold, while two bits stop at 3. The last arc is
    // therefore drawn as 300 + 15 = 315 in this round and as 300 + 3 = 303 in the other.
    if (bits == 4) record.elements[1].states = {15};
    ASSERT_EQ(FeedOne(key, record), 1);
    const auto entity = store_->Query(&key);
    ASSERT_NE(entity, nullptr);
    // The id carries the receive time in version, the state version in aux1, the shape version in
    // aux2 and the refresh interval in aux3.
    EXPECT_EQ(entity->id.version, Now());
    EXPECT_EQ(entity->id.aux1, kStateVersion);
    EXPECT_EQ(entity->id.aux2, kShapeVersion);
    EXPECT_EQ(entity->id.aux3, static_cast<std::uint32_t>(kInterval));
    EXPECT_EQ(entity->id.column, key.column);
    ASSERT_EQ(entity->GetSize(), 2);
    for (int l = 0; l < 2; ++l) EXPECT_EQ(entity->layers[l]->type, 4);
    EXPECT_EQ(DrawnOf(*entity->layers[0]), (Drawn{{101, {{0, 0}, {10, 10}}},
                                                  {102, {{5, 5}, {6, 6}, {7, 7}}},
                                                  {203, {{1, 2}, {3, 4}}}}));
    EXPECT_EQ(DrawnOf(*entity->layers[1]),
              (Drawn{{bits == 4 ? 315u : 303u, {{-20, 30}, {1000, 1030}}}}));
  }
}

TEST_F(TrafficTempStoreTest, AShapeWhoseBoundIsAnotherTilesIsRemovedAndCounted) {
  const auto keys = Keys(2);
  // Stores a record with the bound of keys[1] under the name of keys[0]. Parsing accepts it; the
  // bound is compared when Query reads the shape back.
  ASSERT_EQ(FeedOne(keys[0], RecordFor(keys[1])), 1);
  ASSERT_TRUE(Data().Value(Name(keys[0])));
  EXPECT_EQ(store_->Query(&keys[0]), nullptr);
  EXPECT_FALSE(Data().Value(Name(keys[0])));
  // The error counts once, against the stored shape, and the state is not blamed for it.
  EXPECT_EQ(Errors(LogMonitorIts::kStoredShape), 1);
  EXPECT_EQ(Errors(LogMonitorIts::kStateOrCloud), 0);
}

TEST_F(TrafficTempStoreTest, StatesOfOtherThanTwoOrFourBitsAreRemovedAndCounted) {
  const auto key = Keys(1)[0];
  int refused = 0;
  // All rounds use the same tile, with the two valid widths last, which also shows that a refused
  // state does not block a later good one.
  for (const int bits : {0, 6, 8, 2, 4}) {
    SCOPED_TRACE(bits);
    dg::TrafficRecord record = RecordFor(key);
    record.state_bits = static_cast<std::uint16_t>(bits);
    // The width is not checked on receipt: the record is stored and reported as such, and Query is
    // what rejects and removes the state.
    ASSERT_EQ(FeedOne(key, record), 1);
    const bool valid = bits == 2 || bits == 4;
    EXPECT_EQ(store_->Query(&key) != nullptr, valid);
    EXPECT_EQ(Index().Value(Name(key)).has_value(), valid);
    // The shape stays: the tile is asked for again with its version.
    const auto existing = store_->IsExisted(&key);
    ASSERT_NE(existing, nullptr);
    EXPECT_EQ(existing->id.aux2, kShapeVersion);
    if (!valid) ++refused;
  }
  EXPECT_EQ(Errors(LogMonitorIts::kStateOrCloud), refused);
}

// ---------------------------------------------------------------- expiry

TEST_F(TrafficTempStoreTest, StatesAgeOutOfIsExistedAfterTheirIntervalAndOutOfQueryAfter1800s) {
  const auto key = Keys(1)[0];
  const std::uint32_t t0 = Now();
  ASSERT_EQ(FeedOne(key, RecordFor(key)), 1);
  struct Case {
    std::uint32_t age;
    bool fresh;  // IsExisted carries the state's fields
    bool drawn;  // Query answers the tile
  };
  // Both limits are inclusive. With an interval of 300 a state aged 300 s is still reported by
  // IsExisted and one aged 301 s is not; Query still draws it at 1800 s and stops at 1801 s.
  // Between the limits a tile can be drawn while a new state is requested.
  for (const Case c : {Case{300, true, true}, Case{301, false, true}, Case{1800, false, true},
                       Case{1801, false, false}}) {
    SCOPED_TRACE(c.age);
    clock_.secs = t0 + c.age;
    const auto existing = store_->IsExisted(&key);
    ASSERT_NE(existing, nullptr);
    // IsExisted answers with the id alone and no layers. The shape version stays at any age, while
    // the three state fields drop to 0 together.
    EXPECT_EQ(existing->GetSize(), 0);
    EXPECT_EQ(existing->id.aux2, kShapeVersion);
    EXPECT_EQ(existing->id.version, c.fresh ? t0 : 0u);
    EXPECT_EQ(existing->id.aux1, c.fresh ? kStateVersion : 0u);
    EXPECT_EQ(existing->id.aux3, c.fresh ? static_cast<std::uint32_t>(kInterval) : 0u);
    EXPECT_EQ(store_->Query(&key) != nullptr, c.drawn);
  }
}

TEST_F(TrafficTempStoreTest, ANewerCityStampExpiresTheTilesState) {
  const auto key = Keys(1)[0];
  constexpr int kCity = 3001;
  dg::TrafficRecord record = RecordFor(key);
  // The tile is stored with stamp 5 for this city, so the 6 set below is newer and makes the state
  // stale although no time has passed.
  record.cities = {{kCity, 5, 0, 1}};
  ASSERT_EQ(FeedOne(key, record), 1);
  EXPECT_EQ(store_->IsExisted(&key)->id.version, Now());
  // The store is never given this object. The update reaches it because the stamps are shared
  // between instances of the map.
  _korva_vi::CQVIDBCity2TimeStampMap stamps;
  stamps.UpdateCity2TimeStamp(kCity, 6);
  const auto existing = store_->IsExisted(&key);
  ASSERT_NE(existing, nullptr);
  EXPECT_EQ(existing->id.version, 0u);
  EXPECT_EQ(existing->id.aux1, 0u);
  EXPECT_EQ(existing->id.aux3, 0u);
  EXPECT_EQ(existing->id.aux2, kShapeVersion);
}

// ---------------------------------------------------------------- integrity

TEST_F(TrafficTempStoreTest, AStoredRecordCutAtAnyLengthIsNeverReadPastAndIsRemovedAndCounted) {
  const auto key = Keys(1)[0];
  const CVString name = Name(key);
  // Stamped with the current time, since it is planted directly and must not look expired.
  const dg::Bytes record = Stamped(dg::traffic_record(RecordFor(key)), Now());
  for (const bool cutShape : {true, false}) {
    SCOPED_TRACE(cutShape ? "shape" : "state");
    SeamStorage& cut = cutShape ? Data() : Index();
    SeamStorage& whole = cutShape ? Index() : Data();
    // Starts at 1 because Put stores nothing for an empty value. The last round uses the full
    // length and must succeed, which proves that the cut alone caused the failures before it.
    for (std::size_t n = 1; n <= record.size(); ++n) {
      // Written anew each round, so a failure can come only from the store holding the cut copy.
      whole.Put(name, record);
      cut.Put(name, dg::Bytes(record.begin(), record.begin() + static_cast<long>(n)));
      const bool complete = n == record.size();
      EXPECT_EQ(store_->Query(&key) != nullptr, complete) << n;
      EXPECT_EQ(cut.Value(name).has_value(), complete) << n;
    }
    // One error per shortened length: a record of N bytes has N - 1 of them.
    const int expected = static_cast<int>(record.size()) - 1;
    // Reading the errors moves the clock, so the second pass works with a record mLogInterval + 1
    // seconds old. That has to stay within the 1800 s for which Query still draws a state.
    EXPECT_EQ(Errors(cutShape ? LogMonitorIts::kStoredShape : LogMonitorIts::kStateOrCloud),
              expected);
  }
}

// ---------------------------------------------------------------- missions

TEST_F(TrafficTempStoreTest, RealTimeMissionsListThirtyKeysWhileANewPredictionListsAll) {
  const auto keys = Keys(50);
  std::vector<CQVDBID> array = keys;
  std::vector<CQVDBID*> pointers;
  for (CQVDBID& key : array) pointers.push_back(&key);
  // Takes the list of tiles out of the URL's idv parameter, or gives an empty list if there is
  // none. The ids are separated by %7C, the escaped form of a vertical bar.
  auto listed = [](const CQVDBMission& mission) {
    const std::string url = korva_test::Narrow(mission.url);
    const auto at = url.find("idv=");
    if (at == std::string::npos) return std::vector<std::string>{};
    // If idv is the last parameter, find returns npos and the length becomes huge; substr then
    // simply stops at the end of the string.
    std::string ids = url.substr(at + 4, url.find('&', at) - at - 4);
    std::vector<std::string> out;
    for (std::size_t from = 0;;) {
      const auto bar = ids.find("%7C", from);
      out.push_back(ids.substr(from, bar - from));
      if (bar == std::string::npos) return out;
      // Steps over the three characters of the separator.
      from = bar + 3;
    }
  };
  auto request = [](const CQVDBID& key) {
    CVString text;
    key.GetITSRID(text);
    return korva_test::Narrow(text);
  };
  // `inUrl` is the number of ids expected in the URL, which can be smaller than the number of keys
  // the mission hands back.
  struct Case {
    const char* name;
    std::function<int(CVArray<CQVDBID>&, CQVDBMission&)> build;
    std::size_t inUrl;
    const char* query;
  };
  // The array type picks the overload: pointers to keys start a new request, an array of keys
  // continues one. Only a new prediction puts all 50 ids into its URL.
  const Case cases[] = {
      {"real time, new",
       [&](auto& out, auto& m) { return store_->GetMission(pointers.data(), 50, out, m); }, 30,
       "qt=vtra"},
      {"real time, continued",
       [&](auto& out, auto& m) { return store_->GetMission(array.data(), 50, out, m); }, 30,
       "qt=vtra"},
      {"prediction, new",
       [&](auto& out, auto& m) {
         return store_->GetPreMission(pointers.data(), 50, 3, 8, 30, out, m);
       },
       50, "qt=pvtra"},
      {"prediction, continued",
       [&](auto& out, auto& m) {
         return store_->GetPreMission(array.data(), 50, 3, 8, 30, out, m);
       },
       30, "qt=pvtra"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVArray<CQVDBID> out;
    out.Add(keys[0]);  // emptied first
    CQVDBMission mission;
    ASSERT_EQ(c.build(out, mission), 1);
    EXPECT_EQ(mission.type, 13);
    EXPECT_EQ(korva_test::Narrow(mission.name), "ITSBack");
    const std::string url = korva_test::Narrow(mission.url);
    EXPECT_NE(url.find(c.query), std::string::npos) << url;
    EXPECT_NE(url.find("&fv=13"), std::string::npos) << url;
    // Walked from the last key to the first.
    ASSERT_EQ(out.GetSize(), 50);
    // The keys come back reversed, out[0] being keys[49], and all 50 are there even when the URL
    // names only 30.
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(out[i] == keys[49 - static_cast<std::size_t>(i)]);
    const auto ids = listed(mission);
    ASSERT_EQ(ids.size(), c.inUrl);
    // The URL follows the same order, so a list of 30 covers keys[49] down to keys[20].
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], request(keys[49 - i]));
  }
  if (HasFailure()) return;
  // The arguments 3, 8 and 30 must appear as weekday, hour and minute in that order.
  EXPECT_NE(korva_test::Narrow([&] {
              CVArray<CQVDBID> out;
              CQVDBMission m;
              store_->GetPreMission(pointers.data(), 50, 3, 8, 30, out, m);
              return m.url;
            }())
                .find("&week=3&hour=8&min=30"),
            std::string::npos);

  // Null entries are skipped; at most 400 keys are taken; nothing gives 0.
  std::vector<CQVDBID> many(450, keys[0]);
  CVArray<CQVDBID> out;
  CQVDBMission mission;
  // All 450 entries are the same key, so the 400 that come back also show that duplicates are
  // kept.
  EXPECT_EQ(store_->GetMission(many.data(), 450, out, mission), 1);
  EXPECT_EQ(out.GetSize(), 400);
  std::vector<CQVDBID*> holes = {nullptr, &array[0], nullptr};
  EXPECT_EQ(store_->GetMission(holes.data(), 3, out, mission), 1);
  EXPECT_EQ(out.GetSize(), 1);
  std::vector<CQVDBID*> none = {nullptr, nullptr};
  EXPECT_EQ(store_->GetMission(none.data(), 2, out, mission), 0);
  // The cast is needed to choose the overload that takes pointers, as a bare nullptr would fit
  // both.
  EXPECT_EQ(store_->GetMission(static_cast<CQVDBID**>(nullptr), 2, out, mission), 0);
  EXPECT_EQ(store_->GetMission(array.data(), 0, out, mission), 0);
}

// ---------------------------------------------------------------- actions

TEST_F(TrafficTempStoreTest, SizeGrowsWithStoredShapesOnceSaved) {
  // Action 400 answers the current size; 405 further down saves.
  const int before = store_->OnCommand(static_cast<EQVDBAction>(400), nullptr, nullptr);
  const auto keys = Keys(30);
  std::vector<dg::Bytes> records;
  for (const CQVDBID& key : keys) {
    dg::TrafficRecord record = RecordFor(key);
    // With 40 copies added each record has 42 elements, so thirty tiles bring enough data for the
    // size to change.
    for (int i = 0; i < 40; ++i) record.elements.push_back(record.elements[0]);
    records.push_back(dg::traffic_record(record));
  }
  ASSERT_EQ(Feed(keys, dg::traffic_package(records)).back(), 1);
  EXPECT_EQ(store_->OnCommand(static_cast<EQVDBAction>(405), nullptr, nullptr), 1);
  EXPECT_GT(store_->OnCommand(static_cast<EQVDBAction>(400), nullptr, nullptr), before);
  EXPECT_EQ(store_->OnCommand(static_cast<EQVDBAction>(403), nullptr, nullptr), 0);
}

TEST_F(TrafficTempStoreTest, CleanEmptiesBothStoresAndLegacyFilesOnlyInAnotherFolder) {
  auto touch = [](const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "legacy";
  };
  // A second store whose legacy folder is its temp folder.
  CQVIDDataTMP same;
  // This store adds its own two seams behind the fixture's, and as a local it is gone before
  // TearDown clears the list.
  ASSERT_EQ(same.Init(Dir("same"), Dir("same"), &cfg_, &buffer_, &cache_, 2, 2000, 1 << 26), 1);
  // The same two files go into both folders, so the only difference is whether the folder is also
  // the store's own.
  for (const char* folder : {"past", "same"}) {
    for (const char* file : {"ITTempidx.tmp", "ITTempdat.tmp"}) touch(root_ / folder / file);
  }
  const auto key = Keys(1)[0];
  ASSERT_EQ(FeedOne(key, RecordFor(key)), 1);
  ASSERT_NE(store_->Query(&key), nullptr);

  // Action 401 cleans: it empties the index and data stores and deletes the old files in the
  // separate legacy folder.
  EXPECT_EQ(store_->OnCommand(static_cast<EQVDBAction>(401), nullptr, nullptr), 1);
  EXPECT_EQ(store_->IsExisted(&key), nullptr);
  EXPECT_FALSE(Index().Value(Name(key)));
  EXPECT_FALSE(Data().Value(Name(key)));
  EXPECT_FALSE(fs::exists(root_ / "past" / "ITTempidx.tmp"));
  EXPECT_FALSE(fs::exists(root_ / "past" / "ITTempdat.tmp"));

  // The clean still succeeds here but leaves the files alone, because the legacy path equals the
  // temp path.
  EXPECT_EQ(same.OnCommand(static_cast<EQVDBAction>(401), nullptr, nullptr), 1);
  EXPECT_TRUE(fs::exists(root_ / "same" / "ITTempidx.tmp"));
  EXPECT_TRUE(fs::exists(root_ / "same" / "ITTempdat.tmp"));
  // The store still works after a clean.
  EXPECT_EQ(FeedOne(key, RecordFor(key)), 1);
  EXPECT_NE(store_->Query(&key), nullptr);
}

TEST_F(TrafficTempStoreTest, SaveGivesUpWhileAnotherThreadHoldsTheStore) {
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  // Runs on the holder thread inside GetLength: it reports that the store is now in use, then
  // waits to be let go. A promise can be fulfilled only once, so the hook must not run a second
  // time.
  Data().onGetLength = [&] {
    entered.set_value();
    released.wait();
  };
  std::thread holder([&] { store_->OnCommand(static_cast<EQVDBAction>(400), nullptr, nullptr); });
  // From here on the other thread is known to be inside the store, so the save below meets a held
  // lock without depending on timing.
  entered.get_future().wait();
  const std::uint32_t before = Now();
  // The save returns 0 instead of blocking; if it waited for the lock, this test would hang, as
  // the holder is released only afterwards.
  EXPECT_EQ(store_->OnCommand(static_cast<EQVDBAction>(405), nullptr, nullptr), 0);
  EXPECT_EQ(Now(), before) << "the stepped clock never had to move";
  release.set_value();
  holder.join();
  // Cleared after the join, when no other thread can be reading the hook, and before the next
  // command, which might otherwise call it again and fulfil `entered` twice.
  Data().onGetLength = nullptr;
  EXPECT_EQ(store_->OnCommand(static_cast<EQVDBAction>(405), nullptr, nullptr), 1);
}

TEST_F(TrafficTempStoreTest, AClosedCacheFindsNothingUntilItIsOpenedAgain) {
  const auto key = Keys(1)[0];
  ASSERT_EQ(FeedOne(key, RecordFor(key)), 1);
  ASSERT_NE(store_->Query(&key), nullptr);
  // Closing hides the data without discarding it: after OpenCache the tile is found again with
  // nothing fed in between.
  EXPECT_EQ(store_->CloseCache(), 1);
  EXPECT_EQ(store_->Query(&key), nullptr);
  EXPECT_EQ(store_->IsExisted(&key), nullptr);
  EXPECT_EQ(store_->OpenCache(), 1);
  EXPECT_NE(store_->Query(&key), nullptr);
}

TEST_F(TrafficTempStoreTest, InitRefusesMissingParts) {
  CQVIDDataTMP other;
  // Each of these calls leaves out one thing: the temp folder, the configuration, the buffer or
  // the cache.
  EXPECT_EQ(other.Init(CVString(), Dir("x"), &cfg_, &buffer_, &cache_, 2, 2000, 100), 0);
  EXPECT_EQ(other.Init(Dir("x"), Dir("x"), nullptr, &buffer_, &cache_, 2, 2000, 100), 0);
  EXPECT_EQ(other.Init(Dir("x"), Dir("x"), &cfg_, nullptr, &cache_, 2, 2000, 100), 0);
  EXPECT_EQ(other.Init(Dir("x"), Dir("x"), &cfg_, &buffer_, nullptr, 2, 2000, 100), 0);
  EXPECT_EQ(other.AttachDataVMP(nullptr), 0);
  const auto key = Keys(1)[0];
  // No Init has succeeded on this store, yet its lookups answer null, for a valid key as well as
  // for a null one.
  EXPECT_EQ(other.Query(&key), nullptr);
  EXPECT_EQ(other.Query(nullptr), nullptr);
  EXPECT_EQ(other.IsExisted(nullptr), nullptr);
}

// The real component without the seam: shapes outlive the store, states
// (kept in memory only) do not.
class TrafficTempStoreFileTest : public TrafficTempStoreTest {
 protected:
  bool WithSeam() const override { return false; }
};

TEST_F(TrafficTempStoreFileTest, ShapesPersistInTheStoreFileAndStatesDoNot) {
  const auto key = Keys(1)[0];
  ASSERT_EQ(FeedOne(key, RecordFor(key)), 1);
  ASSERT_NE(store_->Query(&key), nullptr);
  // The new store is constructed before the assignment destroys the old one, but its Init comes
  // after that, so the two never have the file open at the same time.
  store_ = std::make_unique<CQVIDDataTMP>();
  EXPECT_TRUE(fs::exists(root_ / "tmp" / "ITTempdat.sdb"));
  ASSERT_EQ(store_->Init(Dir("tmp"), Dir("past"), &cfg_, &buffer_, &cache_, 2, 2000, 1 << 26), 1);
  const auto existing = store_->IsExisted(&key);
  ASSERT_NE(existing, nullptr);
  // The shape version is back from the file while the state fields are 0, and without a state
  // Query has nothing to draw.
  EXPECT_EQ(existing->id.aux2, kShapeVersion);
  EXPECT_EQ(existing->id.version, 0u);
  EXPECT_EQ(store_->Query(&key), nullptr);
}

// ---------------------------------------------------------------- offline files

constexpr int kCity = 131;

// The offline traffic files of one city under a real downloader (its HTTP
// client is never used here).
class TrafficTempStoreOfflineTest : public korva_test::HttpClientTest {
 protected:
  void SetUp() override {
    HttpClientTest::SetUp();
    CVComServer::InitComServer();
    _korva_vi::VSetTickSource(&clock_);
    LogMonitorIts::mVMPShapeParseErrorTime = 0;
    // Counts offline shape errors alone; other kinds are ignored.
    LogMonitorIts::SetSink([this](const _korva_vi::CVBundle& record) {
      if (record.GetInt(CVString("sta")) == LogMonitorIts::kOfflineShape) {
        offlineErrors_ += record.GetInt(CVString("cnt"));
      }
    });
    root_ = traffic_indoor_test::MakeTempFolder("traffic-temp-offline");
    ASSERT_FALSE(root_.empty());
    keys_ = Keys(2, kLeft, kBottom);
    // Covers two tiles side by side, the same two that Keys returned.
    file_ = dg::covering_offline_traffic("city", kLeft, kBottom, kLeft + 2 * 8192, kBottom + 8192,
                                         10, 8, 1);
    // The second tile's level-17 block is damaged.
    dg::OfflineTrafficLevel& level17 = file_.levels.back();
    const auto damaged =
        std::make_pair(static_cast<int>(keys_[1].column), static_cast<int>(keys_[1].row));
    // Indexing a missing block would quietly create an empty one, so the block has to be there
    // before it is shortened.
    ASSERT_EQ(level17.blocks.count(damaged), 1u);
    // Cut to 60 bytes before the file is written, so the file is complete as a file and just this
    // one block cannot be read.
    level17.blocks[damaged].resize(60);
    fs::create_directories(root_ / "vmp" / "traffic");
    std::string error;
    ASSERT_TRUE(dg::write_file(File().string(), dg::offline_traffic_file(file_), &error)) << error;

    // Makes the city known to the configuration, with bounds around both tiles. The rectangle
    // takes left, top, right, bottom, hence kBottom + 8192 in second place.
    _korva_vi::CQVDCTrafficRecord record;
    record.id = kCity;
    record.bounds = _korva_vi::CVRect(kLeft, kBottom + 8192, kLeft + 2 * 8192, kBottom);
    record.flag = 1;
    record.gv = 1;
    cfg_.traffic.records.Add(record);
    vmp_ = std::make_unique<_korva_vi::CQVIDDataVMP>();
    ASSERT_EQ(vmp_->Init(Dir("vmp"), &cfg_), 1);
    store_ = std::make_unique<CQVIDDataTMP>();
    ASSERT_EQ(store_->Init(Dir("tmp"), Dir("tmp"), &cfg_, &buffer_, &cache_, 2, 2000, 1 << 26), 1);
    // The store gets a bare pointer and does not own the downloader, which must outlive it.
    ASSERT_EQ(store_->AttachDataVMP(vmp_.get()), 1);
  }
  void TearDown() override {
    // Released before vmp_, because it still points to it.
    store_.reset();
    vmp_.reset();
    CVComServer::UnitComServer();
    LogMonitorIts::SetSink(nullptr);
    _korva_vi::VSetTickSource(nullptr);
    fs::remove_all(root_);
    HttpClientTest::TearDown();
  }
  CVString Dir(const std::string& name) const {
    return CVString(((root_ / name).string() + "/").c_str());
  }
  // The file is named after the city's id, the same id as in the configuration record.
  fs::path File() const { return root_ / "vmp" / "traffic" / (std::to_string(kCity) + ".dat_svc"); }
  // Requests and feeds one tile in one piece, returning the parse result.
  int Feed(const CQVDBID& key, const dg::TrafficRecord& record) {
    auto& package = store_->GetPackage();
    package.Release();
    package.m_arrReqID.Add(key);
    package.m_nReqCount = 1;
    const dg::Bytes body = dg::traffic_package({dg::traffic_record(record)});
    int error = 0;
    return store_->RstParse(body.data(), static_cast<unsigned>(body.size()), error);
  }

  static constexpr int kLeft = 8192 * 1582;
  static constexpr int kBottom = 8192 * 586;
  traffic_indoor_test::SteppedSeconds& clock_ = traffic_indoor_test::FreshSteppedSeconds();
  int offlineErrors_ = 0;
  fs::path root_;
  std::vector<CQVDBID> keys_;
  dg::OfflineTrafficFile file_;
  _korva_vi::CQVDEDataCfg cfg_;
  _korva_vi::CQVDBBuffer buffer_;
  _korva_vi::CQVIDCache cache_;
  std::unique_ptr<_korva_vi::CQVIDDataVMP> vmp_;
  std::unique_ptr<CQVIDDataTMP> store_;
};

TEST_F(TrafficTempStoreOfflineTest, AShapeMissingFromTheStoreComesFromTheOfflineFile) {
  const CQVDBID& key = keys_[0];
  const auto existing = store_->IsExisted(&key);
  ASSERT_NE(existing, nullptr);
  // The answer comes from the offline file, as nothing has been received for this tile yet. It
  // brings a shape version but no state.
  EXPECT_EQ(existing->id.aux2, 1u) << "the file's shape version";
  EXPECT_EQ(existing->id.version, 0u);
  EXPECT_EQ(store_->Query(&key), nullptr) << "no state yet";

  // A state alone draws the offline shape.
  dg::TrafficRecord state;
  // The bound is filled in from the key even though no shape is sent.
  state.left = key.bound.left;
  state.bottom = key.bound.bottom;
  state.right = key.bound.right;
  state.top = key.bound.top;
  state.state_version = 9;
  state.with_shape = false;
  // The first point of the tile's arc in the generated file follows from its column and row, each
  // modulo 1024; a column of 1582 gives 558.
  const auto x = static_cast<std::int16_t>(key.column % 1024);
  const auto y = static_cast<std::int16_t>(key.row % 1024);
  // One arc with state 2, matching the single arc in the file. The shape is not sent, so the
  // points drawn come from the file.
  state.elements.push_back(ToElement({{{1, {{{x, y}, {1024, 1024}}}}}, {2}}));
  ASSERT_EQ(Feed(key, state), 1);
  const auto entity = store_->Query(&key);
  ASSERT_NE(entity, nullptr);
  EXPECT_EQ(entity->id.aux1, 9u);
  // The two versions have different sources: 9 came with the package, 1 from the file.
  EXPECT_EQ(entity->id.aux2, 1u);
  ASSERT_EQ(entity->GetSize(), 1);
  // The file's style 1 plus the received state 2 gives 3.
  EXPECT_EQ(DrawnOf(*entity->layers[0]), (Drawn{{3, {{x, y}, {1024, 1024}}}}));
  EXPECT_TRUE(fs::exists(File())) << "a state-only package leaves the files alone";
}

TEST_F(TrafficTempStoreOfflineTest, ADamagedOfflineBlockCountsAnOfflineShapeError) {
  // Both lookups fall back to the damaged block and fail, and each counts an error, which makes
  // the 2 expected below.
  EXPECT_EQ(store_->IsExisted(&keys_[1]), nullptr);
  EXPECT_EQ(store_->Query(&keys_[1]), nullptr);
  // Makes the counted errors due, so that log_its passes them to the sink.
  clock_.secs += LogMonitorIts::mLogInterval + 1;
  LogMonitorIts::log_its();
  EXPECT_EQ(offlineErrors_, 2);
}

TEST_F(TrafficTempStoreOfflineTest, APackageWithANewCityShapeStampDeletesTheOfflineFile) {
  dg::TrafficRecord record = RecordFor(keys_[0]);
  // Carries the shape stamp 1 that the offline file has, so the file is still current and stays.
  record.cities = {{kCity, 10, 0, 1}};
  ASSERT_EQ(Feed(keys_[0], record), 1);
  EXPECT_TRUE(fs::exists(File())) << "the stamp the file has";
  // The city's shape stamp rises from 1 to 2, which outdates the file. It is deleted and the
  // city's entry is taken out of the configuration with it.
  record.cities = {{kCity, 11, 0, 2}};
  ASSERT_EQ(Feed(keys_[0], record), 1);
  EXPECT_FALSE(fs::exists(File()));
  EXPECT_EQ(cfg_.traffic.GetAt(kCity), nullptr);
}

}  // namespace
