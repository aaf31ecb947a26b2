// A power cut at each file operation of small pieces of work below a root:
// after it, the root holds what the disk held for sure at that moment, in
// place (each file and folder on its inode), and nothing outside changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/file-faults/file_faults.h"
#include "tools/file-faults/tests/seam_fixture.h"

namespace seam_test {
namespace {

// The descriptors a piece of work opened, by the names its steps give them.
struct Work {
  std::string dir;
  std::map<std::string, int> fds;

  std::string At(const std::string& path) const { return dir + "/" + path; }
  void Close() {
    for (const auto& [name, fd] : fds) {
      if (fd >= 0) ::close(fd);
    }
    fds.clear();
  }
};

// One counted file operation of a piece of work (and calls the seam never
// counts); false when it did not answer as it should.
struct Step {
  std::string what;
  std::function<bool(Work&)> run;
};

Step Open(const std::string& name, const std::string& path, int flags) {
  return {"open " + path, [=](Work& w) {
            return (w.fds[name] = ::open(w.At(path).c_str(), flags | O_CLOEXEC, 0644)) >= 0;
          }};
}
Step OpenFolder(const std::string& name, const std::string& path) {
  return Open(name, path, O_RDONLY | O_DIRECTORY);
}
Step Write(const std::string& name, const std::string& text) {
  return {"write " + name, [=](Work& w) {
            return ::write(w.fds[name], text.data(), text.size()) ==
                   static_cast<ssize_t>(text.size());
          }};
}
Step WriteAt(const std::string& name, const std::string& text, off_t at) {
  return {"pwrite " + name, [=](Work& w) {
            return ::pwrite(w.fds[name], text.data(), text.size(), at) ==
                   static_cast<ssize_t>(text.size());
          }};
}
Step Sync(const std::string& name) {
  return {"fsync " + name, [=](Work& w) { return ::fsync(w.fds[name]) == 0; }};
}
Step Shorten(const std::string& name, off_t size) {
  return {"ftruncate " + name, [=](Work& w) { return ::ftruncate(w.fds[name], size) == 0; }};
}
Step ShortenAt(const std::string& path, off_t size) {
  return {"truncate " + path, [=](Work& w) { return ::truncate(w.At(path).c_str(), size) == 0; }};
}
Step Grow(const std::string& name, off_t size) {
  return {"fallocate " + name, [=](Work& w) { return ::fallocate(w.fds[name], 0, 0, size) == 0; }};
}
Step Rename(const std::string& from, const std::string& to) {
  return {"rename " + from + " " + to,
          [=](Work& w) { return ::rename(w.At(from).c_str(), w.At(to).c_str()) == 0; }};
}
Step Exchange(const std::string& a, const std::string& b) {
  return {"exchange " + a + " " + b, [=](Work& w) {
            return ::renameat2(AT_FDCWD, w.At(a).c_str(), AT_FDCWD, w.At(b).c_str(),
                               RENAME_EXCHANGE) == 0;
          }};
}
Step Unlink(const std::string& path) {
  return {"unlink " + path, [=](Work& w) { return ::unlink(w.At(path).c_str()) == 0; }};
}
Step RemoveFolder(const std::string& path) {
  return {"unlinkat " + path + " AT_REMOVEDIR",
          [=](Work& w) { return ::unlinkat(AT_FDCWD, w.At(path).c_str(), AT_REMOVEDIR) == 0; }};
}
Step MakeFolder(const std::string& path) {
  return {"mkdir " + path, [=](Work& w) { return ::mkdir(w.At(path).c_str(), 0755) == 0; }};
}
// Names the unnamed file `name` (O_TMPFILE) through /proc, as the platform
// library's private copies are named.
Step Name(const std::string& name, const std::string& path) {
  return {"linkat " + name + " " + path, [=](Work& w) {
            const std::string self = "/proc/self/fd/" + std::to_string(w.fds[name]);
            return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, w.At(path).c_str(),
                            AT_SYMLINK_FOLLOW) == 0;
          }};
}
// Writes `text` through a stream of our own over the descriptor `name`
// (as the engine's files are), then reads it on: the read hands the
// write on through the descriptor, inside the one operation it counts.
Step StreamWrite(const std::string& name, const std::string& text) {
  return {
      "fwrite, fread " + name, [=](Work& w) {
        static constexpr cookie_io_functions_t kThrough = {
            [](void* fd, char* buffer, std::size_t size) {
              return ::read(static_cast<int>(reinterpret_cast<std::intptr_t>(fd)), buffer, size);
            },
            [](void* fd, const char* buffer, std::size_t size) {
              return ::write(static_cast<int>(reinterpret_cast<std::intptr_t>(fd)), buffer, size);
            },
            [](void* fd, off64_t* at, int whence) {
              const off_t now =
                  ::lseek(static_cast<int>(reinterpret_cast<std::intptr_t>(fd)), *at, whence);
              *at = now;
              return now < 0 ? -1 : 0;
            },
            nullptr};
        FILE* stream =
            ::fopencookie(reinterpret_cast<void*>(std::intptr_t{w.fds[name]}), "r+", kThrough);
        char more[4];
        const bool ok =
            stream != nullptr && std::fwrite(text.data(), 1, text.size(), stream) == text.size();
        if (ok) std::fread(more, 1, sizeof more, stream);
        const bool clean = ok && std::ferror(stream) == 0;
        if (stream != nullptr) std::fclose(stream);
        return clean;
      }};
}
Step Refused(Step step, int error) {
  return {step.what + " (refused)", [=](Work& w) { return !step.run(w) && errno == error; }};
}
// `calls` (that the seam never counts), then `step`.
Step After(const std::string& what, std::function<bool(Work&)> calls, Step step) {
  return {what + ", " + step.what, [=](Work& w) { return calls(w) && step.run(w); }};
}

bool RunSteps(const std::vector<Step>& steps, Work& work) {
  for (const Step& step : steps) {
    if (!step.run(work)) {
      std::fprintf(stderr, "step \"%s\" answered wrongly: %s\n", step.what.c_str(),
                   strerror(errno));
      return false;
    }
  }
  return true;
}

// What must stand after a cut: a file's data (a folder's path ends in
// '/'), and the path whose inode it must have: by default its own when it
// was there before the work; none (kMade) for what the work made.
struct Expect {
  Expect(const char* data = "") : data(data) {}
  Expect(const char* data, const std::string& from) : data(data), from(from) {}

