// A layer's data buffers against a recording map controller.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/tests/quick_lock_polls.h"
#include "engine/render/CDataControl.h"

namespace _korva_framework {
namespace {

struct Post {
  unsigned int message;
  unsigned int code;
  int value;
  bool operator==(const Post& o) const {
    return message == o.message && code == o.code && value == o.value;
  }
};

class RecordingControl final : public IVMapbaseInterface {
 public:
  VHRESULT QueryInterface(const CVString&, void**) override { return V_E_NOINTERFACE; }
  int Release() override { return 1; }
  int AddRef() override { return 1; }
  unsigned int Update(unsigned int message, unsigned int code, int value) override {
    std::lock_guard lock(mutex_);
    posts_.push_back({message, code, value});
    return 1;
  }
  std::vector<Post> posts() const {
    std::lock_guard lock(mutex_);
    return posts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Post> posts_;
};

// A data set that records the switch callbacks it receives.
class Journaled final : public CBaseLayerData {
 public:
  Journaled(std::string name, std::vector<std::string>& journal)
      : name(std::move(name)), journal_(journal) {}
  void BegineSwitch(CBaseLayerData* replaced, const CMapStatus& status) override {
    journal_.push_back(name + ".begin(" + static_cast<Journaled*>(replaced)->name + "," +
                       std::to_string(static_cast<int>(status.level)) + ")");
  }
  void EndSwitch() override { journal_.push_back(name + ".end"); }
  void Release() override { content = 0; }

  std::string name;
  int content = 0;

 private:
  std::vector<std::string>& journal_;
};

struct Buffers : ::testing::Test {
  std::vector<std::string> journal;
  Journaled a{"A", journal}, b{"B", journal}, c{"C", journal};
  RecordingControl controller;
  CDataControl control;
  CMapStatus status;

  void SetUp() override {
    status.level = 12;
    control.SetMapControl(&controller);
  }
  Journaled* shown() { return static_cast<Journaled*>(control.GetBufferData(DATA_CONTROL_SHOW)); }
  Journaled* loading() {
    return static_cast<Journaled*>(control.GetBufferData(DATA_CONTROL_LOADING));
  }
};

TEST_F(Buffers, TwoSwapsWithoutADrawShowOnlyTheNewestData) {
  control.InitDataControl(&a, &b, &c);
  loading()->content = 1;
  control.SwapBuffers();
  EXPECT_EQ(control.GetSwapStatus(), 1);
  loading()->content = 2;  // the older ready set went back into the loading slot
  EXPECT_EQ(loading(), &b);
  control.SwapBuffers();
  EXPECT_EQ(controller.posts(), (std::vector<Post>{{39, 1000, 0}, {39, 1000, 0}}));

  int wait = 0;
  auto* drawn = static_cast<Journaled*>(control.GetShowData(status, wait));
  EXPECT_EQ(drawn, &b);
  EXPECT_EQ(drawn->content, 2);
  EXPECT_EQ(wait, 0);
  EXPECT_EQ(control.GetSwapStatus(), 0);
  EXPECT_EQ(journal, (std::vector<std::string>{"B.begin(A,12)", "A.end"}));
  EXPECT_EQ(b.m_role, DATA_CONTROL_SHOW);
  EXPECT_EQ(a.m_role, DATA_CONTROL_READY);
  EXPECT_EQ(control.GetBufferData(DATA_CONTROL_READY), &a);
  EXPECT_EQ(control.GetBufferData(DATA_CONTROL_LOADING), &c);
  EXPECT_EQ(control.GetBufferData(static_cast<EDATACONTROLTYPE>(3)), nullptr);

  // Nothing new: the next draw switches nothing.
  EXPECT_EQ(control.GetShowData(status, wait), &b);
  EXPECT_EQ(journal.size(), 2u);
}

TEST_F(Buffers, TheTwoBufferFormOnlyRaisesTheFlagAndTheNextDrawExchanges) {
  control.InitDataControl(&a, &b, nullptr);
  {
    _korva_vi::CVMutexGuard held(control.GetBufferLock());
    auto* ready = static_cast<Journaled*>(control.GetBufferData(DATA_CONTROL_READY));
    control.CancelSwap();
    ready->content = 5;
    control.SwapBuffers();
  }
  EXPECT_EQ(control.GetBufferData(DATA_CONTROL_READY), &b)
      << "no loading set: nothing is exchanged";
  EXPECT_EQ(control.GetSwapStatus(), 1);
  EXPECT_EQ(controller.posts(), (std::vector<Post>{{39, 1000, 0}}));
  int wait = 0;
  EXPECT_EQ(control.GetShowData(status, wait), &b);
  EXPECT_EQ(control.GetBufferData(DATA_CONTROL_READY), &a);
  EXPECT_EQ(journal, (std::vector<std::string>{"B.begin(A,12)", "A.end"}));

  control.SwapBuffers();
  control.CancelSwap();  // a rebuild: the ready data is not shown
  EXPECT_EQ(control.GetShowData(status, wait), &b);
}

TEST_F(Buffers, ADrawWhileTheDataThreadHoldsTheLockKeepsTheOldDataAndAsksForAFrame) {
  control.InitDataControl(&a, &b, &c);
  control.SwapBuffers();
  std::atomic<bool> held{false}, release{false};
  std::thread dataThread([&] {
    _korva_vi::CVMutexGuard guard(control.GetBufferLock());
    held = true;
    while (!release) std::this_thread::yield();
  });
  while (!held) std::this_thread::yield();
  int wait = 0;
  EXPECT_EQ(control.GetShowData(status, wait), &a);
  EXPECT_EQ(wait, 1);
  EXPECT_EQ(controller.posts().back(), (Post{39, 102, 0}));
  EXPECT_TRUE(journal.empty());
  release = true;
  dataThread.join();

  EXPECT_EQ(control.GetShowData(status, wait), &c);
  EXPECT_EQ(wait, 0);
  EXPECT_EQ(journal, (std::vector<std::string>{"C.begin(A,12)", "A.end"}));
}

TEST_F(Buffers, WithoutAControllerNothingIsPostedAndTheSwitchStillHappens) {
  CDataControl bare;
  bare.InitDataControl(&a, &b, &c);
  bare.SwapBuffers();
  int wait = 1;
  EXPECT_EQ(bare.GetShowData(status, wait), &c);
  EXPECT_TRUE(controller.posts().empty());
}

// A set a producer fills cell by cell, marked while it is being filled.
class Filled final : public CBaseLayerData {
 public:
  void Release() override {
    for (auto& cell : cells_) cell.store(0);
  }
  void Fill(int round) {
    for (auto& cell : cells_) cell.store(round);
  }
  // The round every cell holds; -1 while they disagree (a set half filled).
  int Round() const {
    const int first = cells_[0].load();
    for (const auto& cell : cells_) {
      if (cell.load() != first) return -1;
    }
    return first;
  }

