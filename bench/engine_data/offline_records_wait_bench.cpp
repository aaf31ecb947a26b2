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
#include <thread>

#include "bench/engine_data/offline_bench_root.h"
#include "engine/base/CVArray.h"
#include "engine/base/CVMutex.h"
#include "engine/data/offline/CQVMDFrame.h"
#include "engine/data/offline/CQVMDOffline.h"

namespace {

using namespace _korva_vi;

constexpr std::uint64_t kPackageSize = 512ull << 20;
constexpr int kGetAll = 200;
// How often the UI asks: a few times a frame.
constexpr auto kAskEvery = std::chrono::milliseconds(5);

// The data root and the city maps' manager on it, with the open package's
// frame and its lock, as the offline store lends them.
struct World {
  World() {
    frameLock.Create(nullptr, 1);
    ok = root.ok && manager.Init(CVString(root.offline.c_str()), CVString(root.second.c_str()),
                                 &root.cfg, &frame, &frameLock) == 1;
  }
  korva::bench::OfflineBenchRoot root{"korva_offline_records_wait_bench", kPackageSize};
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
  double longest = 0;
  std::int64_t asked = 0;
  for (auto _ : state) {
    state.PauseTiming();
    w.root.CopyIn();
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
