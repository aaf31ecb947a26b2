/*
 * Tests the message bus that hands numbered messages to attached observers, either at once through
 * SendMessage or later on the main run loop through PostMessage. The fixture brings the bus up
 * before each test and takes it down afterwards. Recorders note what they receive and on which
 * thread. Posted messages move only while the test pumps the main loop, so tests post first, check
 * that nothing has arrived, then pump and compare the order.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/system/CVMsg.h"
#include "engine/system/QRVNotificationCenter.h"
#include "platform/base/run_loop.h"

using namespace _korva_vi::vi_map;

namespace {

struct Seen {
  unsigned int msgId;
  unsigned int wParam;
  int lParam;
  void* data;
  std::thread::id thread;
};

class Recorder : public CVMsgObserver {
 public:
  // The claim value is what Update returns: 0 lets the dispatch go on to the next observer, 1 ends
  // it.
  explicit Recorder(int claim = 0) : m_claim(claim) {}
  int Update(void* data, unsigned int msgId, unsigned int wParam, int lParam) override {
    seen.push_back({msgId, wParam, lParam, data, std::this_thread::get_id()});
    // Runs while the message is still being dispatched, which lets a test call back into the bus
    // from inside Update.
    if (onUpdate) onUpdate(msgId);
    return m_claim;
  }
  std::vector<Seen> seen;
  std::function<void(unsigned int)> onUpdate;

 private:
  int m_claim;
};

class MessageBusTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CVMsg::GlobalInit(), 1); }
  // Also runs after a test that has already taken the bus down, so a second GlobalUnInit must do
  // no harm.
  void TearDown() override { CVMsg::GlobalUnInit(); }
  // Runs the main loop on the calling thread until done holds, for at most 20 seconds.
  static bool Pump(const std::function<bool()>& done) {
    return korva::RunLoop::main()->runUntil(done, std::chrono::seconds(20));
  }
};

}  // namespace

TEST(MessageBusDownTest, EverythingIsRefusedBeforeTheBusExists) {
  Recorder r;
  EXPECT_EQ(CVMsg::AttachMsgObserver(39, &r), 0);
  EXPECT_EQ(CVMsg::AttachAllMsgsObserver(&r), 0);
  EXPECT_EQ(CVMsg::RemoveAllMsgObserver(), 0);
  EXPECT_EQ(CVMsg::PostMessage(39, 0, 0, nullptr), 0);
  EXPECT_EQ(CVMsg::SendMessage(39, 0, 0, nullptr), 0);
}

TEST_F(MessageBusTest, AttachmentRules) {
  Recorder a, b, c;
  // Ids 0 and 16 are refused even for a valid observer, while 39 and 41 below are accepted.
  EXPECT_EQ(CVMsg::AttachMsgObserver(16, &a), 0);
  EXPECT_EQ(CVMsg::AttachMsgObserver(0, &a), 0);
  EXPECT_EQ(CVMsg::AttachMsgObserver(39, nullptr), 0);
  EXPECT_EQ(CVMsg::AttachMsgObserver(39, &a), 1);
  EXPECT_EQ(CVMsg::AttachMsgObserver(39, &a), 0) << "duplicate";

  // All-messages first: a later single attachment is refused and the
  // observer still sees each message once.
  EXPECT_EQ(CVMsg::AttachAllMsgsObserver(&b), 1);
  // Repeating an all-messages attachment reports 1, unlike a repeated single one, yet adds no
  // second entry: b sees the next message just once.
  EXPECT_EQ(CVMsg::AttachAllMsgsObserver(&b), 1);
  EXPECT_EQ(CVMsg::AttachMsgObserver(39, &b), 0);
  EXPECT_EQ(CVMsg::DetachMsgObserver(39, &b), 0)
      << "an all-messages entry cannot be detached by id";

  // Single first, then all: only the all-messages entry remains.
  EXPECT_EQ(CVMsg::AttachMsgObserver(41, &c), 1);
  EXPECT_EQ(CVMsg::AttachAllMsgsObserver(&c), 1);
  EXPECT_EQ(CVMsg::DetachMsgObserver(41, &c), 0);

  EXPECT_EQ(CVMsg::SendMessage(39, 0, 0, nullptr), 1);
  EXPECT_EQ(a.seen.size(), 1u);
  EXPECT_EQ(b.seen.size(), 1u);
  EXPECT_EQ(c.seen.size(), 1u);

  EXPECT_EQ(CVMsg::DetachAllMsgsObserver(&b), 1);
  EXPECT_EQ(CVMsg::DetachAllMsgsObserver(&b), 0);
  EXPECT_EQ(CVMsg::DetachMsgObserver(39, &a), 1);
  // With a and b detached, c alone receives this one, which brings its count to 2 while a stays at
  // 1.
  EXPECT_EQ(CVMsg::SendMessage(39, 0, 0, nullptr), 1);
  EXPECT_EQ(a.seen.size(), 1u);
  EXPECT_EQ(c.seen.size(), 2u);
  EXPECT_EQ(CVMsg::RemoveAllMsgObserver(), 1);
  EXPECT_EQ(CVMsg::SendMessage(39, 0, 0, nullptr), 0) << "no observer: dropped";
}

TEST_F(MessageBusTest, TheFirstObserverToClaimStopsTheDispatch) {
  Recorder claimer(1), later;
  // Attachment order decides who is asked first. Were the two lines swapped, later would see the
  // message before it was claimed.
  CVMsg::AttachMsgObserver(65289, &claimer);
  CVMsg::AttachAllMsgsObserver(&later);
  int payload = 0;
  EXPECT_EQ(CVMsg::SendMessage(65289, 11, 1, &payload), 1);
  ASSERT_EQ(claimer.seen.size(), 1u);
  EXPECT_EQ(claimer.seen[0].wParam, 11u);
  EXPECT_EQ(claimer.seen[0].lParam, 1);
  EXPECT_EQ(claimer.seen[0].data, &payload);
  EXPECT_TRUE(later.seen.empty());
  // The claimer is attached to 65289 only, so this message reaches the other observer. SendMessage
  // returns 1 whether or not somebody claims.
  EXPECT_EQ(CVMsg::SendMessage(4000, 0, 1, nullptr), 1);
  EXPECT_EQ(later.seen.size(), 1u);
}

TEST_F(MessageBusTest, PostsArriveOnTheMainQueueInPostingOrderAfterTheCurrentWork) {
  Recorder r;
  CVMsg::AttachAllMsgsObserver(&r);
  EXPECT_EQ(CVMsg::PostMessage(16, 0, 0, nullptr), 0);
  // An observer may post from inside Update: the bus lock is recursive.
  r.onUpdate = [](unsigned int id) {
    // By the time 41 is handled, 50 is already queued, so 999 lands behind it and the order is 39,
    // 41, 50, 999.
    if (id == 41) CVMsg::PostMessage(999, 0, 0, nullptr);
  };
  EXPECT_EQ(CVMsg::PostMessage(39, 1, 10, nullptr), 1);
  EXPECT_EQ(CVMsg::PostMessage(41, 2, 20, nullptr), 1);
  // Joining at once fixes the place of 50 in the queue, after 39 and 41.
  std::thread([] { CVMsg::PostMessage(50, 3, 30, nullptr); }).join();
  EXPECT_TRUE(r.seen.empty()) << "never delivered inside PostMessage";
  ASSERT_TRUE(Pump([&] { return r.seen.size() == 4; }));
  std::vector<unsigned int> ids;
  for (const Seen& s : r.seen) {
    ids.push_back(s.msgId);
    EXPECT_EQ(s.thread, std::this_thread::get_id()) << "delivered on the main thread";
  }
  EXPECT_EQ(ids, (std::vector<unsigned int>{39, 41, 50, 999}));
  EXPECT_EQ(r.seen[1].wParam, 2u);
  EXPECT_EQ(r.seen[1].lParam, 20);
}

TEST_F(MessageBusTest, PostsStillQueuedWhenTheBusGoesAreDroppedWithoutLeaking) {
  Recorder r;
  CVMsg::AttachAllMsgsObserver(&r);
  CVMsg::PostMessage(39, 0, 0, nullptr);
  CVMsg::GlobalUnInit();
  bool drained = false;
  // Queued behind the post, so once this has run the post has had its turn and an empty record
  // means it was dropped.
  korva::RunLoop::main()->perform([&] { drained = true; });
  ASSERT_TRUE(Pump([&] { return drained; }));
  EXPECT_TRUE(r.seen.empty());
  EXPECT_EQ(CVMsg::PostMessage(39, 0, 0, nullptr), 0);
}

TEST_F(MessageBusTest, PostsReachingTheMainQueueInTheBackgroundOutsideNavigationAreDropped) {
  Recorder r;
  CVMsg::AttachAllMsgsObserver(&r);
  korva::NotificationCenter& center = QRVNotificationCenter::sharedInstance().defaultCenter();
  // Posts one message and then a marker, and pumps until the marker has run. By then the message
  // has been either delivered or dropped, so the next notification cannot affect it.
  auto deliver = [&](unsigned int id) {
    CVMsg::PostMessage(id, 0, 0, nullptr);
    bool drained = false;
    korva::RunLoop::main()->perform([&] { drained = true; });
    EXPECT_TRUE(Pump([&] { return drained; }));
  };
  // The background drops 39, entering navigation lets 41 through, leaving it drops 50, and the
  // foreground lets 999 through.
  center.post(QRVNotificationDidEnterBackground);
  deliver(39);
  EXPECT_TRUE(r.seen.empty());
  center.post(QRVNotificationEnterNavi);
  deliver(41);
  center.post(QRVNotificationExitNavi);
  deliver(50);
  // Going back to the foreground also leaves the shared state as later tests need it for their
  // posts to arrive.
  center.post(QRVNotificationDidEnterForeground);
  deliver(999);
  std::vector<unsigned int> ids;
  for (const Seen& s : r.seen) ids.push_back(s.msgId);
  EXPECT_EQ(ids, (std::vector<unsigned int>{41, 999}));
}