  std::string data;
  std::optional<std::string> from;
};
const std::string kMade;
using Want = std::map<std::string, Expect>;
using Files = std::map<std::string, std::string>;

// From `done` steps on, a cut leaves `want`.
struct Stage {
  std::size_t done;
  Want want;
};
struct Case {
  const char* what;
  Files before;
  std::vector<Step> steps;
  std::vector<Stage> stages;
};

std::vector<Case> Cases() {
  return {
      {"a write stands once its file is synced",
       {{"root/f", "old"}},
       {Open("f", "root/f", O_RDWR), WriteAt("f", "NEW", 0), Sync("f"),
        WriteAt("f", "-and-longer", 3)},
       {{0, {{"root/f", {"old"}}}}, {3, {{"root/f", {"NEW"}}}}}},
      {"a file made stands once its folder is synced, with the data synced before",
       {{"root/d/", ""}},
       {Open("n", "root/d/new", O_CREAT | O_WRONLY), Write("n", "data"), Sync("n"),
        OpenFolder("d", "root/d"), Sync("d"), Write("n", "more")},
       {{0, {{"root/d/", {""}}}}, {5, {{"root/d/new", {"data", kMade}}}}}},
      {"a file made and named for sure, its data never synced, is empty",
       {{"root/", ""}},
       {Open("n", "root/new", O_CREAT | O_WRONLY), Write("n", "data"), OpenFolder("r", "root"),
        Sync("r"), Write("n", "more")},
       {{0, {{"root/", {""}}}}, {4, {{"root/new", {"", kMade}}}}}},
      {"a move between folders synced on one of them is undone whole",
       {{"root/a/x", "X"}, {"root/b/x", "Y"}},
       {OpenFolder("a", "root/a"), OpenFolder("b", "root/b"), Rename("root/a/x", "root/b/x"),
        Sync("b"), Sync("a")},
       {{0, {{"root/a/x", {"X"}}, {"root/b/x", {"Y"}}}},
        {5, {{"root/a/", {""}}, {"root/b/x", {"X", "root/a/x"}}}}}},
      {"an exchange stands once both folders are synced",
       {{"root/a/x", "X"}, {"root/b/y", "Y"}},
       {OpenFolder("a", "root/a"), OpenFolder("b", "root/b"), Exchange("root/a/x", "root/b/y"),
        Sync("a"), Sync("b")},
       {{0, {{"root/a/x", {"X"}}, {"root/b/y", {"Y"}}}},
        {5, {{"root/a/x", {"Y", "root/b/y"}}, {"root/b/y", {"X", "root/a/x"}}}}}},
      {"a save in place of a file (made, synced, moved over it) stands once its folder is synced",
       {{"root/d/cfg", "v1"}},
       {Open("t", "root/d/cfg.new", O_CREAT | O_EXCL | O_WRONLY), Write("t", "v2"), Sync("t"),
        Rename("root/d/cfg.new", "root/d/cfg"), OpenFolder("d", "root/d"), Sync("d")},
       {{0, {{"root/d/cfg", {"v1"}}}}, {6, {{"root/d/cfg", {"v2", kMade}}}}}},
      {"a name removed comes back, with its inode and its durable data, until its folder is "
       "synced",
       {{"root/d/f", "keep"}},
       {Open("f", "root/d/f", O_WRONLY), Write("f", "junk"), Unlink("root/d/f"),
        Write("f", "more junk"), OpenFolder("d", "root/d"), Sync("d")},
       {{0, {{"root/d/f", {"keep"}}}}, {6, {{"root/d/", {""}}}}}},
      {"an empty folder removed comes back with its inode until its parent is synced; a full "
       "one is refused",
       {{"root/d/e/", ""}, {"root/d/full/x", "x"}},
       {Refused(RemoveFolder("root/d/full"), ENOTEMPTY), RemoveFolder("root/d/e"),
        OpenFolder("d", "root/d"), Sync("d")},
       {{0, {{"root/d/e/", {""}}, {"root/d/full/x", {"x"}}}}, {4, {{"root/d/full/x", {"x"}}}}}},
      {"a folder made goes until its parent is synced, whatever was synced inside it",
       {{"root/d/", ""}},
       {MakeFolder("root/d/m"), Open("f", "root/d/m/f", O_CREAT | O_WRONLY),
        OpenFolder("m", "root/d/m"), Sync("m"), OpenFolder("d", "root/d"), Sync("d")},
       {{0, {{"root/d/", {""}}}}, {6, {{"root/d/m/f", {"", kMade}}}}}},
      {"an unnamed file named stands once its folder is synced, with the data synced before",
       {{"root/d/", ""}},
       {Open("t", "root/d", O_TMPFILE | O_RDWR), Write("t", "tmp"), Sync("t"),
        Name("t", "root/d/t"), Write("t", "+more"), OpenFolder("d", "root/d"), Sync("d")},
       {{0, {{"root/d/", {""}}}}, {7, {{"root/d/t", {"tmp", kMade}}}}}},
      {"a stream's write handed on inside its read is undone until synced",
       {{"root/f", "0123456789"}},
       {Open("f", "root/f", O_RDWR), StreamWrite("f", "abc"), Sync("f"), StreamWrite("f", "X")},
       {{0, {{"root/f", {"0123456789"}}}}, {3, {{"root/f", {"abc3456789"}}}}}},
      {"a truncate or a growth is undone until synced",
       {{"root/f", "long text"}, {"root/g", "gee"}},
       {ShortenAt("root/f", 4), Open("f", "root/f", O_RDWR), Shorten("f", 2), Sync("f"),
        Shorten("f", 0), Open("g", "root/g", O_WRONLY | O_TRUNC), Write("g", "G"), Grow("g", 4096)},
       {{0, {{"root/f", {"long text"}}, {"root/g", {"gee"}}}},
        {4, {{"root/f", {"lo"}}, {"root/g", {"gee"}}}}}},
      {"changes reach the disk in order: a folder synced takes the earlier changes it waits on",
       {{"root/a/", ""}, {"root/b/", ""}},
       {Open("x", "root/a/x", O_CREAT | O_WRONLY), OpenFolder("b", "root/b"),
        Rename("root/a/x", "root/b/x"), Open("y", "root/b/y", O_CREAT | O_WRONLY), Sync("b")},
       {{0, {{"root/a/", {""}}, {"root/b/", {""}}}},
        {5, {{"root/a/", {""}}, {"root/b/x", {"", kMade}}, {"root/b/y", {"", kMade}}}}}},
      {"the calls the seam does not count (mkstemp, remove, rmdir) are recorded too",
       {{"root/d/old", "o"}, {"root/d/e/", ""}},
       {{"mkstemp, rename",
         [](Work& w) {
           std::string made = w.At("root/d/tXXXXXX");
           return (w.fds["t"] = ::mkstemp(made.data())) >= 0 &&
                  ::rename(made.c_str(), w.At("root/d/t").c_str()) == 0;
         }},
        Write("t", "T"),
        After(
            "remove, rmdir",
            [](Work& w) {
              return std::remove(w.At("root/d/old").c_str()) == 0 &&
                     ::rmdir(w.At("root/d/e").c_str()) == 0;
            },
            OpenFolder("d", "root/d")),
        Sync("d")},
       {{0, {{"root/d/old", {"o"}}, {"root/d/e/", {""}}}}, {4, {{"root/d/t", {"", kMade}}}}}},
      {"what lies outside the root goes through as it was made",
       {{"root/f", "in"}, {"out/o", "out"}},
       {Open("o", "out/o", O_WRONLY), Write("o", "OUT"), Rename("out/o", "out/p"),
        Open("f", "root/f", O_WRONLY), Write("f", "IN"), MakeFolder("out/m")},
       {{0, {{"root/f", {"in"}}, {"out/o", {"out"}}}},
        {2, {{"root/f", {"in"}}, {"out/o", {"OUT"}}}},
        {3, {{"root/f", {"in"}}, {"out/p", {"OUT", "out/o"}}}},
        {6, {{"root/f", {"in"}}, {"out/p", {"OUT", "out/o"}}, {"out/m/", {"", kMade}}}}}},
  };
}

// A last operation, so that every step of a case is cut after too.
Step Last() { return OpenFolder("last", "root"); }

class PowerCut : public SeamTest {
 protected:
  void Make(const Files& files) {
    Tree tree{{"root/", {}}};
    for (const auto& [path, data] : files) tree[path] = {data, 0};
    SeamTest::Make(tree);
  }

