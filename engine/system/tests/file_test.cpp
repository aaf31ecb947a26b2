/*
 * Tests for CVFile and the platform helpers under it, run against real files, links, pipes and
 * mounted volumes. The fixture gives a test its own temporary folder; the helpers turn byte paths
 * into the 16-bit strings CVFile takes and flatten a folder tree into one string, so "nothing
 * changed" is a comparison of two strings. Conditions that are hard to meet are forced: a small
 * volume to run out of room or cross a file system, hooks that act in the middle of a copy,
 * seccomp filters and child processes that are killed. Hooks and refusals are process-wide, so
 * small guard objects take them back. A child ends with _exit and reports through its exit status,
 * since a failure recorded in it would not reach the parent's results.
 */
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/system/CVFile.h"
#include "engine/system/tests/small_volume.h"
#include "platform/base/log.h"
#include "platform/base/single_name.h"
#include "platform/base/tests/call_answers_zero.h"

using namespace _korva_vi;
namespace fs = std::filesystem;

namespace {

// The engine array contract GetDir fills (GetSize, SetAtGrow).
struct Names {
  std::vector<std::string> items;
  int GetSize() const { return static_cast<int>(items.size()); }
  // The slot is made by the resize and then appended to, so the indices must come in rising order:
  // a lower index would cut the later items off, and the same index twice would join two names.
  // Each 16-bit unit is narrowed to a char, so this suits 7-bit names.
  void SetAtGrow(int i, CVString& s) {
    items.resize(i + 1);
    for (int k = 0; k < s.GetLength(); ++k) items[i] += static_cast<char>(s.GetAt(k));
  }
};

// Widens byte by byte without decoding, so the result is right for 7-bit text alone; tests that
// need other characters append u"" literals to it.
std::u16string U(const std::string& s) { return std::u16string(s.begin(), s.end()); }
// The pointer reaches into `s` and is good only while `s` lives. W(U(path)) inside a call's
// arguments works because the temporary lasts until the full expression ends; keeping the pointer
// for later needs a named string, as the rename test does.
const unsigned short* W(const std::u16string& s) {
  return reinterpret_cast<const unsigned short*>(s.c_str());
}

// While it lives, opens the other end of the pipe at `path` every few
// seconds and puts a byte in it: an open or a read that waits on the pipe
// comes back (and its test fails on what it returns) instead of hanging.
class PipeWatchdog {
 public:
  // The thread starts inside the initializer list and uses the mutex, the condition and the flag
  // at once, so m_thread has to stay the last member: members are initialized in the order they
  // are declared.
  explicit PipeWatchdog(std::string path) : m_path(std::move(path)), m_thread([this] { Run(); }) {}
  ~PipeWatchdog() {
    {
      // The flag changes under the mutex so that Run can't test it, miss the notification and then
      // sleep through a whole interval. The lock is dropped before the join, because Run needs it
      // to wake up.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_done = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }

 private:
  // Runs on the watchdog's own thread and holds the lock except while it waits, so a destructor
  // that comes during a round waits for that round's non-blocking calls to end.
  void Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // wait_for gives the predicate's value: false after three quiet seconds, which runs the body,
    // and true once the destructor has set m_done, which ends the loop. A test that finishes
    // within three seconds never has its pipe touched.
    while (!m_wake.wait_for(lock, std::chrono::seconds(3), [this] { return m_done; })) {
      // Read-write never waits itself, and counts as the writer a waiting
      // open needs; the byte ends a waiting read.
      const int fd = ::open(m_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      // A path that is missing or is a folder can't be opened read-write; that round does nothing
      // and the next one tries again.
      if (fd >= 0) {
        // A full pipe refuses the byte, which does no harm: a reader then has bytes to take
        // already.
        [[maybe_unused]] const ssize_t n = ::write(fd, "x", 1);
        ::close(fd);
      }
    }
  }

  std::string m_path;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  // Guarded by m_mutex.
  bool m_done = false;
  std::thread m_thread;
};

// What is at a path, told without following links: a link's aim, a file's
// content, a folder's entries in name order.
std::string Describe(const fs::path& p) {
  // With an error code a missing path yields the status "not found" instead of an exception, so
  // the function can be asked about names that should be gone.
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(p, ec);
  if (fs::is_symlink(st)) return "link to " + fs::read_symlink(p, ec).string();
  if (fs::is_fifo(st)) return "pipe";
  if (fs::is_regular_file(st)) {
    std::ifstream in(p, std::ios::binary);
    return "file " + std::string(std::istreambuf_iterator<char>(in), {});
  }
  if (fs::is_directory(st)) {
    // Each entry is described by a recursive call and the finished "name: description" strings are
    // sorted, so the colon takes part in the order: "a.cfg.damaged: ..." comes before "a.cfg: ..."
    // because '.' sorts below ':'. An empty folder gives "folder { }", and one file holding
    // "second" gives "folder { f: file second; }".
    std::vector<std::string> entries;
    for (const auto& e : fs::directory_iterator(p, ec))
      entries.push_back(e.path().filename().string() + ": " + Describe(e.path()));
    std::sort(entries.begin(), entries.end());
    std::string out = "folder {";
    for (const auto& e : entries) out += " " + e + ";";
    return out + " }";
  }
  // Sockets and devices end up as "other"; a missing path, or one whose status can't be read, as
  // "none".
  return fs::exists(st) ? "other" : "none";
}

// The names in a folder, in order.
std::vector<std::string> Entries(const fs::path& folder) {
  // Hidden names are listed too, which is what lets the tests notice a partial copy left behind. A
  // folder that doesn't exist throws here, unlike in Describe.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// What can stand at a name instead of a plain file.
enum class NotPlain { kFolder, kLinkToFolder, kLinkToFile, kPipe };

const char* Name(NotPlain kind) {
  switch (kind) {
    case NotPlain::kFolder: return "folder";
    case NotPlain::kLinkToFolder: return "link to a folder";
    case NotPlain::kLinkToFile: return "link to a file";
    case NotPlain::kPipe: return "pipe";
  }
  // Reached only by a value outside the four enumerators.
  return "?";
}

// Puts `kind` at `at`, with what a link aims at beside it.
void Plant(const fs::path& at, NotPlain kind) {
  // The link targets are made for each kind, not just for the links, and they lie in the folder
  // that ExpectRefused describes. An operation that followed a link and changed or took its target
  // therefore shows up in the comparison.
  const fs::path folder = at.parent_path();
  fs::create_directories(folder / "aimed-folder");
  std::ofstream(folder / "aimed-folder" / "inside.cfg") << "inside";
  std::ofstream(folder / "aimed-file") << "aimed";
  switch (kind) {
    case NotPlain::kFolder:
      // The folder is neither empty nor flat, so a move or copy that took only part of it would be
      // seen.
      fs::create_directories(at / "sub");
      std::ofstream(at / "a.cfg") << "a";
      std::ofstream(at / "sub" / "b.cfg") << "b";
      break;
    case NotPlain::kLinkToFolder: fs::create_directory_symlink(folder / "aimed-folder", at); break;
    case NotPlain::kLinkToFile: fs::create_symlink(folder / "aimed-file", at); break;
    // ASSERT_EQ returns from this function alone; the caller goes on after a failed mkfifo.
    case NotPlain::kPipe: ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); break;
  }
}

// Plants each kind in turn at `from`/DVWifilog.cfg and has `op` take it to
// `to`/DVWifilog.cfg: each is refused, and both folders stay as they were.
void ExpectRefused(const fs::path& from, const fs::path& to, std::vector<NotPlain> kinds,
                   const std::function<int(const std::string&, const std::string&)>& op) {
  for (const NotPlain kind : kinds) {
    SCOPED_TRACE(Name(kind));
    // Emptying both folders first keeps the kinds apart: a link or a pipe can't be made at a name
    // that is still taken. remove_all takes a link itself and leaves what it points at.
    for (const auto& e : fs::directory_iterator(from)) fs::remove_all(e.path());
    for (const auto& e : fs::directory_iterator(to)) fs::remove_all(e.path());
    Plant(from / "DVWifilog.cfg", kind);
    // Taken after planting and before the operation, so it holds the planted thing and both link
    // targets.
    const std::string before = Describe(from);
    EXPECT_EQ(op((from / "DVWifilog.cfg").string(), (to / "DVWifilog.cfg").string()), 0);
    EXPECT_EQ(Describe(from), before);
    // An empty target folder also rules out a partial copy under some other name.
    EXPECT_EQ(Describe(to), "folder { }");
  }
}

// Puts Rename in the shape ExpectRefused wants. Both temporaries live until the call has returned,
// so the pointers stay good.
int RenamePaths(const std::string& from, const std::string& to) {
  return CVFile::Rename(W(U(from)), W(U(to)));
}

// The same for Movename, which copies: its source stays where it was, as the tests below check.
int MovenamePaths(const std::string& from, const std::string& to) {
  return CVFile::Movename(W(U(from)), W(U(to)));
}

// Holds one fresh folder for a test and builds the paths in it. Put and Get go through the
// standard streams and not through CVFile, so a fault in the class under test can't hide itself.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // KORVA_HOME, when set, decides which file system most of these tests run on; otherwise it is
    // the system's temporary folder.
    const char* home = std::getenv("KORVA_HOME");
    fs::path base = home ? fs::path(home) : fs::temp_directory_path();
    fs::create_directories(base);
    // mkdtemp writes the chosen name over the six X characters, so it needs a writable string of
    // our own, and `dir` is taken from that string afterwards.
    std::string tmpl = (base / "cvfile-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  // Links in the folder are removed as links, so what they point at outside it is untouched.
  void TearDown() override { fs::remove_all(dir); }

  // Joining with an absolute name gives that name unchanged, which lets Get and Put take full
  // paths on another volume as well. P("") gives the folder with a slash at its end.
  std::string P(const std::string& name) const { return (dir / name).string(); }
  CVString S(const std::string& name) const { return CVString(P(name).c_str()); }
  // Makes the missing parent folders, then empties and rewrites an existing file in place: its
  // inode, and so its other hard links, stay.
  void Put(const std::string& name, const std::string& content) const {
    fs::create_directories(fs::path(P(name)).parent_path());
    std::ofstream(P(name), std::ios::binary) << content;
  }
  // A missing file and an empty one read alike, so tests that care ask fs::exists as well.
  std::string Get(const std::string& name) const {
    std::ifstream in(P(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir;
};

}  // namespace

// The rows fix what the mode bits mean. 1 reads an existing file, 2 and 4 also write one, and
// 0x1000 beside 2 or 4 creates a missing file or empties an existing one. Without exactly one of
// the bits 1, 2 and 4 (0, 3, 7 or 0x1000 alone) nothing opens and nothing is created or emptied.
// Extra bits such as 0x100 and 0x8000 don't disturb a read.
TEST_F(FileTest, OpenModeTable) {
  struct Case {
    unsigned long mode;
    bool exists;
    int opened;
    const char* contentAfter;  // null: the file must not exist
    // Whether the two bytes written after the open must be taken.
    bool writable;
  } cases[] = {
      {1, false, 0, nullptr, false},    {1, true, 1, "hello", false},
      {0x101, true, 1, "hello", false}, {0x8001, true, 1, "hello", false},
      {4, false, 0, nullptr, false},    {4, true, 1, "hello", true},
      {2, true, 1, "hello", true},      {0x1004, false, 1, "", true},
      {0x1004, true, 1, "", true},      {0x1002, true, 1, "", true},
      {0, true, 0, "hello", false},     {3, true, 0, "hello", false},
      {7, false, 0, nullptr, false},    {0x1000, true, 0, "hello", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.exists ? " existing" : " missing"));
    fs::remove(P("f"));
    if (c.exists) Put("f", "hello");
    CVFile f;
    EXPECT_EQ(f.Open(S("f"), c.mode), c.opened);
    EXPECT_EQ(f.IsOpened(), c.opened);
    if (c.opened) {
      // The mode comes back with its extra bits, as it was passed. Rows that open have a non-null
      // contentAfter, so the string built from it below is valid.
      EXPECT_EQ(f.GetMode(), c.mode);
      EXPECT_EQ(f.GetPosition(), 0u);
      EXPECT_EQ(f.GetLength(), std::string(c.contentAfter).size());
      EXPECT_EQ(f.Write("AB", 2) == 2, c.writable);
      // The stream is closed before the content is compared, so that bytes still in its buffer
      // reach the file first.
      f.Close();
    }
    if (c.contentAfter) {
      std::string expected = c.contentAfter;
      // The write starts at position 0 and overwrites without cutting: "hello" becomes "AB" +
      // "llo" = "ABllo", while a file that was created or emptied holds just "AB".
      if (c.opened && c.writable) expected = expected.empty() ? "AB" : "AB" + expected.substr(2);
      EXPECT_EQ(Get("f"), expected);
    } else {
      // A refused open must not leave a new file behind.
      EXPECT_FALSE(fs::exists(P("f")));
    }
  }
}

TEST_F(FileTest, ReopeningClosesTheFirstStreamAndAFailedOpenLeavesItClosed) {
  Put("a", "aaa");
  Put("b", "bbbb");
  CVFile f;
  ASSERT_EQ(f.Open(S("a"), 1), 1);
  // No Close in between: Open itself has to let go of the first stream. The length 4 below is that
  // of "bbbb", so the object now speaks for the second file.
  ASSERT_EQ(f.Open(S("b"), 1), 1);
  EXPECT_EQ(f.GetLength(), 4u);
  // The failed open has closed "b" already; the object doesn't fall back to it.
  EXPECT_EQ(f.Open(S("missing"), 1), 0);
  EXPECT_EQ(f.IsOpened(), 0);
}

// Open turns backslashes into folder separators; IsFileExist takes them as ordinary characters of
// a name, so the same string opens and yet "does not exist". IsFileExist also answers 1 for a
// folder, which is why IsDirectoryExist is needed to tell the two apart.
TEST_F(FileTest, BackslashesSeparateFoldersForOpenButNotForIsFileExist) {
  Put("sub/x.bin", "x");
  std::string back = P("sub/x.bin");
  std::replace(back.begin(), back.end(), '/', '\\');
  CVFile f;
  EXPECT_EQ(f.Open(CVString(back.c_str()), 1), 1);
  EXPECT_EQ(CVFile::IsFileExist(W(U(back))), 0);
  EXPECT_EQ(CVFile::IsFileExist(W(U(P("sub/x.bin")))), 1);
  EXPECT_EQ(CVFile::IsFileExist(W(U(P("sub")))), 1);
  EXPECT_EQ(CVFile::IsDirectoryExist(W(U(P("sub")))), 1);
  EXPECT_EQ(CVFile::IsDirectoryExist(W(U(P("sub/x.bin")))), 0);
  EXPECT_EQ(CVFile::IsFileExist(nullptr), 0);
  EXPECT_EQ(CVFile::IsFileExist(W(u"")), 0);
}

TEST_F(FileTest, ReadSeekAndLengthOnOpenAndClosedFiles) {
  Put("data", std::string(200, 'z'));
  CVFile f;
  char buf[100];
  // Without an open stream Seek answers 0xFFFFFFFF and the other calls 0, so a caller can't tell a
  // closed file from an empty one by GetLength.
  EXPECT_EQ(f.Read(buf, 10), 0u);
  EXPECT_EQ(f.Seek(0, VFILE_SEEK_END), 0xFFFFFFFFu);
  EXPECT_EQ(f.GetPosition(), 0u);
  EXPECT_EQ(f.SeekToEnd(), 0u);
  EXPECT_EQ(f.GetLength(), 0u);
  ASSERT_EQ(f.Open(S("data"), 1), 1);
  // 200 - 30 = 170, counted from the end.
  EXPECT_EQ(f.Seek(-30, VFILE_SEEK_END), 170u);
  EXPECT_EQ(f.GetLength(), 200u);
  EXPECT_EQ(f.GetPosition(), 170u) << "GetLength keeps the position";
  // 100 bytes are asked for and 30 are left behind position 170: a read across the end gives the
  // shorter count.
  EXPECT_EQ(f.Read(buf, 100), 30u);
  EXPECT_EQ(f.Read(nullptr, 10), 0u);
  EXPECT_EQ(f.Seek(5, VFILE_SEEK_BEGIN), 5u);
  // Relative to the 5 just set: 5 + 10 = 15.
  EXPECT_EQ(f.Seek(10, VFILE_SEEK_CURRENT), 15u);
  EXPECT_EQ(f.SeekToEnd(), 200u);
}

// Each call hands back one line with its newline; the last line has none in the file and gets
// none. Null comes only from the call after that, not together with the last line.
TEST_F(FileTest, ReadLineKeepsTheNewlineAndEndsWithNull) {
  Put("lines", "one\ntwo");
  CVFile f;
  ASSERT_EQ(f.Open(S("lines"), 1), 1);
  char buf[16];
  ASSERT_NE(f.ReadLine(buf, sizeof buf), nullptr);
  EXPECT_STREQ(buf, "one\n");
  ASSERT_NE(f.ReadLine(buf, sizeof buf), nullptr);
  EXPECT_STREQ(buf, "two");
  EXPECT_EQ(f.ReadLine(buf, sizeof buf), nullptr);
}

TEST_F(FileTest, AShortWriteIsReportedAsAFailure) {
  // 64 KiB of room against the 1 MiB written below, so the volume fills in the middle of the
  // write.
  korva_test::SmallVolume volume(dir / "full", 64 * 1024);
  if (!volume.Mounted()) GTEST_SKIP() << volume.WhyNot();
  CVFile f;
  ASSERT_EQ(f.Open(CVString((volume.path() / "big").c_str()), 0x1004), 1);
  std::vector<char> big(1 << 20, 'x');
  // The answer is 0 and not the number of bytes that still fitted: a caller sees a whole write or
  // a failure.
  EXPECT_EQ(f.Write(big.data(), big.size()), 0u);
}

// Six names times five modes. A plain file opens in all five modes, a link to a plain file only
// for reading, a pipe, a link to a pipe and a folder in none. The names matter as well as the
// kinds, so that no ending or well-known file name gets round the check.
TEST_F(FileTest, OpenTakesOnlyPlainFilesAndNeverWaitsOnAPipe) {
  enum What { kPlain, kLinkToPlain, kPipe, kLinkToPipe, kFolder };
  struct Case {
    const char* name;
    What what;
  } cases[] = {
      {"vmp/plain.cfg", kPlain}, {"vmp/linked.cfg", kLinkToPlain}, {"vmp/DVUserdat.cfg", kPipe},
      {"vmp/zz.dat", kPipe},     {"vmp/linked.dat", kLinkToPipe},  {"vmp/folder.dat", kFolder},
  };
  fs::create_directories(P("vmp"));
  ASSERT_EQ(::mkfifo(P("aimed-pipe").c_str(), 0644), 0);
  // Stands by for the rounds whose link leads to this pipe; it lives for the whole test, since the
  // pipe is shared by them.
  PipeWatchdog unblockAimed(P("aimed-pipe"));
  for (const Case& c : cases) {
    for (const unsigned long mode : {1ul, 2ul, 4ul, 0x1002ul, 0x1004ul}) {
      SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(mode));
      // Clears what the previous mode left at the name; a link goes, its target stays and is
      // rewritten below.
      fs::remove_all(P(c.name));
      fs::remove(P("aimed"));
      Put("aimed", "hello");
      if (c.what == kPlain) Put(c.name, "hello");
      if (c.what == kLinkToPlain) fs::create_symlink(P("aimed"), P(c.name));
      if (c.what == kPipe) ASSERT_EQ(::mkfifo(P(c.name).c_str(), 0644), 0);
      if (c.what == kLinkToPipe) fs::create_symlink(P("aimed-pipe"), P(c.name));
      if (c.what == kFolder) fs::create_directories(P(c.name) + "/inside");
      // Covers the whole test folder, so a change to the shared "aimed" file is caught too.
      const std::string before = Describe(dir);
      // Only reading goes through a link.
      const bool plain = c.what == kPlain || (c.what == kLinkToPlain && mode == 1);
      // What a read must give after a successful open: the create bit has emptied the file by
      // then.
      const std::string content = (mode & 0x1000) ? "" : "hello";
      {
        // Declared before the file so that it outlives it, and in a block of its own so that its
        // thread has ended before the folder is described again.
        PipeWatchdog unblock(P(c.name));
        CVFile f;
        EXPECT_EQ(f.Open(S(c.name), mode), plain ? 1 : 0);
        EXPECT_EQ(f.IsOpened(), plain ? 1 : 0);
        char buf[8] = {};
        // Read fills `buf` while the arguments are worked out, before the string constructor
        // copies from it; the count it returns becomes the string's length.
        if (plain) EXPECT_EQ(std::string(buf, f.Read(buf, sizeof buf)), content);
      }
      // A plain file opened with the create bit is the one case that is meant to change.
      if (!plain || content == "hello") EXPECT_EQ(Describe(dir), before) << "left as it was";
    }
  }
}

TEST_F(FileTest, SetLengthOnlyGrowsWritableFilesWithZeros) {
  CVFile f;
  EXPECT_EQ(f.SetLength(10), 0) << "closed";
  ASSERT_EQ(f.Open(S("grow"), 0x1004), 1);
  // The file is empty, so 0 is no growth; asking for the present length is refused just as a
  // shorter one would be, as 25000 is two lines further on.
  EXPECT_EQ(f.SetLength(0), 0) << "not longer than now";
  ASSERT_EQ(f.SetLength(25000), 1);
  EXPECT_EQ(f.GetLength(), 25000u);
  EXPECT_EQ(f.SetLength(25000), 0);
  f.Close();
  const std::string content = Get("grow");
  EXPECT_EQ(content.size(), 25000u);
  // No byte other than zero is found: the grown part reads as zeros, not as leftovers of a buffer.
  EXPECT_EQ(content.find_first_not_of('\0'), std::string::npos);
  ASSERT_EQ(f.Open(S("grow"), 1), 1);
  EXPECT_EQ(f.SetLength(30000), 0) << "read-only";
  ASSERT_EQ(f.Open(S("grow"), 0x101), 1);
  EXPECT_EQ(f.SetLength(30000), 0) << "a read stream cannot grow, whatever the extra mode bits say";
  EXPECT_EQ(f.GetLength(), 25000u);
}

TEST_F(FileTest, TimeStampsOfExistingAndMissingPaths) {
  Put("t", "x");
  // Each of the three outputs may be null; the call then only tells whether the path exists.
  EXPECT_EQ(CVFile::GetTimeStamp(S("t"), nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(CVFile::GetTimeStamp(S("nope"), nullptr, nullptr, nullptr), 0);
  tagVTime modified{};
  ASSERT_EQ(CVFile::GetTimeStamp(S("t"), nullptr, &modified, nullptr), 1);
  // Taken after the file was written, so the file's time is at or just before it.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // One year of tolerance covers a run across New Year; month is checked separately to count from
  // 1, where std::tm counts from 0.
  EXPECT_NEAR(static_cast<double>(modified.year), local.tm_year + 1900, 1);
  EXPECT_GE(modified.month, 1u);
  unsigned int c = 0, m = 0, a = 0;
  ASSERT_EQ(CVFile::GetTimeStamp1970Seconds(S("t"), c, m, a), 1);
  // A minute of tolerance for a slow machine or a coarse file clock.
  EXPECT_NEAR(static_cast<double>(m), static_cast<double>(now), 60);
  EXPECT_EQ(CVFile::GetFileLength(S("t")), 1u);
  // A missing file has length 0, the same as an empty one.
  EXPECT_EQ(CVFile::GetFileLength(S("nope")), 0u);
}

TEST_F(FileTest, RenameMovesCopyKeepsTheSourceAndNeitherReplacesATarget) {
  Put("src", "payload");
  Put("taken", "keep me");
  // Named strings, because W gives out a pointer into them and they are used in several calls.
  const auto src = U(P("src")), taken = U(P("taken"));
  const auto copy = U(P("new/deeper/copy")), moved = U(P("other/moved"));
  EXPECT_EQ(CVFile::Movename(W(src), W(taken)), 0);
  EXPECT_EQ(CVFile::Rename(W(src), W(taken)), 0);
  EXPECT_EQ(Get("taken"), "keep me");
  // Neither "new/deeper" nor "other" exists yet: copy and rename both make the missing folders of
  // their target.
  EXPECT_EQ(CVFile::Movename(W(src), W(copy)), 1);
  EXPECT_EQ(Get("new/deeper/copy"), "payload");
  EXPECT_EQ(Get("src"), "payload");
  EXPECT_EQ(CVFile::Rename(W(src), W(moved)), 1);
  EXPECT_EQ(Get("other/moved"), "payload");
  EXPECT_FALSE(fs::exists(P("src")));
  // The source was renamed away three steps before, so this call has nothing to move and must say
  // so.
  EXPECT_EQ(CVFile::Rename(W(src), W(U(P("x")))), 0) << "source gone";
  EXPECT_EQ(CVFile::Remove(W(moved)), 1);
  EXPECT_EQ(CVFile::Remove(W(moved)), 0);
}

TEST_F(FileTest, RenameAndMovenameTakeOnlyPlainFiles) {
  fs::create_directories(P("from"));
  fs::create_directories(P("to"));
  const std::vector<NotPlain> all = {NotPlain::kFolder, NotPlain::kLinkToFolder,
                                     NotPlain::kLinkToFile, NotPlain::kPipe};
  // Rename refuses a link to a file as well, whereas a copy may read through one; that is why the
  // second list is one kind shorter.
  ExpectRefused(dir / "from", dir / "to", all, RenamePaths);
  // A copy follows a link to a plain file, as an open does.
  ExpectRefused(dir / "from", dir / "to",
                {NotPlain::kFolder, NotPlain::kLinkToFolder, NotPlain::kPipe}, MovenamePaths);
  // The link itself is the source here. The copy must come out as a plain file with the target's
  // content ("file aimed"), and the link must still be a link.
  Put("from/linked-aim", "aimed");
  fs::create_symlink(P("from/linked-aim"), P("from/link"));
  EXPECT_EQ(CVFile::Movename(W(U(P("from/link"))), W(U(P("to/copy")))), 1);
  EXPECT_EQ(Describe(P("to/copy")), "file aimed");
  EXPECT_EQ(Describe(P("from/link")), "link to " + P("from/linked-aim"));
}

TEST_F(FileTest, RenameAcrossVolumesMovesAPlainFileAndNothingElse) {
  // A file system of its own mounted inside the test folder, so a plain rename between it and `to`
  // can't work and the move has to copy and then remove.
  korva_test::SmallVolume volume(dir / "volume", 1 << 20);
  if (!volume.Mounted()) GTEST_SKIP() << volume.WhyNot();
  const fs::path from = volume.path(), to = dir / "to";
  fs::create_directories(to);
  // The same refusals as on one volume: the copying path must not open what the renaming path
  // turns down.
  ExpectRefused(
      from, to,
      {NotPlain::kFolder, NotPlain::kLinkToFolder, NotPlain::kLinkToFile, NotPlain::kPipe},
      RenamePaths);

  // By path and by folder descriptors alike.
  const int fromDir = ::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int toDir = ::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fromDir, 0);
  ASSERT_GE(toDir, 0);
  // Both entries are run through the same checks, so the call by path and the call by descriptor
  // can't drift apart.
  const std::function<int()> moves[] = {
      [&] {
        return RenamePaths((from / "DVWifilog.cfg").string(), (to / "DVWifilog.cfg").string());
      },
      [&] { return CVFile::MoveFileAt(fromDir, "DVWifilog.cfg", toDir, "DVWifilog.cfg"); },
  };
  const std::string content(200000, 'r');
  for (const auto& move : moves) {
    // The first round leaves its file at the target, and a taken target is refused, so both sides
    // are cleared before each move.
    for (const auto& e : fs::directory_iterator(from)) fs::remove_all(e.path());
    fs::remove(to / "DVWifilog.cfg");
    std::ofstream(from / "DVWifilog.cfg", std::ios::binary) << content;
    // 0600 is narrower than what a new file usually gets, so the check below shows that the mode
    // was carried over and not left to the umask.
    fs::permissions(from / "DVWifilog.cfg", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(move(), 1);
    EXPECT_EQ(Entries(from), std::vector<std::string>{}) << "the source is gone";
    EXPECT_EQ(Entries(to), std::vector<std::string>{"DVWifilog.cfg"});
    // Compared inside EXPECT_TRUE so that a failure doesn't print 200000 characters twice.
    EXPECT_TRUE(Get((to / "DVWifilog.cfg").string()) == content);
    EXPECT_EQ(fs::status(to / "DVWifilog.cfg").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Never over an existing target, and no copy is left beside it.
    std::ofstream(from / "DVWifilog.cfg") << "second";
    EXPECT_EQ(move(), 0);
    EXPECT_EQ(Describe(from), "folder { DVWifilog.cfg: file second; }");
    // One name in the folder: neither the refused move nor its copy added another.
    EXPECT_EQ(Entries(to), std::vector<std::string>{"DVWifilog.cfg"});
    EXPECT_TRUE(Get((to / "DVWifilog.cfg").string()) == content);
    fs::remove(from / "DVWifilog.cfg");
  }
  ::close(fromDir);
  ::close(toDir);
}

TEST_F(FileTest, AMoveOrCopyThatRunsOutOfRoomLeavesNothingAndKeepsTheSource) {
  // The 1 MiB source can't fit into 64 KiB, so both calls fail when part of the data is already
  // written. That part must go again, and the source must not go before its copy is complete.
  korva_test::SmallVolume volume(dir / "volume", 64 * 1024);
  if (!volume.Mounted()) GTEST_SKIP() << volume.WhyNot();
  const std::string big(1 << 20, 'b');
  Put("from/big.dat", big);
  const std::string target = (volume.path() / "big.dat").string();
  EXPECT_EQ(RenamePaths(P("from/big.dat"), target), 0);
  EXPECT_EQ(MovenamePaths(P("from/big.dat"), target), 0);
  EXPECT_EQ(Entries(dir / "from"), std::vector<std::string>{"big.dat"});
  EXPECT_TRUE(Get("from/big.dat") == big) << "the source keeps its content";
  EXPECT_EQ(Entries(volume.path()), std::vector<std::string>{});
}

// Replace is the one move here that may take an existing target's place. Its source is gone
// afterwards, so calling it again with the same source fails and leaves the target's content
// alone.
TEST_F(FileTest, ReplaceMovesAFileOverAnExistingOneOrAnEmptyPlace) {
  Put("next", "new content");
  Put("current", "old content");
  const auto next = U(P("next")), current = U(P("current"));
  EXPECT_EQ(CVFile::Replace(W(next), W(current)), 1);
  EXPECT_EQ(Get("current"), "new content");
  EXPECT_FALSE(fs::exists(P("next")));
  Put("next", "again");
  EXPECT_EQ(CVFile::Replace(W(next), W(U(P("fresh")))), 1);
  EXPECT_EQ(Get("fresh"), "again");
  EXPECT_EQ(CVFile::Replace(W(next), W(current)), 0) << "source gone";
  // The inner folder makes the target non-empty; Replace must refuse it instead of clearing it.
  fs::create_directories(P("folder/inside"));
  Put("next", "x");
  EXPECT_EQ(CVFile::Replace(W(next), W(U(P("folder")))), 0) << "a non-empty folder is not replaced";
  EXPECT_EQ(Get("current"), "new content");
}

TEST_F(FileTest, ReplaceAcrossFileSystemsCopiesSyncsAndRenames) {
  // /dev/shm is a memory file system of its own where there is one.
  std::string other = "/dev/shm/cvfile-XXXXXX";
  if (mkdtemp(other.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
  struct stat a {
  }, b{};
  ASSERT_EQ(stat(other.c_str(), &a), 0);
  ASSERT_EQ(stat(dir.c_str(), &b), 0);
  // Equal device numbers mean one file system, where a simple rename would do and the copying path
  // would not run. The folder is removed by hand because the fixture knows nothing of it.
  if (a.st_dev == b.st_dev) {
    fs::remove_all(other);
    GTEST_SKIP() << "/dev/shm is on the test folder's file system";
  }
  const std::string from = other + "/next";
  std::ofstream(from, std::ios::binary) << "new content";
  // Mode 0640; the group's read bit lets the later check tell a carried-over mode from a private
  // temporary file's.
  fs::permissions(from, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  Put("current", "old content");
  EXPECT_EQ(CVFile::Replace(W(U(from)), W(U(P("current")))), 1);
  EXPECT_EQ(Get("current"), "new content");
  EXPECT_FALSE(fs::exists(from)) << "a move, not a copy";
  EXPECT_EQ(fs::status(P("current")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_EQ(e.path().filename(), "current") << "no copy is left beside the target";
  }
  // A target the copy cannot replace keeps both files as they were.
  std::ofstream(from, std::ios::binary) << "again";
  fs::create_directories(P("folder/inside"));
  // Here the data may already have been copied when the final rename onto the non-empty folder
  // fails, so the source has to survive until that step has worked.
  EXPECT_EQ(CVFile::Replace(W(U(from)), W(U(P("folder")))), 0);
  EXPECT_TRUE(fs::exists(from));
  EXPECT_TRUE(fs::exists(P("folder/inside")));
  fs::remove_all(other);
}

TEST_F(FileTest, PathsOutsideSevenBitTextReachTheFileSystemAsUtf8) {
  // P("") ends in a slash, so the two characters become a folder's name inside the test folder.
  const std::u16string folder = U(P("")) + u"\u5730\u56fe";  // two CJK characters
  const std::u16string file = folder + u"/\u6570\u636e.bin";
  ASSERT_EQ(CVFile::CreateDirectory(W(folder)), 1);
  CVFile f;
  ASSERT_EQ(f.Open(CVString(W(file)), 0x1004), 1);
  f.Close();
  // The names are spelled out as bytes so that the conversion itself is tested: U+5730 splits into
  // the bits 0101, 011100 and 110000, which gives e5 9c b0.
  EXPECT_TRUE(fs::exists(dir / "\xe5\x9c\xb0\xe5\x9b\xbe" / "\xe6\x95\xb0\xe6\x8d\xae.bin"));
  EXPECT_EQ(CVFile::IsFileExist(W(file)), 1);
  EXPECT_EQ(CVFile::Remove(W(file)), 1);
  EXPECT_EQ(CVFile::IsFileExist(W(file)), 0);
}

// The long path starts with the full path of an existing file and goes on for 401 more characters.
// Removal has to refuse it as a whole; working on a shortened path could hit a file nobody named.
TEST_F(FileTest, RemoveRefusesAPathTooLongForItsBuffer) {
  std::string name(300, 'n');
  Put(name.substr(0, 200), "x");
  // A path that would be cut short must not reach the file system.
  const std::string longPath = P(name.substr(0, 200)) + "/" + std::string(400, 'q');
  EXPECT_EQ(CVFile::Remove(W(U(longPath))), 0);
  EXPECT_TRUE(fs::exists(P(name.substr(0, 200))));
}

TEST_F(FileTest, CreateDirectoryMakesEveryLevelOfABackslashedRelativePath) {
  // The working folder belongs to the whole process and is put back below, before the test folder
  // is removed. The checks in between are EXPECTs, which don't return early and so can't skip that
  // step.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir);
  EXPECT_EQ(CVFile::CreateDirectory(W(u"one\\two\\three")), 1);
  EXPECT_TRUE(fs::is_directory(dir / "one/two/three"));
  EXPECT_EQ(CVFile::CreateDirectory(W(u"one\\two\\three")), 1) << "exists already";
  EXPECT_EQ(CVFile::CreateDirectory(nullptr), 0);
  fs::current_path(cwd);
  Put("plain", "x");
  // A plain file can't serve as a parent folder, so the call must fail instead of replacing it.
  EXPECT_EQ(CVFile::CreateDirectory(W(U(P("plain/sub")))), 0) << "a file is in the way";
}

TEST_F(FileTest, GetDirListsEntriesAndFiltersByExtension) {
  // Six files, and a folder below whose name ends like a file's: seven entries in all. Each near
  // miss breaks the filter in one way: other case, no dot, the ending in the middle.
  for (const char* n : {"a.txt", "b.TXT", "txt", ".hidden", "c.txt.bak", "d.txt"})
    Put(std::string("d/") + n, "");
  fs::create_directories(P("d/sub.txt"));
  // GetDir promises no order, so results are sorted before they are compared. The copy taken by
  // value leaves the original list as it was filled.
  auto sorted = [](Names n) {
    std::sort(n.items.begin(), n.items.end());
    return n.items;
  };
  Names all;
  EXPECT_EQ(CVFile::GetDir(S("d"), all), 7);
  EXPECT_EQ(sorted(all), (std::vector<std::string>{".hidden", "a.txt", "b.TXT", "c.txt.bak",
                                                   "d.txt", "sub.txt", "txt"}));
  Names withDot, withoutDot;
  // The extension may come with or without its dot and is matched by case at the end of the name:
  // a.txt, d.txt and the folder sub.txt, so folders count too.
  EXPECT_EQ(CVFile::GetDir(S("d"), CVString(".txt"), withDot), 3);
  EXPECT_EQ(CVFile::GetDir(S("d"), CVString("txt"), withoutDot), 3);
  EXPECT_EQ(sorted(withDot), (std::vector<std::string>{"a.txt", "d.txt", "sub.txt"}));
  EXPECT_EQ(sorted(withoutDot), sorted(withDot));
  Names empty;
  EXPECT_EQ(CVFile::GetDir(S("d"), CVString(""), empty), 7);

  // A list that already holds something is refused and left alone, neither emptied nor added to.
  Names busy;
  busy.items = {"keep"};
  EXPECT_EQ(CVFile::GetDir(S("d"), busy), 0);
  EXPECT_EQ(busy.items, std::vector<std::string>{"keep"});
  Names none;
  // An extension of 32 characters and, below, a path of 512 are refused outright; the answer 0 is
  // the same as for a folder with no match.
  EXPECT_EQ(CVFile::GetDir(S("d"), CVString(std::string(32, 'e').c_str()), none), 0);
  EXPECT_EQ(CVFile::GetDir(S("missing"), none), 0);
  EXPECT_EQ(CVFile::GetDir(CVString(std::string(512, 'p').c_str()), none), 0);
}

// A move across volumes is a copy of the size its open saw: a source still
// written during that copy (grown, or written again in place to the same
// size) stays as it is, and nothing is left at the target or beside it.
TEST_F(FileTest, AMoveAcrossVolumesKeepsASourceThatChangedDuringItsCopy) {
  // 4 MiB leaves room for the 200000 bytes and the 1 MiB the second case appends during the copy.
  korva_test::SmallVolume volume(dir / "volume", 4 << 20);
  if (!volume.Mounted()) GTEST_SKIP() << volume.WhyNot();
  const fs::path from = volume.path() / "P.dat_svc", to = dir / "to";
  fs::create_directories(to);
  const std::string content(200000, 'o');
  // A rewrite to the same size soon after the first write may carry the same time on a coarse file
  // clock. Moving the modification time on by one second makes the change visible for certain.
  const auto laterModified = [&] {
    struct stat st {};
    ASSERT_EQ(::stat(from.c_str(), &st), 0);
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += 1;
    ASSERT_EQ(::utimensat(AT_FDCWD, from.c_str(), times, 0), 0);
  };
  struct Case {
    const char* what;
    std::function<void()> write;  // during the copy; empty: none
    std::string after;            // the source's content afterwards; empty: moved
  };
  const std::vector<Case> cases = {
      {"unchanged", {}, ""},
      {"grown by 1 MiB",
       [&] { std::ofstream(from, std::ios::binary | std::ios::app) << std::string(1 << 20, 'g'); },
       content + std::string(1 << 20, 'g')},
      {"written again in place to the same size, modified later",
       [&] {
         std::ofstream(from, std::ios::binary | std::ios::trunc) << std::string(200000, 'n');
         laterModified();
       },
       std::string(200000, 'n')},
  };
  // Sets the copy hook for one move and clears it even if a check fails, so no later test runs a
  // callback whose data is gone. The hook is a plain function pointer, hence the std::function
  // travels as its void* argument.
  struct Hook {
    explicit Hook(std::function<void()>* write) {
      CVFile::SetCopyHookForTesting([](void* w) { (*static_cast<std::function<void()>*>(w))(); },
                                    write);
    }
    ~Hook() { CVFile::SetCopyHookForTesting(nullptr, nullptr); }
  };
  const int fromDir = ::open(volume.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int toDir = ::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fromDir, 0);
  ASSERT_GE(toDir, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(from, std::ios::binary | std::ios::trunc) << content;
    // Set from inside the hook. Without it, a move that never copied would pass the "unchanged"
    // case without testing anything.
    bool copied = false;
    std::function<void()> write = [&] {
      copied = true;
      // The first case has no action, and calling an empty std::function throws.
      if (c.write) c.write();
    };
    {
      // The inner block ends the hook while `write`, which it points to, still exists. MoveFileAt
      // must answer 1 exactly when the case expects the file to have moved.
      const Hook hook(&write);
      EXPECT_EQ(CVFile::MoveFileAt(fromDir, "P.dat_svc", toDir, "P.dat_svc"), c.after.empty());
    }
    EXPECT_TRUE(copied) << "copied across volumes";
    if (c.after.empty()) {
      EXPECT_EQ(Entries(volume.path()), std::vector<std::string>{});
      EXPECT_EQ(Entries(to), std::vector<std::string>{"P.dat_svc"});
      EXPECT_TRUE(Get("to/P.dat_svc") == content);
    } else {
      EXPECT_EQ(Entries(volume.path()), std::vector<std::string>{"P.dat_svc"});
      std::ifstream in(from, std::ios::binary);
      EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == c.after)
          << "the source keeps what was written";
      EXPECT_EQ(Entries(to), std::vector<std::string>{});
    }
    // Whichever side the file ended on, both names are free for the next case.
    fs::remove(from);
    fs::remove(to / "P.dat_svc");
  }
  ::close(fromDir);
  ::close(toDir);
}

TEST_F(FileTest, TheWriteModesNeitherWriteNorCreateThroughALinkAndSaySo) {
  // The data root and, outside it, the files a planted link aims at.
  fs::create_directories(P("root/vmp"));
  Put("outside/kept", "outside");
  fs::create_symlink(P("outside/kept"), P("root/vmp/linked.cfg"));
  // A link to a file that doesn't exist: an open that creates would make the file outside the
  // root, which Describe at the end would show as a new entry.
  fs::create_symlink(P("outside/made"), P("root/vmp/dangling.cfg"));
  const std::string outside = Describe(P("outside"));
  for (const char* name : {"root/vmp/linked.cfg", "root/vmp/dangling.cfg"}) {
    for (const unsigned long mode : {2ul, 4ul, 0x1002ul, 0x1004ul}) {
      SCOPED_TRACE(std::string(name) + " mode " + std::to_string(mode));
      CVFile f;
      // Output is captured from here to GetCapturedStdout, and just the open lies between, so the
      // text compared is what Open printed.
      testing::internal::CaptureStdout();
      const int opened = f.Open(S(name), mode);
      // Saved at once, as the calls that follow may change errno.
      const int error = errno;
      EXPECT_EQ(opened, 0);
      EXPECT_EQ(error, ELOOP);
      EXPECT_EQ(testing::internal::GetCapturedStdout(),
                "file: " + P(name) + " is a link; not opened for writing\n");
      // After the refusal the object holds no stream, so a caller that ignores Open's answer still
      // writes nothing.
      EXPECT_EQ(f.Write("appended", 8), 0u);
    }
  }
  EXPECT_EQ(Describe(P("outside")), outside) << "nothing written or made outside";
  EXPECT_EQ(Describe(P("root/vmp/linked.cfg")), "link to " + P("outside/kept"));
  // Reading still follows a link, and a link above the file is no matter.
  CVFile reader;
  ASSERT_EQ(reader.Open(S("root/vmp/linked.cfg"), VFILE_MODE_READ), 1);
  char buf[16] = {};
  EXPECT_EQ(std::string(buf, reader.Read(buf, sizeof buf)), "outside");
  // Only the last part of the path is held against the caller; a linked folder above it is
  // followed, even when creating.
  fs::create_symlink(P("root/vmp"), P("root/through"));
  CVFile writer;
  EXPECT_EQ(writer.Open(S("root/through/fresh.cfg"), VFILE_MODE_UPDATE | VFILE_MODE_CREATE), 1);
  // Nor is a link moved over a file as if it were the file.
  Put("root/vmp/current.cfg", "current");
  // Moving the link would leave current.cfg as a link to a file outside the root, so Replace
  // refuses a link as its source.
  EXPECT_EQ(CVFile::Replace(W(U(P("root/vmp/linked.cfg"))), W(U(P("root/vmp/current.cfg")))), 0);
  EXPECT_EQ(Get("root/vmp/current.cfg"), "current");
}

namespace {

// Until it goes, renameat2 with flags answers `error` and linkat `linkError`,
// as on a file system without such renames (or without hard links too).
class NoRenameFlags {
 public:
  // The setting holds for the whole process, so two of these must not overlap: the first to go
  // would end the refusal for both.
  explicit NoRenameFlags(int error, int linkError = 0) {
    CVFile::SetRenameFlagsRefusedForTesting(error, linkError);
  }
  ~NoRenameFlags() { CVFile::SetRenameFlagsRefusedForTesting(0, 0); }
  // No copies, since a copy's destructor would lift the refusal while the original is still in
  // use.
  NoRenameFlags(const NoRenameFlags&) = delete;
  NoRenameFlags& operator=(const NoRenameFlags&) = delete;
};

// lstat, so a link gives its own identity and not its target's. If the path is missing, the
// failure is recorded and the identity of an all-zero stat comes back.
CVFileIdentity IdentityAt(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return CVFileIdentity::Of(st);
}

}  // namespace

TEST_F(FileTest, TheWriteModesGiveAFileWithASecondNameACopyOfItsOwnAndSaySo) {
  // A second name made elsewhere on the volume (a snapshot of the home made
  // with hard links, or a planted link): the write lands in a copy of the
  // file's own, the other name keeps its content, and the engine works on.
  fs::create_directories(P("root/vmp"));
  struct Case {
    unsigned long mode;
    const char* after;  // the engine's name after writing "NEW" at its start
  };
  // Modes 2 and 4 keep the content, so "NEW" over "PRECIOUS" gives "NEWCIOUS"; with the create bit
  // the copy starts empty and holds "NEW".
  for (const Case& c :
       {Case{2, "NEWCIOUS"}, Case{4, "NEWCIOUS"}, Case{0x1002, "NEW"}, Case{0x1004, "NEW"}}) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    // The name must be free before the hard link can be made, and the round before has left a
    // separate file there.
    fs::remove(P("root/vmp/linked.cfg"));
    Put("outside/precious", "PRECIOUS");
    fs::create_hard_link(P("outside/precious"), P("root/vmp/linked.cfg"));
    CVFile f;
    testing::internal::CaptureStdout();
    const int opened = f.Open(S("root/vmp/linked.cfg"), c.mode);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "file: " + P("root/vmp/linked.cfg") +
                  " had another name (a hard link); given a copy of its own, the other name left "
                  "as it was\n");
    // Asserted only after the captured output has been taken back, so a failure here doesn't leave
    // stdout redirected.
    ASSERT_EQ(opened, 1);
    EXPECT_EQ(f.Write("NEW", 3), 3u);
    EXPECT_EQ(f.Close(), 1);
    EXPECT_EQ(Get("root/vmp/linked.cfg"), c.after);
    EXPECT_EQ(Get("outside/precious"), "PRECIOUS") << "neither truncated nor written";
    // Both counts are back to 1: the engine's name now leads to an inode of its own, and the old
    // inode belongs to the other name alone.
    EXPECT_EQ(fs::hard_link_count(P("root/vmp/linked.cfg")), 1u);
    EXPECT_EQ(fs::hard_link_count(P("outside/precious")), 1u);
    EXPECT_EQ(std::distance(fs::directory_iterator(P("root/vmp")), fs::directory_iterator()), 1)
        << "no copy left beside it";
  }
  // Reading is no write and makes no copy; a file of one name is written
  // in place, as before, without a line.
  fs::remove(P("root/vmp/linked.cfg"));
  fs::create_hard_link(P("outside/precious"), P("root/vmp/linked.cfg"));
  CVFile reader;
  testing::internal::CaptureStdout();
  EXPECT_EQ(reader.Open(S("root/vmp/linked.cfg"), VFILE_MODE_READ), 1);
  EXPECT_EQ(fs::hard_link_count(P("outside/precious")), 2u);
  Put("root/vmp/own.cfg", "old");
  // The inode number tells a write in place (the number stays) from a copy put at the name (the
  // number changes).
  const auto inode = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  const auto own = inode(P("root/vmp/own.cfg"));
  CVFile writer;
  EXPECT_EQ(writer.Open(S("root/vmp/own.cfg"), VFILE_MODE_READWRITE | VFILE_MODE_CREATE), 1);
  EXPECT_EQ(writer.Write("new", 3), 3u);
  EXPECT_EQ(writer.Close(), 1);
  // One capture spans the read and the write, so neither of them may print.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(Get("root/vmp/own.cfg"), "new");
  EXPECT_EQ(inode(P("root/vmp/own.cfg")), own);
}

TEST_F(FileTest, AFileWithASecondNameIsNotWrittenWhenNoCopyCanBeMade) {
  korva_test::SmallVolume volume(dir / "full", 64 * 1024);
  if (!volume.Mounted()) GTEST_SKIP() << volume.WhyNot();
  const fs::path other = volume.path() / "backup";
  const fs::path name = volume.path() / "linked.cfg";
  std::ofstream(other, std::ios::binary) << "PRECIOUS";
  fs::create_hard_link(other, name);
  // With the volume full, the copy that would part the two names has nowhere to go. Hard links
  // need no data blocks, so the link is made before this.
  ASSERT_TRUE(volume.Fill("filler"));
  CVFile f;
  testing::internal::CaptureStdout();
  // Refusing is the only way to keep the other name's content: writing in place would change both
  // names.
  EXPECT_EQ(f.Open(CVString(name.c_str()), VFILE_MODE_READWRITE), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "file: " + name.string() +
                " has another name (a hard link) and cannot be given a copy of its own; not "
                "written\n");
  EXPECT_EQ(f.Write("NEW", 3), 0u);
  std::ifstream in(other, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "PRECIOUS");
  EXPECT_EQ(fs::hard_link_count(name), 2u) << "the name is left as it was";
  // Three entries: the two names and the filler.
  EXPECT_EQ(std::distance(fs::directory_iterator(volume.path()), fs::directory_iterator()), 3)
      << "no copy left beside it";
}

// Some network and FUSE file systems answer renameat2's flags with EINVAL
// (or the call with ENOSYS); some have no hard links either. Moves,
// renames and removals still work there, and never replace a file.
TEST_F(FileTest, MovesAndRemovalsWorkWhereRenameFlagsAreNotSupported) {
  struct Case {
    const char* what;
    int error;
    int linkError;
  };
  // The first two cases answer the same request with different errors, and both must lead to
  // another way of moving. The third takes hard links away too.
  const Case cases[] = {{"flags answered EINVAL", EINVAL, 0},
                        {"renameat2 answered ENOSYS", ENOSYS, 0},
                        {"no hard links either", EINVAL, EPERM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(P("a"));
    fs::remove_all(P("b"));
    fs::create_directories(P("a"));
    fs::create_directories(P("b"));
    // Opened anew in each round: the folders were just removed and made again, so older
    // descriptors would point at deleted ones.
    const int from = ::open(P("a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int to = ::open(P("b").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Starts after the set-up and ends with the round, after the checks.
    const NoRenameFlags refused(c.error, c.linkError);

    // A rename to a free name moves the file; to a taken one it moves nothing.
    Put("a/DVVersion.cfg", "version");
    EXPECT_EQ(CVFile::Rename(W(U(P("a/DVVersion.cfg"))), W(U(P("a/DVVersion.cfg.damaged")))), 1);
    EXPECT_EQ(Describe(P("a")), "folder { DVVersion.cfg.damaged: file version; }");
    Put("a/DVVersion.cfg", "second");
    // Without the flag that forbids replacing, a plain rename would overwrite the .damaged file;
    // the taken name must still be noticed.
    EXPECT_EQ(CVFile::Rename(W(U(P("a/DVVersion.cfg"))), W(U(P("a/DVVersion.cfg.damaged")))), 0);
    // The .damaged entry comes first because Describe sorts with the colon, and '.' sorts below
    // ':'.
    EXPECT_EQ(Describe(P("a")),
              "folder { DVVersion.cfg.damaged: file version; DVVersion.cfg: file second; }");

    // Between two folders by descriptor, the same.
    EXPECT_EQ(CVFile::MoveFileAt(from, "DVVersion.cfg", to, "DVWifilog.cfg"), 1);
    Put("a/DVVersion.cfg", "third");
    EXPECT_EQ(CVFile::MoveFileAt(from, "DVVersion.cfg", to, "DVWifilog.cfg"), 0);
    EXPECT_EQ(Describe(P("b")), "folder { DVWifilog.cfg: file second; }");
    EXPECT_EQ(Get("a/DVVersion.cfg"), "third");

    // A removal by identity takes the file while it is that file, and
    // leaves nothing aside; a file that changed since stays.
    const CVFileIdentity seen = IdentityAt(P("a/DVVersion.cfg"));
    EXPECT_TRUE(CVFile::RemoveIfSame(AT_FDCWD, P("a/DVVersion.cfg").c_str(), seen));
    // The path is the same and the new file may even be given the old inode number; the identity
    // has to tell the two apart all the same.
    Put("a/DVVersion.cfg", "changed since");
    EXPECT_FALSE(CVFile::RemoveIfSame(AT_FDCWD, P("a/DVVersion.cfg").c_str(), seen));
    EXPECT_EQ(Describe(P("a")),
              "folder { DVVersion.cfg.damaged: file version; DVVersion.cfg: file changed since; }");
    ::close(from);
    ::close(to);
  }
}

// The same with the kernel itself answering: a child process whose
// renameat2 with any flag fails with EINVAL (a seccomp filter), as on such a
// file system.
TEST_F(FileTest, RenameAndRemovalWorkUnderAKernelThatRefusesRenameFlags) {
#if defined(__x86_64__)
  Put("from.cfg", "moved");
  Put("taken.cfg", "taken");
  Put("gone.cfg", "gone");
  // The filter can't be taken off again, so it is set in a child. The child leaves through _exit,
  // which skips the fixture's clean-up that would delete the folder under the parent.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Reads the architecture first, since call numbers mean something only for one; others pass.
    // Calls other than renameat2 pass too. Then the fifth argument, the flags, is loaded: 0 goes
    // to ALLOW, another value jumps one further to the EINVAL answer. The jump counts are
    // relative, so adding an instruction means recounting them.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[4])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // An unprivileged process may install a filter only after it has given up gaining privileges,
    // so this call has to come first.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      ::_exit(99);
    }
    // The filter holds: the flag is refused.
    if (::renameat2(AT_FDCWD, P("from.cfg").c_str(), AT_FDCWD, P("x").c_str(), RENAME_NOREPLACE) ==
            0 ||
        errno != EINVAL) {
      ::_exit(98);
    }
    // One bit for each failed step, so the exit status can name several at once; 98 and 99 are
    // kept for a set-up that didn't work.
    int failed = 0;
    if (CVFile::Rename(W(U(P("from.cfg"))), W(U(P("to.cfg")))) != 1) failed |= 1;
    Put("from.cfg", "again");
    if (CVFile::Rename(W(U(P("from.cfg"))), W(U(P("taken.cfg")))) != 0) failed |= 2;
    // The source of this identity is read in the child; a failed check in there is not seen by the
    // parent, so what counts is the bit.
    if (!CVFile::RemoveIfSame(AT_FDCWD, P("gone.cfg").c_str(), IdentityAt(P("gone.cfg"))))
      failed |= 4;
    ::_exit(failed);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // An exit status means something only if the child ended by itself and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 99) << "no seccomp filter could be set";
  ASSERT_NE(WEXITSTATUS(status), 98) << "the filter did not refuse renameat2's flags";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: rename, 2: nothing replaced, 4: removal";
  // gone.cfg is missing because it was removed, and the second from.cfg is still there because its
  // target was taken.
  EXPECT_EQ(Describe(dir),
            "folder { from.cfg: file again; taken.cfg: file taken; to.cfg: file moved; }");
#else
  GTEST_SKIP() << "the filter is written for x86-64";
#endif
}

// A write that takes nothing (write answers 0, as a misbehaving network or
// FUSE volume may) fails the write loop and a stream's flush and close at
// once: the C library's own loop would ask again for ever.
TEST_F(FileTest, AWriteThatTakesNothingFailsInsteadOfSpinning) {
#if defined(__x86_64__)
  const std::string path = P("log.txt");
  // The same calls once where writes work: the sanitizer checks an object's
  // type on its first member call by writing memory into a pipe, which the
  // child's filter would answer 0; the child inherits the settled checks.
  {
    CVFile warm;
    ASSERT_EQ(warm.Open(CVString(P("warm.txt").c_str()), VFILE_MODE_READWRITE | VFILE_MODE_CREATE),
              1);
    warm.Write("warm", 4);
    EXPECT_EQ(warm.Flush(), 1);
    EXPECT_EQ(warm.Close(), 1);
  }
  // The child runs the function with write answering 0 and its return value comes back as the
  // status. The time limit turns a loop that never ends into a status, 97, instead of a hanging
  // test.
  const int status = korva_test::InChildWhereCallAnswersZero(
      __NR_write,
      [&] {
        int failed = 0;
        CVFile file;
        // Opening needs no write call, so it works under the filter; 64 keeps this failure apart
        // from the sum of the bits 1, 2 and 4.
        if (file.Open(CVString(path.c_str()), VFILE_MODE_READWRITE | VFILE_MODE_CREATE) != 1)
          return 64;
        const std::string line(100, 'x');
        // The result is not checked: 100 bytes may just go into the stream's buffer, and the
        // failure then shows at the flush.
        file.Write(line.data(), static_cast<unsigned long>(line.size()));
        if (file.Flush() != 0) failed |= 1;
        if (file.Close() != 0) failed |= 2;
        // The second part skips the stream and gives the write loop a bare descriptor, so both
        // ways of writing are covered.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || CVFile::WriteAll(fd, line.data(), line.size())) failed |= 4;
        if (fd >= 0) ::close(fd);
        return failed;
      },
      std::chrono::seconds(30));
  ASSERT_NE(status, 98) << "no seccomp filter could be set";
  EXPECT_EQ(status, 0) << "1: flushed, 2: closed cleanly, 4: written, 64: not opened, "
                          "97: still writing";
  EXPECT_EQ(Get("log.txt"), "") << "nothing was written";
  // The stream reads, seeks and writes as before where writes work.
  CVFile file;
  ASSERT_EQ(file.Open(CVString(path.c_str()), VFILE_MODE_READWRITE), 1);
  EXPECT_EQ(file.Write("abcdef", 6), 6u);
  // Going from writing to reading on one stream needs a seek in between. From position 2 of
  // "abcdef" two bytes are "cd", and the third element of `two` stays the terminating zero.
  file.Seek(2, VFILE_SEEK_BEGIN);
  char two[3] = {};
  EXPECT_EQ(file.Read(two, 2), 2u);
  EXPECT_STREQ(two, "cd");
  EXPECT_EQ(file.GetLength(), 6u);
  EXPECT_EQ(file.Close(), 1);
  EXPECT_EQ(Get("log.txt"), "abcdef");
#else
  GTEST_SKIP() << "the filter is written for x86-64";
#endif
}

// Replace across volumes removes its source only while the name holds the
// very file it copied, unchanged; a source that changed or went during its
// copy (its change time tells) replaces nothing.
TEST_F(FileTest, ReplaceAcrossVolumesRemovesOnlyTheSourceItCopied) {
  korva_test::SmallVolume volume(dir / "volume", 1 << 20);
  if (!volume.Mounted()) GTEST_SKIP() << volume.WhyNot();
  // The source lies on the small volume and the target in the test folder, so Replace has to copy
  // and then remove.
  const fs::path from = volume.path() / "next.rs";
  struct Case {
    const char* what;
    std::function<void()> during;  // in the copy
    std::string target;            // its content afterwards
    std::string source;            // what is at the source's name afterwards; empty: nothing
  };
  const std::vector<Case> cases = {
      {"the source held still", {}, "copied", ""},
      {"another file put at the source's name",
       [&] {
         // The name is given to another file in the middle of the copy. The bytes being copied
         // belong to the file that was there before, so removing by name would delete the
         // newcomer.
         std::ofstream(volume.path() / "other", std::ios::binary) << "someone's";
         fs::rename(volume.path() / "other", from);
       },
       "old", "someone's"},
      {"the source written again", [&] { std::ofstream(from, std::ios::app) << " and more"; },
       "old", "copied and more"},
  };
  struct Hook {
    // The hook takes a void*, so const is cast away here and put back inside the callback, which
    // only calls the function. `c.during` belongs to the case list and outlives the hook.
    explicit Hook(const std::function<void()>* during) {
      CVFile::SetCopyHookForTesting(
          [](void* d) {
            const auto& f = *static_cast<const std::function<void()>*>(d);
            if (f) f();
          },
          const_cast<std::function<void()>*>(during));
    }
    ~Hook() { CVFile::SetCopyHookForTesting(nullptr, nullptr); }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("N.rs", "old");
    std::ofstream(from, std::ios::binary | std::ios::trunc) << "copied";
    {
      const Hook hook(&c.during);
      CVFile::Replace(W(U(from.string())), W(U(P("N.rs"))));
    }
    EXPECT_EQ(Get("N.rs"), c.target);
    EXPECT_EQ(Describe(from), c.source.empty() ? "none" : "file " + c.source);
    // Also shows that the temporary name "other" and any copy are gone from the volume.
    EXPECT_EQ(Entries(volume.path()),
              c.source.empty() ? std::vector<std::string>{} : std::vector<std::string>{"next.rs"});
    fs::remove(from);
  }
}

// A removal by identity takes any kind of file, never what a link points at.
TEST_F(FileTest, RemoveIfSameTakesALinkOrAPipeByItsWholeIdentity) {
  Put("aim", "aimed");
  fs::create_symlink(P("aim"), P("link"));
  ASSERT_EQ(::mkfifo(P("pipe").c_str(), 0644), 0);
  Put("plain", "plain");
  const CVFileIdentity link = IdentityAt(P("link")), pipe = IdentityAt(P("pipe"));
  // `type` holds the file type bits of the mode as lstat gives them, without the permissions.
  EXPECT_EQ(link.type, static_cast<std::uint32_t>(S_IFLNK));
  EXPECT_EQ(pipe.type, static_cast<std::uint32_t>(S_IFIFO));
  // Another file's identity, or the type alone differing, keeps it.
  CVFileIdentity notPipe = pipe;
  // Everything but the type still matches, so the refusal below can come from the type alone.
  notPipe.type = S_IFREG;
  EXPECT_FALSE(CVFile::RemoveIfSame(AT_FDCWD, P("pipe").c_str(), notPipe));
  // Were the link followed, this identity would match its target and the removal would go ahead;
  // the refusal shows that the link itself is examined.
  EXPECT_FALSE(CVFile::RemoveIfSame(AT_FDCWD, P("link").c_str(), IdentityAt(P("aim"))));
  EXPECT_TRUE(CVFile::RemoveIfSame(AT_FDCWD, P("link").c_str(), link));
  EXPECT_TRUE(CVFile::RemoveIfSame(AT_FDCWD, P("pipe").c_str(), pipe));
  EXPECT_EQ(Describe(dir), "folder { aim: file aimed; plain: file plain; }");
}

// The name every partial copy has: a prefix no person types and twelve
// letters or digits.
bool PartialCopy(const std::string& name) {
  // The length is compared first, so stepping past the prefix stays inside the string. The prefix
  // has 20 characters, which makes a full name 32 long.
  static const std::string kPrefix = ".korva-partial-copy-";
  return name.size() == kPrefix.size() + 12 && name.rfind(kPrefix, 0) == 0 &&
         std::all_of(name.begin() + kPrefix.size(), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// What a move across volumes killed in its copy leaves beside the target
// goes at the next start; a copy still being written stays, and so does
// every name a person may choose, whatever it looks like, and a link or a
// folder at a copy's name.
TEST_F(FileTest, PartialCopiesOfAKilledMoveAreRemovedAndNothingElse) {
  korva_test::SmallVolume volume(dir / "volume", 4 << 20);
  if (!volume.Mounted()) GTEST_SKIP() << volume.WhyNot();
  fs::create_directories(P("vmp"));
  std::ofstream(volume.path() / "P.dat_svc", std::ios::binary) << std::string(1 << 20, 'p');
  std::ofstream(volume.path() / "Q.dat_svc", std::ios::binary) << std::string(1 << 10, 'q');
  // Moves P.dat_svc or Q.dat_svc into vmp in a child that stops in the
  // copy: killed there, or holding there until `hold` has no writer left.
  int held[2], hold[2];
  // `held` carries one byte from the child to say that its copy is under way; `hold` keeps the
  // child waiting until the parent closes the writing end.
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(hold), 0);
  // The hook is a plain function pointer, so its lambda can't capture anything; the two
  // descriptors reach it through statics, which the forked child inherits.
  static int s_held = -1, s_hold = -1;
  s_held = held[1];
  s_hold = hold[0];
  // Returns the child's process id to the parent. The child closes the pipe ends it doesn't use:
  // with its own copy of hold[1] open, its read on `hold` would never see the end.
  const auto moveInChild = [&](const char* name, CVFile::CopyHook stop) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(held[0]);
      ::close(hold[1]);
      CVFile::SetCopyHookForTesting(stop, nullptr);
      const int from = ::open(volume.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      const int to = ::open(P("vmp").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::_exit(CVFile::MoveFileAt(from, name, to, name) == 1 ? 0 : 1);
    }
    return child;
  };
  // SIGKILL can't be caught, so no clean-up code runs and the partial copy stays, as after a
  // crash.
  const pid_t killed = moveInChild("P.dat_svc", [](void*) { ::raise(SIGKILL); });
  ASSERT_GE(killed, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(WIFSIGNALED(status)) << "killed in the copy";
  const std::vector<std::string> left = Entries(dir / "vmp");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(PartialCopy(left[0])) << left[0];
  const pid_t writing = moveInChild("Q.dat_svc", [](void*) {
    char byte = 0;
    // The read returns 0 once the last writer of `hold` is gone, and the hook then lets the copy
    // go on.
    if (::write(s_held, "h", 1) == 1) {
      [[maybe_unused]] const ssize_t n = ::read(s_hold, &byte, 1);
    }
  });
  ASSERT_GE(writing, 0);
  ::close(held[1]);
  ::close(hold[0]);
  char byte = 0;
  // The parent has closed its own writing end, so a child that dies early gives 0 here instead of
  // blocking the test for good.
  ASSERT_EQ(::read(held[0], &byte, 1), 1) << "the second copy is made and held";
  std::vector<std::string> copies = Entries(dir / "vmp");
  ASSERT_EQ(copies.size(), 2u);
  // Two copies are there now; the one that isn't the killed child's belongs to the child still
  // running.
  const std::string live = copies[0] == left[0] ? copies[1] : copies[0];

  Put("outside", "outside");
  // The last three come close to a copy's name and miss by one thing each: eleven characters after
  // the prefix, thirteen, and twelve with an underscore among them.
  const std::vector<std::string> kept = {"notes.copy-backup",
                                         "x.copy-ABC123",
                                         "P.dat.copy-a1B2c3",
                                         "DVUserdat.cfg.aside-a1B2c3",
                                         ".korva-partial-copy-a1B2c3d4e5f",
                                         ".korva-partial-copy-a1B2c3d4e5f6g",
                                         ".korva-partial-copy-a1B2c3d4e5_6"};
  for (const std::string& name : kept) Put("vmp/" + name, name);
  // This name and the next fit the pattern completely; what must save them is that one is a link
  // and the other a folder.
  fs::create_symlink(P("outside"), P("vmp/.korva-partial-copy-zzzzzzzzzzzz"));
  fs::create_directories(P("vmp/.korva-partial-copy-yyyyyyyyyyyy"));
  // Only the killed child's copy counts. The path is given with a slash at its end, which has to
  // work as well.
  EXPECT_EQ(CVFile::RemovePartialCopies(CVString(P("vmp/").c_str())), 1);
  std::vector<std::string> expected = kept;
  expected.insert(expected.end(),
                  {live, ".korva-partial-copy-yyyyyyyyyyyy", ".korva-partial-copy-zzzzzzzzzzzz"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Entries(dir / "vmp"), expected);
  EXPECT_EQ(Get("outside"), "outside");

  // The writer goes on and its copy takes the target's name.
  ::close(hold[1]);
  ::close(held[0]);
  // The status proves that the clean-up didn't disturb the running move.
  ASSERT_EQ(::waitpid(writing, &status, 0), writing);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the live move ended";
  EXPECT_EQ(Get("vmp/Q.dat_svc"), std::string(1 << 10, 'q'));
  // The copy was renamed to the target's name, so its own name is free again.
  EXPECT_FALSE(fs::exists(P("vmp/" + live)));
  EXPECT_EQ(Entries(volume.path()), std::vector<std::string>{"P.dat_svc"}) << "the source stays";
}

namespace {

// An ACL as the kernel keeps it in "system.posix_acl_access" or
// "system.posix_acl_default": a version, then entries of a tag, the
// permissions and an id (for the named user and group entries).
enum AclTag : std::uint16_t {
  // The values are those of the kernel's format and are written out as they stand, so they can't
  // be renumbered.
  kOwner = 0x01,
  kUser = 0x02,
  kOwningGroup = 0x04,
  kMask = 0x10,
  kOthers = 0x20,
};
struct AclEntry {
  AclTag tag;
  std::uint16_t permissions;
  // The value the kernel uses for "no id", right for the entries that name nobody.
  std::uint32_t id = 0xFFFFFFFFu;
};
// Writes numbers with the low byte first, whatever the machine's order. After the 4-byte version 2
// come 8 bytes for each entry, so three entries give 28 bytes; {kOwner, 6} becomes 01 00 06 00 ff
// ff ff ff. Entries keep the order they are passed in, and the kernel insists on its own: owner,
// named users, owning group, mask, others.
std::string Acl(std::initializer_list<AclEntry> entries) {
  std::string bytes;
  const auto put = [&bytes](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put(2, 4);
  for (const AclEntry& e : entries) {
    put(e.tag, 2);
    put(e.permissions, 2);
    put(e.id, 4);
  }
  return bytes;
}

// An attribute's value ("" when it has none).
std::string Attribute(const std::string& path, const char* name) {
  char value[512];
  // Asks about the path itself and not a link's target. A value longer than the buffer counts as
  // an error and reads like a missing one; the longest ACL made here has five entries, 44 bytes.
  const ssize_t n = ::lgetxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? std::string() : std::string(value, static_cast<std::size_t>(n));
}

// Everything that decides who may read the file at `path` but the data:
// owner, group, mode, ACL and user attributes.
std::string AccessOf(const std::string& path) {
  // Two files with equal strings grant the same access. The mode is printed in decimal and the ACL
  // byte by byte, so the text serves for comparing more than for reading.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "none";
  std::string out = "owner " + std::to_string(st.st_uid) + " group " + std::to_string(st.st_gid) +
                    " mode " + std::to_string(st.st_mode & 07777);
  out += " acl";
  for (const char c : Attribute(path, "system.posix_acl_access")) {
    out += " " + std::to_string(static_cast<unsigned char>(c));
  }
  char names[1024];
  const ssize_t n = ::llistxattr(path.c_str(), names, sizeof names);
  std::vector<std::string> user;
  // The names come as one block, each closed by a zero byte, so a step is the name's length plus
  // one. An error gives -1 and the loop is not entered.
  for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
    if (std::strncmp(names + at, "user.", 5) == 0) user.emplace_back(names + at);
  }
  // The kernel gives no fixed order, and two equal files could otherwise differ in their text.
  std::sort(user.begin(), user.end());
  for (const std::string& name : user) out += " " + name + "=" + Attribute(path, name.c_str());
  return out;
}

}  // namespace

// A file's private copy is never more readable than the file: it keeps the
// file's group, ACL and user attributes (a backup's exclusion among them),
// whatever the folder would give a new file (its setgid group, its default
// ACL). Root reads anything, so what is compared is what decides access.
TEST_F(FileTest, APrivateCopyIsNeverMoreReadableThanItsOriginal) {
  Put("probe", "");
  const std::string noGroup = Acl({{kOwner, 6}, {kOwningGroup, 0}, {kOthers, 0}});
  // Tries both kinds of attribute on a throwaway file, since a file system that lacks one of them
  // can't show what this test is about.
  if (::setxattr(P("probe").c_str(), "user.probe", "1", 1, 0) != 0 ||
      ::setxattr(P("probe").c_str(), "system.posix_acl_access", noGroup.data(), noGroup.size(),
                 0) != 0) {
    GTEST_SKIP() << "the test folder's file system has no ACLs or user attributes: "
                 << std::strerror(errno);
  }
  constexpr gid_t kOtherGroup = 65534;
  // With a mask in the ACL, the mode's group bits show the mask and not the group's own right:
  // mask 4 gives mode 0640 although the owning group has 0. A copy that took over the mode without
  // the ACL would let that group read.
  const std::string restrictive =
      Acl({{kOwner, 6}, {kUser, 4, 65534}, {kOwningGroup, 0}, {kMask, 4}, {kOthers, 0}});
  // As a folder's default ACL this gives new files wide rights, which a careless copy would
  // inherit.
  const std::string inherited =
      Acl({{kOwner, 7}, {kUser, 6, 65534}, {kOwningGroup, 7}, {kMask, 7}, {kOthers, 7}});
  struct Case {
    const char* what;
    std::function<void(const std::string& folder, const std::string& file)> prepare;
  };
  const Case cases[] = {
      {"a 0640 file whose ACL gives its group nothing",
       [&](const std::string&, const std::string& file) {
         ASSERT_EQ(::setxattr(file.c_str(), "system.posix_acl_access", restrictive.data(),
                              restrictive.size(), 0),
                   0);
       }},
      {"a file in a setgid folder of another group",
       [&](const std::string& folder, const std::string&) {
         // In a setgid folder a new file takes the folder's group and not its maker's. An owner of
         // -1 means "leave as it is".
         ASSERT_EQ(::chown(folder.c_str(), static_cast<uid_t>(-1), kOtherGroup), 0);
         ASSERT_EQ(::chmod(folder.c_str(), 02770), 0);
       }},
      {"a file in a folder with a default ACL",
       [&](const std::string& folder, const std::string&) {
         ASSERT_EQ(::setxattr(folder.c_str(), "system.posix_acl_default", inherited.data(),
                              inherited.size(), 0),
                   0);
       }},
      {"a file with user attributes",
       [&](const std::string&, const std::string& file) {
         ASSERT_EQ(::setxattr(file.c_str(), "user.korva.exclude-from-backup", "1", 1, 0), 0);
         ASSERT_EQ(::setxattr(file.c_str(), "user.note", "kept", 4, 0), 0);
       }},
  };
  for (const Case& c : cases) {
    for (const unsigned long mode : std::initializer_list<unsigned long>{
             VFILE_MODE_READWRITE, VFILE_MODE_READWRITE | VFILE_MODE_CREATE}) {
      SCOPED_TRACE(std::string(c.what) + ", mode " + std::to_string(mode));
      fs::remove_all(P("folder"));
      Put("folder/secret.cfg", "SECRET");
      ASSERT_EQ(::chmod(P("folder/secret.cfg").c_str(), 0640), 0);
      ASSERT_EQ(::chown(P("folder/secret.cfg").c_str(), static_cast<uid_t>(-1), ::getegid()), 0);
      // Runs after the file exists, so what the folder hands down can affect only a copy made
      // later, not the original.
      c.prepare(P("folder"), P("folder/secret.cfg"));
      fs::remove(P("backup"));
      fs::create_hard_link(P("folder/secret.cfg"), P("backup"));
      // Read through the second name, which keeps the original inode once the engine's name has
      // been given its copy.
      const std::string original = AccessOf(P("backup"));
      CVFile f;
      testing::internal::CaptureStdout();
      ASSERT_EQ(f.Open(S("folder/secret.cfg"), mode), 1);
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(f.Write("NEW", 3), 3u);
      EXPECT_EQ(f.Close(), 1);
      // Without this check an open that wrote in place would pass the comparison below, as both
      // names would still be one file.
      EXPECT_EQ(fs::hard_link_count(P("backup")), 1u) << "a copy was made";
      EXPECT_EQ(AccessOf(P("folder/secret.cfg")), original);
      EXPECT_EQ(Entries(P("folder")), std::vector<std::string>{"secret.cfg"});
    }
  }
}

// A private copy made where the file system has no unnamed files stands
// under a name of its own while it is made; killed there, it goes at the
// next start (the start's clean-up of partial copies), and the file and
// its other name are as they were.
TEST_F(FileTest, APrivateCopyKilledWhereNoUnnamedFileCanBeMadeGoesAtTheNextStart) {
  Put("root/cfg/linked.cfg", "PRECIOUS");
  fs::create_hard_link(P("root/cfg/linked.cfg"), P("backup"));
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Makes the copy go the way without unnamed files and calls the hook while it is under way.
    // The hook reports through the pipe and then sleeps, so the parent can kill the child at a
    // known point.
    korva::files::setDetachForTesting(
        true,
        [](void* pipe) {
          if (::write(*static_cast<int*>(pipe), "1", 1) == 1) ::pause();
        },
        &ready[1]);
    CVFile f;
    f.Open(S("root/cfg/linked.cfg"), VFILE_MODE_READWRITE);
    ::_exit(1);
  }
  ::close(ready[1]);
  char byte = 0;
  // False if the child ended before its copy: the parent has closed its writing end, so the read
  // then returns 0.
  const bool copying = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Checked only after the child has been killed and reaped, so a failure here leaves no sleeping
  // process behind.
  ASSERT_TRUE(copying) << "the child never reached its copy";
  ASSERT_EQ(Entries(P("root/cfg")).size(), 2u) << "the killed copy is left beside the file";

  testing::internal::CaptureStdout();
  EXPECT_EQ(CVFile::RemovePartialCopies(S("root/cfg")), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Entries(P("root/cfg")), std::vector<std::string>{"linked.cfg"});
  EXPECT_EQ(Get("root/cfg/linked.cfg"), "PRECIOUS");
  // Both names still share one inode: the copy had not yet taken the file's place.
  EXPECT_EQ(fs::hard_link_count(P("backup")), 2u);
}

// A sparse file's private copy holds its data only: its holes stay holes.
TEST_F(FileTest, ASparseFilesPrivateCopyStaysSparse) {
  constexpr off_t kSize = 64 << 20;
  Put("root/sparse.dat", "");
  {
    const int fd = ::open(P("root/sparse.dat").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Two small islands of data, one at 32 MiB and one in the last three bytes; the rest was never
    // written and takes up no blocks.
    ASSERT_EQ(::pwrite(fd, "middle", 6, kSize / 2), 6);
    ASSERT_EQ(::pwrite(fd, "end", 3, kSize - 3), 3);
    ::close(fd);
  }
  struct stat before {};
  ASSERT_EQ(::stat(P("root/sparse.dat").c_str(), &before), 0);
  // st_blocks counts units of 512 bytes. More than 1 MiB for nine bytes of data means that the
  // file system filled the gaps, and then there is nothing to test.
  if (before.st_blocks * 512 > (1 << 20)) GTEST_SKIP() << "the file system keeps no holes";
  fs::create_hard_link(P("root/sparse.dat"), P("backup"));
  CVFile f;
  testing::internal::CaptureStdout();
  ASSERT_EQ(f.Open(S("root/sparse.dat"), VFILE_MODE_READWRITE), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(f.Write("start", 5), 5u);
  EXPECT_EQ(f.Close(), 1);
  EXPECT_EQ(fs::hard_link_count(P("backup")), 1u) << "a copy was made";
  struct stat after {};
  ASSERT_EQ(::stat(P("root/sparse.dat").c_str(), &after), 0);
  EXPECT_EQ(after.st_size, kSize);
  // The same limit as before the copy: writing the zeros out would take 64 MiB.
  EXPECT_LE(after.st_blocks * 512, 1 << 20) << "the holes were written";
  const int fd = ::open(P("root/sparse.dat").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char got[8] = {};
  EXPECT_EQ(::pread(fd, got, 6, kSize / 2 - 1), 6);
  // The read starts one byte before the island, so it covers the edge between hole and data. The
  // length is passed because the string begins with a zero byte.
  EXPECT_EQ(std::string(got, 6), std::string("\0middl", 6));
  EXPECT_EQ(::pread(fd, got, 5, kSize - 5), 5);
  EXPECT_EQ(std::string(got, 5), std::string("\0\0end", 5));
  EXPECT_EQ(::pread(fd, got, 5, 0), 5);
  EXPECT_EQ(std::string(got, 5), "start");
  ::close(fd);
}

// Where the file's group cannot be given to its copy (a group the writer is
// not in), the copy is its owner's alone, and a line says so; the other
// name keeps its file, group and mode.
TEST_F(FileTest, APrivateCopyThatCannotKeepItsGroupIsItsOwnersAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "playing another user needs root";
  constexpr uid_t kNobody = 65534;
  // Made in the system's temporary folder and not under `dir`, since another user has to be able
  // to reach it; it is therefore removed by hand below.
  std::string folder = (fs::temp_directory_path() / "korva-owner-XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const std::string file = folder + "/secret.cfg";
  const std::string other = folder + "/backup";
  std::ofstream(file, std::ios::binary) << "SECRET";
  // The folder goes to the unprivileged user so that the copy can be made in it. The file's group
  // stays 0, which that user isn't in and so can't give to the copy.
  ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown(file.c_str(), kNobody, 0), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  fs::create_hard_link(file, other);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The order matters: once the user id is given up, the process may no longer change its
    // groups. The access check tells an unreachable folder (90, a skip) from a real failure.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 ||
        ::access(file.c_str(), W_OK) != 0) {
      ::_exit(90);
    }
    korva::log::CapturedLines lines;
    CVFile f;
    const bool written = f.Open(CVString(file.c_str()), VFILE_MODE_READWRITE) == 1 &&
                         f.Write("NEW", 3) == 3 && f.Close() == 1;
    ::_exit((written ? 0 : 1) | (lines.contains("readable by its owner alone") ? 0 : 2));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Everything is read before the folder is removed, and the checks come after that, so no outcome
  // leaves the folder behind.
  const std::string copy = AccessOf(file);
  const std::string kept = AccessOf(other);
  std::ifstream in(other, std::ios::binary);
  const std::string content(std::istreambuf_iterator<char>(in), {});
  fs::remove_all(folder);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 90) GTEST_SKIP() << "cannot reach the test folder as nobody";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not written, 2: no line";
  // AccessOf prints the mode in decimal, hence to_string: 0600 is 384. Nothing after "acl" means
  // that the file has none beyond its mode.
  EXPECT_EQ(copy, "owner 65534 group 65534 mode " + std::to_string(0600) + " acl");
  EXPECT_EQ(kept, "owner 65534 group 0 mode " + std::to_string(0640) + " acl");
  EXPECT_EQ(content, "SECRET");
}
