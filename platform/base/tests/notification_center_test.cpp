/*
 * Pins down how NotificationCenter delivers: post() calls the matching handlers on the posting
 * thread and returns once they have run. A handler registers with an observer address, a name and
 * a sender, where an empty name or a null sender matches anything. The centers that take
 * registrations are local to each test and their handlers capture locals by reference, so no
 * registration outlives the test that made it. The tests also cover the objects a notification
 * carries and registrations changed from inside a handler.
 */
#include "platform/base/notification_center.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/base/dispatch.h"

namespace korva {
namespace {

TEST(NotificationCenter, DeliversSynchronouslyOnThePostingThreadWithTheUserInfo) {
  NotificationCenter center;
  int observer = 0;
  std::thread::id deliveredOn;
  std::int64_t action = -1;
  center.addObserver(&observer, "PNXNotifyTraceManagerNotification", nullptr,
                     [&](const Notification& n) {
                       deliveredOn = std::this_thread::get_id();
                       action = n.userInfo.find("action")->toInteger();
                     });
  auto queue = DispatchQueue::concurrent("test.socket");
  std::thread::id posterThread;
  queue->sync([&] {
    // The id is taken inside the block, so the check holds whichever thread the queue runs it on.
    posterThread = std::this_thread::get_id();
    Value info;
    info["action"] = 3;
    center.post("PNXNotifyTraceManagerNotification", nullptr, info);
    EXPECT_EQ(action, 3);  // before post returned
  });
  EXPECT_EQ(deliveredOn, posterThread);
}

TEST(NotificationCenter, CarriesObjectsByKeyReadBackWithTheirStoredType) {
  struct Base {
    virtual ~Base() = default;
  };
  struct Derived : Base {};
  NotificationCenter center;
  auto kept = std::make_shared<Derived>();
  auto dropped = std::make_shared<Derived>();
  std::shared_ptr<Base> asBase;
  std::shared_ptr<Derived> asDerived;
  std::shared_ptr<Base> weakKept;
  std::shared_ptr<Base> weakDropped;
  bool missing = true;
  center.addObserver(nullptr, "objects", nullptr, [&](const Notification& n) {
    asBase = n.objects.get<Base>("overlay");
    asDerived = n.objects.get<Derived>("overlay");
    weakKept = n.objects.get<Base>("kept");
    weakDropped = n.objects.get<Base>("dropped");
    missing = n.objects.contains("nothing");
  });
  Notification n{"objects"};
  n.objects.set<Base>("overlay", kept);
  n.objects.setWeak<Base>("kept", kept);
  // The entry holds no strong reference, so the reset below destroys the object before the post
  // and the lookup gives null.
  n.objects.setWeak<Base>("dropped", std::weak_ptr<Base>(dropped));
  dropped.reset();
  center.post(n);
  EXPECT_EQ(kept, asBase);
  EXPECT_EQ(nullptr, asDerived);  // stored as the base type
  EXPECT_EQ(kept, weakKept);
  EXPECT_EQ(nullptr, weakDropped);
  EXPECT_FALSE(missing);
  // Setting a key again replaces it.
  n.objects.set<Base>("overlay", nullptr);
  EXPECT_EQ(nullptr, n.objects.get<Base>("overlay"));
  // A null object still counts as present: contains() tells a key set to null from one never set.
  EXPECT_TRUE(n.objects.contains("overlay"));
}

TEST(NotificationCenter, MatchesByNameAndObjectAndRemovesByObserverOrToken) {
  NotificationCenter center;
  int a = 0, b = 0, sender = 0, other = 0;
  int countA = 0, countAll = 0, countFromSender = 0;
  center.addObserver(&a, "x", nullptr, [&](const Notification&) { ++countA; });
  center.addObserver(&a, "y", nullptr, [&](const Notification&) { ++countA; });
  auto token = center.addObserver(nullptr, "", nullptr, [&](const Notification&) { ++countAll; });
  center.addObserver(&b, "x", &sender, [&](const Notification&) { ++countFromSender; });

  // The post from other reaches a's "x" handler and the catch-all, the post from sender reaches
  // those two and b's handler, and "z" reaches the catch-all alone. That makes 2, 3 and 1.
  center.post("x", &other);
  center.post("x", &sender);
  center.post("z");
  EXPECT_EQ(countA, 2);
  EXPECT_EQ(countAll, 3);
  EXPECT_EQ(countFromSender, 1);

  EXPECT_TRUE(center.isObserving(&a, "x"));
  center.removeObserver(&a, "x");
  EXPECT_FALSE(center.isObserving(&a, "x"));
  EXPECT_TRUE(center.isObserving(&a, "y"));
  center.removeObserver(token);
  center.post("x", &sender);
  center.post("y");
  // After the removals the "x" post reaches only b's handler and the "y" post only a's, so countA
  // goes from 2 to 3, countFromSender from 1 to 2, and countAll stays at 3.
  EXPECT_EQ(countA, 3);
  EXPECT_EQ(countAll, 3);
  EXPECT_EQ(countFromSender, 2);
}

TEST(NotificationCenter, HandlerRemovedByAnEarlierHandlerOfTheSamePostIsNotCalled) {
  NotificationCenter center;
  int first = 0, second = 0, calls = 0;
  center.addObserver(&first, "n", nullptr, [&](const Notification&) {
    // The second handler matches this post too but has not run yet. Its removal must count even in
    // the middle of a post, as an observer may be destroyed right after it.
    center.removeObserver(&second);
    center.removeObserver(&first);  // and itself
    center.addObserver(&first, "later", nullptr, [](const Notification&) {});
  });
  center.addObserver(&second, "n", nullptr, [&](const Notification&) { ++calls; });
  center.post("n");
  center.post("n");
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(center.isObserving(&first, "later"));
}

TEST(NotificationCenter, PrivateCentresAreSeparateFromTheDefaultCentre) {
  NotificationCenter privateCenter;
  int observer = 0, calls = 0;
  privateCenter.addObserver(&observer, "QRVNotificationEnterNavi", nullptr,
                            [&](const Notification&) { ++calls; });
  NotificationCenter::defaultCenter().post("QRVNotificationEnterNavi");
  EXPECT_EQ(calls, 0);
  privateCenter.post("QRVNotificationEnterNavi");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace korva
