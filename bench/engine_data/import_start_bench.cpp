// The import's start over the work folders earlier runs left in the offline
// folder (folders of unpacked archives, and a few holding an install to
// take back): each is found, locked, finished and removed. Against the bare
// removal of the same folders (listed once, each opened, locked, emptied
// and removed), which is what the start cannot do without.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/compare.h"
#include "bench/common/scratch_dir.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/data/offline/import/CQVMDOfflineImport.h"
#include "engine/system/CVComServer.h"
#include "tools/datagen/digest.h"

namespace {

namespace dg = korva::datagen;
namespace fs = std::filesystem;
using namespace _korva_vi;

// Of every this many folders, one holds an install to take back.
constexpr int kInstallEvery = 1000;

struct StartWorld {
  StartWorld() {
    const std::string root = dir.slashed();
    offline = root + "vmp/";
    for (const char* sub : {"cfg/", "sty/", "idr/", "vmp/h/", "tmp/"}) {
      fs::create_directories(root + sub);
    }
    _korva_framework::CVComServer::InitComServer();
    const auto str = [](const std::string& s) { return CVString(s.c_str()); };
    ok = cfg.Init(str(root + "cfg/"), str(root + "sty/"), str(root + "idr/"), str(root + "vmp/h/"),
                  str(root + "tmp/")) == 1;
  }
  korva::bench::ScratchDir dir{"korva_import_start_bench"};
  std::string offline;
  CQVDEDataCfg cfg;
  bool ok = false;
};

StartWorld& Shared() {
  static StartWorld world;
  return world;
}

void Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// An intent of an install that put nothing in place yet, in the form
// every version of the start reads (without births).
std::string Intent() {
  const std::string body =
      "korva import install 2\npackage beijing\ndat 0 0\nsearch 0 0\n"
      "source none \nfile 0 0 0 0 0 0 0 0\nrecord 0\n\n";
  return body + "check " + dg::md5_hex(dg::to_bytes(body)) + "\n";
}

// `count` work folders in `area` as runs that ended inside them left them:
// named as the import names them (its own inode in its name), each with an
// unpacked archive's files; one in kInstallEvery with an install's intent.
void Leave(const std::string& area, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string making = area + "making";
    fs::create_directories(making);
    struct stat st {};
    ::stat(making.c_str(), &st);
    const std::string name = area + ".import-abcdef.own-" + std::to_string(st.st_ino);
    fs::rename(making, name);
    fs::create_directories(name + "/archive/vmp");
    Write(name + "/archive/vmp/beijing.poi", "POI");
    if (i % kInstallEvery == 0) Write(name + "/install", Intent());
  }
}

int Left(const std::string& area) {
  int left = 0;
  for (const auto& e : fs::directory_iterator(area)) {
    left += e.path().filename().string().rfind(".import-", 0) == 0 ? 1 : 0;
  }
  return left;
}

void Start(benchmark::State& state) {
  StartWorld& w = Shared();
  if (!w.ok) return state.SkipWithError("no world");
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Leave(w.offline, count);
    state.ResumeTiming();
    {
      CQVMDOfflineImport import;
      if (import.Init(CVString(w.offline.c_str()), CVString((w.offline + "h/").c_str()), &w.cfg,
                      nullptr, nullptr, nullptr) != 1) {
        return state.SkipWithError("no start");
      }
    }
    state.PauseTiming();
    if (Left(w.offline) != 0) return state.SkipWithError("work folders left");
    state.ResumeTiming();
  }
}

// Empties the folder open on `fd` (files and folders below it) and closes it.
void Empty(int fd) {
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) return ::close(fd), void();
  std::vector<std::pair<std::string, bool>> names;
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back({n, e->d_type == DT_DIR});
  }
  for (const auto& [n, folder] : names) {
    if (folder) Empty(::openat(::dirfd(d), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    ::unlinkat(::dirfd(d), n.c_str(), folder ? AT_REMOVEDIR : 0);
  }
  ::closedir(d);
}

void Remove(benchmark::State& state) {
  StartWorld& w = Shared();
  if (!w.ok) return state.SkipWithError("no world");
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Leave(w.offline, count);
    state.ResumeTiming();
    const int area = ::open(w.offline.c_str(), O_RDONLY | O_DIRECTORY);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(w.offline)) {
      const std::string n = e.path().filename().string();
      if (n.rfind(".import-", 0) == 0) names.push_back(n);
    }
    for (const std::string& n : names) {
      const int fd = ::openat(area, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      ::flock(fd, LOCK_EX | LOCK_NB);
      Empty(::dup(fd));
      ::unlinkat(area, n.c_str(), AT_REMOVEDIR);
      ::close(fd);
    }
    ::close(area);
    state.PauseTiming();
    if (Left(w.offline) != 0) return state.SkipWithError("work folders left");
    state.ResumeTiming();
  }
}

const int kRegistered = [] {
  const auto configure = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Arg(1000)->Arg(4000)->Iterations(3);
  };
  korva::bench::both(korva::bench::compare("OfflineImportStartLeftFolders", "left work folders",
                                           "removal", Start, Remove),
                     configure);
  return 0;
}();

}  // namespace
