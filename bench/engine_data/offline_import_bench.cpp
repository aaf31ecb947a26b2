// The import of a copied 1 GiB offline package: the package scan reads the
// user's file once into a private copy, checks the copy and moves it over
// the installed package. Against a plain copy of the same file (read, write,
// sync, rename over the last copy), which is what the private copy adds to
// the check and the move; with search data
// waiting for the package, the copy also takes the file's MD5, against the
// same copy followed by the engine's MD5 of the file. The bytes the process
// read and wrote per import are counted from /proc/self/io.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/compare.h"
#include "bench/engine_data/offline_bench_root.h"
#include "engine/base/MD5.h"
#include "engine/data/offline/import/CQVMDOfflineImport.h"

namespace {

namespace fs = std::filesystem;
using namespace _korva_vi;

constexpr std::uint64_t kPackageSize = 1ull << 30;

// What the process has read and written so far (rchar, wchar).
struct IoCounts {
  std::uint64_t read = 0, written = 0;
  static IoCounts Now() {
    IoCounts io;
    std::ifstream in("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (in >> key >> value) {
      if (key == "rchar:") io.read = value;
      if (key == "wchar:") io.written = value;
    }
    return io;
  }
};

// The data root, and an import on it.
struct World {
  World() {
    ok = root.ok && import.Init(CVString(root.offline.c_str()), CVString(root.second.c_str()),
                                &root.cfg, nullptr, nullptr, nullptr) == 1;
  }
  korva::bench::OfflineBenchRoot root{"korva_offline_import_bench", kPackageSize};
  CQVMDOfflineImport import;
  bool ok = false;
};

World& Shared() {
  static World world;
  return world;
}

// Adds what was read and written since `before` to `total`.
void AddSince(const IoCounts& before, IoCounts& total) {
  const IoCounts after = IoCounts::Now();
  total.read += after.read - before.read;
  total.written += after.written - before.written;
}

// The bytes read and written per iteration, in MiB.
void Count(benchmark::State& state, const IoCounts& total) {
  const double mib = 1024.0 * 1024.0;
  state.counters["cmp_read_MiB"] =
      benchmark::Counter(static_cast<double>(total.read) / mib, benchmark::Counter::kAvgIterations);
  state.counters["cmp_written_MiB"] = benchmark::Counter(static_cast<double>(total.written) / mib,
                                                         benchmark::Counter::kAvgIterations);
}

template <bool kHeld>
void ImportPackage(benchmark::State& state) {
  World& w = Shared();
  if (!w.ok) return state.SkipWithError("no world");
  IoCounts io;
  for (auto _ : state) {
    state.PauseTiming();
    w.root.CopyIn();
    // Something waiting for the name makes the import take the copy's MD5.
    std::error_code ec;
    if (kHeld) fs::create_directories(w.root.offline + w.root.kName + ".held/0", ec);
    const IoCounts before = IoCounts::Now();
    state.ResumeTiming();
    if (w.import.OnUsrcityImportDat(1, 0) != 1) return state.SkipWithError("not installed");
    state.PauseTiming();
    AddSince(before, io);
    state.ResumeTiming();
  }
  Count(state, io);
}

// Reads `from` into a new file beside `to` through a 1 MiB buffer, syncs it
// and renames it over `to` (as the import replaces the installed package);
// with `md5`, reads the copy again for its MD5 first.
bool CopyFile(const std::string& from, const std::string& to, bool md5) {
  const std::string fresh = to + ".new";
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<unsigned char> chunk(1 << 20);
  bool ok = in >= 0 && out >= 0;
  for (ssize_t n = 1; ok && n > 0;) {
    n = ::read(in, chunk.data(), chunk.size());
    ok = n >= 0 && ::write(out, chunk.data(), static_cast<std::size_t>(n)) == n;
  }
  ok = ok && ::fsync(out) == 0;
  if (ok && md5) {
    MD5_CTX context;
    MD5::MD5Init(&context);
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(out, chunk.data(), chunk.size(), at);
      if (n <= 0) break;
      MD5::MD5Update(&context, chunk.data(), static_cast<unsigned>(n));
      at += n;
    }
    unsigned char digest[16];
    MD5::MD5Final(digest, &context);
    benchmark::DoNotOptimize(digest);
  }
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
  return ok && ::rename(fresh.c_str(), to.c_str()) == 0;
}

template <bool kMd5>
void CopyPackage(benchmark::State& state) {
  World& w = Shared();
  if (!w.ok) return state.SkipWithError("no world");
  const std::string to = w.root.offline + "copy";
  IoCounts io;
  for (auto _ : state) {
    const IoCounts before = IoCounts::Now();
    if (!CopyFile(w.root.master, to, kMd5)) return state.SkipWithError("copy failed");
    state.PauseTiming();
    AddSince(before, io);
    state.ResumeTiming();
  }
  Count(state, io);
}

const int kRegistered = [] {
  const auto configure = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
  };
  korva::bench::both(korva::bench::compare("OfflineImportPackage", "1 GiB package", "copy",
                                           ImportPackage<false>, CopyPackage<false>),
                     configure);
  korva::bench::both(
      korva::bench::compare("OfflineImportPackageHeld", "1 GiB package, search data waiting",
                            "copy+md5", ImportPackage<true>, CopyPackage<true>),
      configure);
  return 0;
}();

}  // namespace
