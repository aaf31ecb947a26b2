// A process that exits with a map on screen: the test runs itself again as a
// child that opens a map view over the served block world, lets it load,
// keeps the view and its engine control alive and calls exit(). The child
// tells the parent on a pipe just before; from then it must be gone, with
// status 0 (the sanitizers' exit checks included). A hang at exit (a thread
// that is never let go) never ends: the bound is only generous enough that a
// loaded machine running the sanitizers' exit checks stays well inside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mapsdk/view/tests/served_map_support.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr const char* kChildVariable = "KORVA_MAP_EXIT_CHILD_FD";
constexpr std::chrono::seconds kExitBound{15};

// What the child keeps alive up to exit(): reachable from a static, so the
// leak check at exit does not count it.
struct LiveMap {
  std::unique_ptr<served_map::ServedBlockWorld> world;
  std::optional<korva::ui::driver::Driver> driver;
  std::shared_ptr<korva::ui::ViewController> root;
  std::shared_ptr<MapView> view;
};
LiveMap* g_live = nullptr;

// The child's part: exits the process, or fails the test it runs in.
void openMapAndExit(int fd) {
  g_live = new LiveMap();
  g_live->world = served_map::serveBlockWorld("exit", nullptr, false);
  ASSERT_NE(nullptr, g_live->world);
  korva::ui::driver::DriverOptions options;
  options.screen = {375, 667};
  options.scale = 2;
  options.nativeScale = 2;
  g_live->driver.emplace(options);
  g_live->root = std::make_shared<korva::ui::ViewController>();
  ASSERT_TRUE(g_live->driver->showRoot(g_live->root));
  g_live->view = MapView::create({0, 0, 375, 667});
  g_live->root->view()->addSubview(g_live->view);
  QRMapStatus status = g_live->view->getMapStatus();
  const auto corner = served_map::bw::TileCorner(0, 0);
  status.level = 16;
  status.center = QRPointMake(corner.x + 512, corner.y + 512);
  g_live->view->setMapStatus(status);
  MapView& view = *g_live->view;
  ASSERT_TRUE(g_live->driver->waitUntil(
      [&] {
        view.setDrawFlag(true);
        view.drawFrame();
        g_live->driver->runUntilIdle();
        return view.isMapLoadFinish();
      },
      60s));
  ASSERT_NE(nullptr, QRMapViewManager::sharedInstance().getCMapControlWithMapView(g_live->view));
  const char ready = 'x';
  ASSERT_EQ(1, write(fd, &ready, 1));
  std::exit(0);
}

TEST(MapExitTest, ProcessWithLiveMapViewAndControlExits) {
  if (const char* fd = std::getenv(kChildVariable)) {
    openMapAndExit(std::atoi(fd));
    return;
  }
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  // Only the write end reaches the child.
  ASSERT_EQ(0, fcntl(fds[0], F_SETFD, FD_CLOEXEC));
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back(std::string(kChildVariable) + "=" + std::to_string(fds[1]));
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=MapExitTest.ProcessWithLiveMapViewAndControlExits";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data());
  close(fds[1]);
  ASSERT_EQ(0, spawned);

  // Loading the map may take long under the sanitizers on a busy machine;
  // a child that fails before its exit() closes the pipe without a byte.
  char ready = 0;
  ssize_t got = 0;
  pollfd wait{fds[0], POLLIN, 0};
  if (poll(&wait, 1, 180000) == 1) got = read(fds[0], &ready, 1);
  close(fds[0]);
  const auto exiting = std::chrono::steady_clock::now();
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() - exiting < kExitBound) {
    std::this_thread::sleep_for(5ms);
  }
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_EQ(1, got) << "the child failed before it exited with its map open";
  EXPECT_EQ(child, done) << "still running " << kExitBound.count() << " s after exit()";
  EXPECT_TRUE(done == child && WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "status " << status;
}

}  // namespace
