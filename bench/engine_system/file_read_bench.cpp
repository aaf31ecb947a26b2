// Reading a 256 MiB file from start to end in pieces of 4 KiB and 64 KiB
// (the file is in the page cache after the first run): through CVFile, and
// through a plain C stream (fopen, fread) as reference. Both sides count
// the bytes they got and report an error when they differ from the file's
// size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/compare.h"
#include "bench/common/scratch_dir.h"
#include "engine/system/CVFile.h"

namespace {

using _korva_vi::CVFile;
using _korva_vi::CVString;

constexpr std::size_t kFileSize = 256u << 20;

struct File {
  File() {
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
    std::ofstream out(path, std::ios::binary);
    for (std::size_t done = 0; done < kFileSize; done += block.size()) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    ok = static_cast<bool>(out);
  }
  korva::bench::ScratchDir dir{"korva_file_read_bench"};
  std::string path = (dir.path() / "large.dat").string();
  bool ok = false;
};

const File& Shared() {
  static File file;
  return file;
}

// Runs `readAll` (which answers the bytes it read) once per iteration.
template <class ReadAll>
void Run(benchmark::State& state, std::size_t piece, ReadAll readAll) {
  const File& file = Shared();
  if (!file.ok) {
    state.SkipWithError("cannot write the file");
    return;
  }
  std::vector<char> buffer(piece);
  for (auto _ : state) {
    const std::size_t got = readAll(file.path, buffer);
    if (got != kFileSize) {
      state.SkipWithError("not the whole file read");
      return;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

std::size_t ThroughCVFile(const std::string& path, std::vector<char>& buffer) {
  CVFile f;
  if (!f.Open(CVString(path.c_str()), _korva_vi::VFILE_MODE_READ)) return 0;
  std::size_t total = 0;
  while (const unsigned long n = f.Read(buffer.data(), buffer.size())) total += n;
  return total;
}

std::size_t ThroughStdio(const std::string& path, std::vector<char>& buffer) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  std::size_t total = 0;
  while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), f)) total += n;
  std::fclose(f);
  return total;
}

const int registered = [] {
  for (const std::size_t piece : {std::size_t{4} << 10, std::size_t{64} << 10}) {
    const std::string name = "file_read_" + std::to_string(piece >> 10) + "KiB";
    const auto pair = korva::bench::compare(
        name, "256 MiB in " + std::to_string(piece >> 10) + " KiB reads", "fread",
        [piece](benchmark::State& state) { Run(state, piece, ThroughCVFile); },
        [piece](benchmark::State& state) { Run(state, piece, ThroughStdio); });
    korva::bench::both(pair, [](benchmark::internal::Benchmark* b) {
      b->Unit(benchmark::kMillisecond)->UseRealTime();
    });
  }
  return 0;
}();

}  // namespace