  std::atomic<bool> filling{false};

 private:
  std::atomic<int> cells_[64]{};
};

// The data thread publishes round after round while the main thread draws as
// a display link does: one GetShowData a frame, a frame that reads the whole
// set, and the other threads' turn until the next one. A draw loop spinning
// on GetShowData would keep taking the buffer lock back from the SwapBuffers
// waiting for it. Filling and drawing are passes over the set's cells, not
// pauses, so a busy machine does not stretch every round.
//
// A SwapBuffers that meets a draw's switch waits for the lock's next poll:
// a yield here, not 10 ms, or those meetings would make up nearly all of
// the test's time.
TEST(BuffersUnderLoad, TheDrawNeverSeesTheSetBeingFilled) {
  korva_test::QuickLockPolls polls;
  Filled sets[3];
  CDataControl control;
  control.InitDataControl(&sets[0], &sets[1], &sets[2]);
  constexpr int kRounds = 2000;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int round = 1; round <= kRounds; ++round) {
      auto* set = static_cast<Filled*>(control.GetBufferData(DATA_CONTROL_LOADING));
      set->filling = true;
      set->Release();
      set->Fill(round);
      set->filling = false;
      control.SwapBuffers();
    }
    done = true;
  });
  CMapStatus status;
  std::int64_t draws = 0, seenFilling = 0, changedWhileShown = 0, wentBack = 0;
  int lastRound = 0;
  while (!done || control.GetSwapStatus() != 0) {
    int wait = 0;
    auto* shown = static_cast<Filled*>(control.GetShowData(status, wait));
    ++draws;
    const int round = shown->Round();
    if (shown->filling || round < 0 || (shown->m_role != DATA_CONTROL_SHOW && round != 0)) {
      ++seenFilling;
    }
    if (round < lastRound) ++wentBack;
    lastRound = round;
    std::this_thread::yield();
    // Until the next GetShowData the set on screen is the draw's alone.
    if (shown->filling || shown->Round() != round) ++changedWhileShown;
  }
  producer.join();
  EXPECT_EQ(seenFilling, 0);
  EXPECT_EQ(changedWhileShown, 0);
  EXPECT_EQ(wentBack, 0);
  EXPECT_EQ(lastRound, kRounds) << "the last published data is shown at the end";
  EXPECT_GT(draws, 0);
}

}  // namespace
}  // namespace _korva_framework
