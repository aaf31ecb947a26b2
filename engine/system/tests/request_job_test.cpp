/*
 * Drives CVRequestJobManager with fake clients to pin down when jobs may start. A job's URL gives
 * it a level, 0 for foreground or 1 for background, and a queued mark; foreground jobs marked 0
 * start inside AddRequestJob(), the others wait for the manager's worker. The fakes log their
 * starts and report themselves running until Finish(), so a test decides how long a job holds back
 * those behind it. Starts made by the worker are awaited with Eventually().
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "engine/system/CVRequestJobManager.h"
#include "engine/system/tests/manual_ticks.h"

using namespace _korva_vi;
using namespace _korva_vi::vi_map;
using korva_test::Eventually;

namespace {

std::string Narrow(const CVString& s) {
  std::string out;
  for (int i = 0; i < s.GetLength(); ++i) out += static_cast<char>(s.GetAt(i));
  return out;
}

// A client whose request runs until the test finishes it.
class FakeClient : public CVRequestJobClient {
 public:
  // The flag goes up under the lock that Started() also takes. So once a test has seen the start
  // through StartCount(), its Finish() comes after the flag was set and cannot be undone by this
  // call.
  int Request(const CVString& url) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    started.push_back(Narrow(url));
    m_running = true;
    return 1;
  }
  bool IsRequestJobIsRunning() override {
    ++polls;
    return m_running.load();
  }
  void Finish() { m_running = false; }
  std::vector<std::string> Started() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return started;
  }
  size_t StartCount() { return Started().size(); }

 private:
  std::mutex m_mutex;
  std::vector<std::string> started;
  std::atomic<bool> m_running{false};

 public:
  std::atomic<int> polls{0};
};

CVRequestJob Job(FakeClient& c, const char* url) { return CVRequestJob(&c, CVString(url)); }

}  // namespace

TEST(RequestJobTest, LevelsComeFromTheQtParameter) {
  struct Case {
    const char* url;
    int level;
    int queued;
  } cases[] = {
      {"http://h/p?qt=vUnit&x=1", 0, 0}, {"http://h/p?qt=rc_status&x=1", 0, 0},
      {"http://h/p?qt=poi&x=1", 0, 1},   {"http://h/p?qt=taskcity&x=1", 0, 1},
      {"http://h/p?qt=vVer&x=1", 1, 0},  {"http://h/p?qt=vcfg&x=1", 1, 0},
      {"http://h/p?qt=log&x=1", 1, 1},   {"http://h/p?qt=VUNIT&x=1", 0, 1},
      {"http://h/p?x=1&qt=vVer", 0, 1},  {"http://h/p?x=1", 0, 1},
      {"http://h/p?qt=&x=1", 0, 1},      {"http://h/p?qt=vVer&qt=vUnit&", 1, 0},
  };
  // Case matters (VUNIT is not vUnit), and the first qt wins when there are two. An unknown, empty
  // or absent value gives level 0, queued 1. The x=1&qt=vVer row gets that default too: its qt is
  // neither first nor followed by &.
  for (const Case& c : cases) {
    const tagRequestJobLevel l = CVRequestJob(nullptr, CVString(c.url)).GetJobLevel();
    EXPECT_EQ(l.level, c.level) << c.url;
    EXPECT_EQ(l.queued, c.queued) << c.url;
    EXPECT_TRUE(l.name.IsEmpty());
  }
}

TEST(RequestJobTest, AStartAtOnceJobRunsOnTheAddingThreadAndHoldsBackQueuedWork) {
  CVRequestJobManager man;
  FakeClient now, later;
  CVRequestJob job = Job(now, "http://h/?qt=vUnit&a=1");
  CVRequestJob queued = Job(later, "http://h/?qt=poi&a=2");
  EXPECT_EQ(man.AddRequestJob(job), 1);
  EXPECT_EQ(job.GetHaveProc(), 1);
  // Checked with no waiting: the request has been made by the time AddRequestJob() returns, and
  // the caller's own job object carries the mark.
  EXPECT_EQ(now.Started(), std::vector<std::string>{"http://h/?qt=vUnit&a=1"});
  man.AddRequestJob(queued);
  EXPECT_EQ(queued.GetHaveProc(), 0);
  EXPECT_EQ(later.StartCount(), 0u);
  now.Finish();
  ASSERT_TRUE(Eventually([&] { return later.StartCount() == 1; }));
  EXPECT_EQ(now.StartCount(), 1u) << "a finished job is dropped, not restarted";
}

TEST(RequestJobTest, QueuedForegroundJobsRunOneAfterAnother) {
  CVRequestJobManager man;
  FakeClient a, b;
  CVRequestJob ja = Job(a, "u?qt=poi&1"), jb = Job(b, "u?qt=poi&2");
  man.AddRequestJob(ja);
  man.AddRequestJob(jb);
  ASSERT_TRUE(Eventually([&] { return a.StartCount() == 1; }));
  EXPECT_EQ(b.StartCount(), 0u);
  a.Finish();
  ASSERT_TRUE(Eventually([&] { return b.StartCount() == 1; }));
}

TEST(RequestJobTest, BackgroundJobsWaitForAnIdleEmptyForeground) {
  CVRequestJobManager man;
  FakeClient fg, bg;
  // vVer is level 1, queued 0 in the table above, yet it waits here: starting at once is for level
  // 0 only. The foreground job goes in first so that it already runs when the other arrives.
  CVRequestJob jbg = Job(bg, "u?qt=vVer&1"), jfg = Job(fg, "u?qt=vUnit&1");
  man.AddRequestJob(jfg);
  man.AddRequestJob(jbg);
  // Let the worker look at the running foreground job in several passes;
  // the background job must not start in any of them.
  ASSERT_TRUE(Eventually([&] { return fg.polls.load() >= 5; }));
  EXPECT_EQ(bg.StartCount(), 0u);
  fg.Finish();
  ASSERT_TRUE(Eventually([&] { return bg.StartCount() == 1; }));
}

TEST(RequestJobTest, RemovingAJobBeforeItsTurnMeansItNeverStarts) {
  CVRequestJobManager man;
  FakeClient busy, two, gone;
  CVRequestJob jbusy = Job(busy, "u?qt=vUnit&0");
  CVRequestJob first = Job(two, "u?qt=poi&first"), second = Job(two, "u?qt=poi&second");
  CVRequestJob jgone = Job(gone, "u?qt=vFile&x");
  man.AddRequestJob(jbusy);
  man.AddRequestJob(first);
  man.AddRequestJob(second);
  man.AddRequestJob(jgone);
  // Jobs are matched by client, so the key needs no URL.
  man.RemoveRequestJob(CVRequestJob(&two, CVString()));
  man.RemoveRequestJob(CVRequestJob(&gone, CVString()));
  busy.Finish();
  ASSERT_TRUE(Eventually([&] { return two.StartCount() == 1; }));
  EXPECT_EQ(two.Started(), std::vector<std::string>{"u?qt=poi&second"})
      << "only the first job of a client goes";
  two.Finish();
  man.Shutdown();
  EXPECT_EQ(gone.StartCount(), 0u);
}

// What the HTTP client does: a request made while its previous one still runs
// replaces only a waiting job, and the end of the running request takes the
// running job, so the newer one starts next.
TEST(RequestJobTest, ARequestMadeDuringARunningOneStartsWhenThatEnds) {
  CVRequestJobManager man;
  FakeClient client, other;
  CVRequestJob running = Job(client, "u?qt=poi&running");
  man.AddRequestJob(running);
  ASSERT_TRUE(Eventually([&] { return client.StartCount() == 1; }));
  const CVRequestJob self(&client, CVString());
  // First pass: the client's only job is running, so nothing is removed and `replaced` waits.
  // Second pass: `replaced` is removed and `newest` takes its place, leaving one running and one
  // waiting.
  for (const char* url : {"u?qt=poi&replaced", "u?qt=poi&newest"}) {
    man.RemoveWaitingRequestJob(self);
    CVRequestJob next = Job(client, url);
    man.AddRequestJob(next);
  }
  client.Finish();
  man.RemoveStartedRequestJob(self);
  ASSERT_TRUE(Eventually([&] { return client.StartCount() == 2; }));
  EXPECT_EQ(client.Started(), (std::vector<std::string>{"u?qt=poi&running", "u?qt=poi&newest"}));

  // A client going away takes all of its jobs, the running one and a waiting one.
  CVRequestJob waiting = Job(client, "u?qt=poi&never");
  man.AddRequestJob(waiting);
  man.RemoveAllRequestJobs(self);
  client.Finish();
  // Queued foreground jobs go in order, so had `never` stayed, it would have started before the
  // probe and the count below would be 3.
  CVRequestJob probe = Job(other, "u?qt=poi&probe");
  man.AddRequestJob(probe);
  ASSERT_TRUE(Eventually([&] { return other.StartCount() == 1; }));
  man.Shutdown();
  EXPECT_EQ(client.StartCount(), 2u);
}
