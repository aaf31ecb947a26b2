// What a user sees of an install: while a copied 512 MiB package is
// imported on the import's own thread, the UI asks for the offline records
// every few milliseconds (action 200, as the facade passes it to the city
// maps' manager) and each answer's wait is taken. The longest wait is the
// figure (max_wait_ms): a getter must never wait for the install's work on
// the package, only for a record's change (the goal is under 50 ms).
// The benchmark's time is the install's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/common/scratch_dir.h"
#include "engine/base/CVArray.h"
#include "engine/base/CVMutex.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/data/offline/CQVMDFrame.h"
#include "engine/data/offline/CQVMDOffline.h"
#include "engine/system/CVComServer.h"
#include "tools/datagen/config_files.h"
#include "tools/datagen/offline_package.h"
#include "tools/datagen/world.h"

namespace {

namespace dg = korva::datagen;
namespace fs = std::filesystem;
using namespace _korva_vi;

constexpr std::uint64_t kPackageSize = 512ull << 20;
constexpr int kCity = 131;
const char kName[] = "beijing";
constexpr int kGetAll = 200;
// How often the UI asks: a few times a frame.
constexpr auto kAskEvery = std::chrono::milliseconds(5);

// The data root with a directory that knows the city, the city maps'
// manager on it (with the open package's frame and its lock, as the offline
// store lends them) and the package a user copies in (kept apart; each
// import gets a link to it).
struct World {
  World() {
    const std::string root = dir.slashed();
    offline = root + "vmp/";
    second = root + "copied/";
    for (const char* sub : {"cfg/", "sty/", "idr/", "vmp/h/", "tmp/", "copied/"}) {
      fs::create_directories(root + sub);
    }
    _korva_framework::CVComServer::InitComServer();
    frameLock.Create(nullptr, 1);
    const auto str = [](const std::string& s) { return CVString(s.c_str()); };
    dg::DirectoryCity city;
    city.id = kCity;
    city.name = "Beijing";
    city.pinyin = kName;
    city.alias = "bj";
    city.bound = {12900000, 4800000, 12990000, 4880000};
    dg::PackageSpec spec;
    spec.city_id = kCity;
    spec.version = 20240601;
    spec.city_bound = city.bound;
    spec.grid_bound = dg::align_to_world(spec.city_bound, dg::world_tile_side(14));
    spec.lowest_level = 16;
    spec.highest_level = 18;
    dg::PackageRange range = *dg::world_range(spec.grid_bound, 18, 3);
    range.tiles.push_back({0, 0, dg::to_bytes("tile")});
    spec.ranges = {range};
    spec.pad_to = kPackageSize;
    dg::Package package;
    std::string error;
    ok = cfg.Init(str(root + "cfg/"), str(root + "sty/"), str(root + "idr/"), str(root + "vmp/h/"),
                  str(root + "tmp/")) == 1 &&
         dg::write_file(root + "cfg/DVDirectory.cfg", *dg::directory_file({city}, 3000, 1),
                        &error) &&
         cfg.directory.Init(str(root + "cfg/")) == 1 && dg::build_package(spec, package, &error) &&
         dg::write_file(root + "package", package.file, &error);
    ok = ok && manager.Init(str(offline), str(second), &cfg, &frame, &frameLock) == 1;
    master = root + "package";
  }
  korva::bench::ScratchDir dir{"korva_offline_records_wait_bench"};
  std::string offline, second, master;
  CQVDEDataCfg cfg;
  CQVMDFrame frame;
  CVMutex frameLock;
  CQVMDOffline manager;
  bool ok = false;
};

World& Shared() {
  static World world;
  return world;
}

void RecordsWaitDuringInstall(benchmark::State& state) {
  World& w = Shared();
  if (!w.ok) return state.SkipWithError("no world");
  const std::string copied = w.second + kName + ".dat_svc";
  double longest = 0;
  std::int64_t asked = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::create_hard_link(w.master, copied, ec);
    state.ResumeTiming();
    std::atomic<bool> done{false};
    int installed = 0;
    std::thread install([&] {
      installed = w.manager.Import().OnUsrcityImportDat(1, 0);
      done = true;
    });
    while (!done) {
      CVArray<CQVDCUserdatRecord> records;
      void* out = &records;
      const auto asking = std::chrono::steady_clock::now();
      w.manager.OnCommand(kGetAll, nullptr, &out);
      const std::chrono::duration<double, std::milli> waited =
          std::chrono::steady_clock::now() - asking;
      longest = std::max(longest, waited.count());
      ++asked;
      std::this_thread::sleep_for(kAskEvery);
    }
    install.join();
    if (installed != 1) return state.SkipWithError("not installed");
  }
  state.counters["max_wait_ms"] = longest;
  state.counters["asked"] =
      benchmark::Counter(static_cast<double>(asked), benchmark::Counter::kAvgIterations);
}

BENCHMARK(RecordsWaitDuringInstall)
    ->Name("OfflineRecordsWaitDuringInstall/512MiB")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