  // Whether `now` is `want` as a tree: every folder above a path stands
  // too, on the inode it had before the work when it was there.
  static bool Holds(const Tree& before, const Want& want, const Tree& now) {
    Want whole = want;
    whole.emplace("root/", Expect{});
    for (const auto& [path, expect] : want) {
      for (auto slash = path.find('/'); slash != std::string::npos && slash + 1 < path.size();
           slash = path.find('/', slash + 1)) {
        whole.emplace(path.substr(0, slash + 1), Expect{});
      }
    }
    std::map<std::string, std::string> wanted, found;
    for (const auto& [path, expect] : whole) wanted[path] = expect.data;
    for (const auto& [path, entry] : now) found[path] = entry.data;
    EXPECT_EQ(found, wanted);
    bool holds = found == wanted;
    for (const auto& [path, expect] : whole) {
      const std::string from = expect.from.value_or(path);
      const auto was = before.find(from);
      const auto is = now.find(path);
      if (from.empty() || was == before.end() || is == now.end()) continue;
      EXPECT_EQ(is->second.ino, was->second.ino) << path << " is not on the inode of " << from;
      holds = holds && is->second.ino == was->second.ino;
    }
    return holds;
  }
};

// Every case cut at each of its operations: what stands is what its steps
// made durable before the cut, each on its inode; the work left whole
// (one operation past its last) is not cut.
TEST_F(PowerCut, LeavesWhatWasDurableAtEachOperation) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    std::vector<Step> steps = c.steps;
    steps.push_back(Last());
    Make(c.before);
    Work counted{m_dir.string(), {}};
    file_faults::Arm(0);
    const bool ran = RunSteps(steps, counted);
    const long count = file_faults::Disarm();
    counted.Close();
    ASSERT_TRUE(ran);
    ASSERT_EQ(count, static_cast<long>(steps.size())) << "a step is not one counted operation";
    for (std::size_t n = 1; n <= steps.size() + 1; ++n) {
      SCOPED_TRACE("cut at operation " + std::to_string(n) +
                   (n <= steps.size() ? " (" + steps[n - 1].what + ")" : " (none: work done)"));
      Make(c.before);
      const Tree before = Now();
      const bool cut = file_faults::CutAt(static_cast<long>(n), Path("root"), [&] {
        Work work{m_dir.string(), {}};
        if (!RunSteps(steps, work)) ::_exit(3);
      });
      if (n > steps.size()) {
        EXPECT_FALSE(cut);
        continue;
      }
      const Stage* stage = &c.stages.front();
      for (const Stage& s : c.stages) {
        if (s.done <= n - 1) stage = &s;
      }
      EXPECT_TRUE(cut);
      // The first cut that leaves the wrong tree tells enough of a case.
      if (!cut || !Holds(before, stage->want, Now())) break;
    }
  }
}

// Two threads write while the power is cut at an operation of either: one
// writes outside the root, the other inside it, syncing each write. Every
// operation before the cut landed and none after it (the other thread
// stops at the seam): the one outside counts its writes, the one inside
// has exactly its synced writes, its last unsynced one undone.
TEST_F(PowerCut, StopsEveryThreadsWritesAtTheCut) {
  for (const long n : {2L, 41L, 400L, 2001L}) {
    SCOPED_TRACE("cut at operation " + std::to_string(n));
    Make({{"root/in", "base"}, {"out/log", ""}});
    int in = -1, out = -1;
    const bool cut = file_faults::CutAt(
        n, Path("root"),
        [&] {
          std::atomic<int> started{0};
          const auto writer = [&](int fd, bool sync) {
            ++started;
            while (started < 2) std::this_thread::yield();
            for (;;) {
              if (::write(fd, "x", 1) != 1 || (sync && ::fsync(fd) != 0)) ::_exit(3);
            }
          };
          std::thread outside(writer, out, false), inside(writer, in, true);
          // The cut comes long before; the writers never end, so the
          // child ends without them.
          std::this_thread::sleep_for(std::chrono::seconds(30));
          ::_exit(3);
        },
        [&] {
          in = ::open(Path("root/in").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
          out = ::open(Path("out/log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        });
    ASSERT_TRUE(cut);
    const Tree now = Now();
    const std::string& inside = now.at("root/in").data;
    const std::size_t synced = inside.size() - 4;
    EXPECT_EQ(inside, "base" + std::string(synced, 'x'));
    const std::size_t landed = now.at("out/log").data.size() + 2 * synced;
    EXPECT_TRUE(landed == static_cast<std::size_t>(n - 1) ||
                landed == static_cast<std::size_t>(n - 2))
        << "writes outside " << now.at("out/log").data.size() << ", synced inside " << synced;
  }
}

// The strict model, cut once a case's steps are done, under many seeds:
// the trees left are exactly those a disk that writes back in any order
// may leave, every one of them seen, and none other.
struct StrictCase {
  const char* what;
  Files before;
  std::vector<Step> steps;
  std::set<Files> trees;  // every path (a folder's ends in '/') with its data
  bool neither = true;    // the model's
};

std::vector<StrictCase> StrictCases() {
  return {
      {"a file's move between folders, neither synced, may leave both names or neither",
       {{"root/a/x", "X"}, {"root/b/", ""}},
       {Rename("root/a/x", "root/b/x")},
       {{{"root/a/", ""}, {"root/a/x", "X"}, {"root/b/", ""}},
        {{"root/a/", ""}, {"root/b/", ""}, {"root/b/x", "X"}},
        {{"root/a/", ""}, {"root/a/x", "X"}, {"root/b/", ""}, {"root/b/x", "X"}},
        {{"root/a/", ""}, {"root/b/", ""}}}},
      {"without neither, a file's move between folders, neither synced, leaves one name or both",
       {{"root/a/x", "X"}, {"root/b/", ""}},
       {Rename("root/a/x", "root/b/x")},
       {{{"root/a/", ""}, {"root/a/x", "X"}, {"root/b/", ""}},
        {{"root/a/", ""}, {"root/b/", ""}, {"root/b/x", "X"}},
        {{"root/a/", ""}, {"root/a/x", "X"}, {"root/b/", ""}, {"root/b/x", "X"}}},
       false},
      {"a file's move between folders keeps its new name once that folder is synced",
       {{"root/a/x", "X"}, {"root/b/", ""}},
       {OpenFolder("b", "root/b"), Rename("root/a/x", "root/b/x"), Sync("b")},
       {{{"root/a/", ""}, {"root/b/", ""}, {"root/b/x", "X"}},
        {{"root/a/", ""}, {"root/a/x", "X"}, {"root/b/", ""}, {"root/b/x", "X"}}}},
      {"changes of a folder never synced stand or not each on its own, a later one without an "
       "earlier",
       {{"root/d/", ""}},
       {Open("x", "root/d/x", O_CREAT | O_WRONLY), Open("y", "root/d/y", O_CREAT | O_WRONLY)},
       {{{"root/d/", ""}},
        {{"root/d/", ""}, {"root/d/x", ""}},
        {{"root/d/", ""}, {"root/d/y", ""}},
        {{"root/d/", ""}, {"root/d/x", ""}, {"root/d/y", ""}}}},
      {"a folder synced carries no earlier change of another folder; an exchange between "
       "folders stands whole or not",
       {{"root/a/x", "X"}, {"root/b/y", "Y"}},
       {OpenFolder("a", "root/a"), Exchange("root/a/x", "root/b/y"),
        Open("z", "root/a/z", O_CREAT | O_WRONLY), Sync("a")},
       {{{"root/a/", ""}, {"root/a/x", "X"}, {"root/a/z", ""}, {"root/b/", ""}, {"root/b/y", "Y"}},
        {{"root/a/", ""},
         {"root/a/x", "Y"},
         {"root/a/z", ""},
         {"root/b/", ""},
         {"root/b/y", "X"}}}},
      {"a folder's move between folders stands whole or not",
       {{"root/a/m/f", "F"}, {"root/b/", ""}},
       {Rename("root/a/m", "root/b/m")},
       {{{"root/a/", ""}, {"root/a/m/", ""}, {"root/a/m/f", "F"}, {"root/b/", ""}},
        {{"root/a/", ""}, {"root/b/", ""}, {"root/b/m/", ""}, {"root/b/m/f", "F"}}}},
      {"data written since the last sync come back as synced, as written, or torn",
       {{"root/f", "old"}},
       {Open("f", "root/f", O_RDWR), WriteAt("f", "NEWDATA", 0)},
       {{{"root/f", "old"}}, {{"root/f", "NEWDATA"}}, {{"root/f", std::string("old\0\0\0\0", 7)}}}},
  };
}

TEST_F(PowerCut, StrictLeavesEveryTreeADiskWritingBackInAnyOrderMay) {
  for (const StrictCase& c : StrictCases()) {
    SCOPED_TRACE(c.what);
    std::vector<Step> steps = c.steps;
    steps.push_back(Last());
    // The tree a cut at the last step leaves under `seed`.
    const auto cut = [&](std::uint64_t seed) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      Make(c.before);
      file_faults::CutModel model;
      model.kind = file_faults::CutModel::Kind::kStrict;
      model.seed = seed;
      model.neither = c.neither;
      EXPECT_TRUE(file_faults::CutAt(
          static_cast<long>(steps.size()), Path("root"),
          [&] {
            Work work{m_dir.string(), {}};
            if (!RunSteps(steps, work)) ::_exit(3);
          },
          nullptr, model));
      Files tree;
      for (const auto& [path, entry] : Now()) tree[path] = entry.data;
      tree.erase("root/");
      EXPECT_EQ(c.trees.count(tree), 1U) << "a tree no disk leaves";
      return tree;
    };
    std::set<Files> seen;
    std::vector<Files> bySeed;
    for (std::uint64_t seed = 0; seed < 32; ++seed) {
      bySeed.push_back(cut(seed));
      seen.insert(bySeed.back());
    }
    EXPECT_EQ(seen, c.trees) << "not every tree is left by some seed";
    EXPECT_EQ(cut(5), bySeed[5]) << "a seed cuts another way again";
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace seam_test
