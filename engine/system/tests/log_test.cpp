/*
 * Covers the two outlets of engine logging: static CVLog calls that print to standard output or
 * open a log file, and the QRLogService console that gathers time-stamped lines in memory and
 * saves them on demand. Console output is checked by capturing stdout around a call. File tests
 * work in a directory of their own and clear what an earlier run left wherever that would change
 * the result. The console takes its clock as a function, which makes stamps and file names
 * predictable.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/base/CVCMMap.h"
#include "engine/system/CVLog.h"
#include "engine/system/QRLogService.h"
#include "engine/system/tests/small_volume.h"

using namespace _korva_vi;
namespace fs = std::filesystem;

namespace {

// Returns exactly what f wrote to standard output. Captures cannot be nested, so f must not call
// Printed itself.
std::string Printed(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

// Uses KORVA_HOME if it is set, otherwise the system's temporary directory, and creates the
// log_test folder beneath it.
fs::path Home() {
  const char* home = std::getenv("KORVA_HOME");
  fs::path p = fs::path(home ? home : fs::temp_directory_path().string()) / "log_test";
  fs::create_directories(p);
  return p;
}

}  // namespace

TEST(CVLogTest, PrintsOnlyPriorityFiveTextsAsGiven) {
  EXPECT_EQ(Printed([] { CVLog::Log(4, "dropped %d", 7); }), "");
  // The text is not treated as a format: the placeholders come out unchanged and the extra
  // arguments are ignored.
  EXPECT_EQ(Printed([] { CVLog::Log(5, "kept %d %s", 7, "x"); }), "kept %d %s\n");
  EXPECT_EQ(Printed([] { CVLog::Log(5, ""); }), "");
  // The cast picks the overload, since a bare nullptr would fit both pointer types.
  EXPECT_EQ(Printed([] { CVLog::Log(5, static_cast<const char*>(nullptr)); }), "");
  EXPECT_EQ(Printed([] { CVLog::Log(5, static_cast<const CVString*>(nullptr)); }), "");
  const CVString empty;
  EXPECT_EQ(Printed([&] { CVLog::Log(5, &empty); }), "");
  EXPECT_EQ(Printed([] { CVLog::CQRLog(CVString("no console")); }), "");
}

TEST(CVLogTest, PrintsAStringOfAnyLengthWhole) {
  const CVString shortText("short");
  EXPECT_EQ(Printed([&] { CVLog::Log(5, &shortText); }), "short\n");
  // Long enough to show that the text is not cut to some small fixed buffer.
  const std::string longText(3000, 'L');
  const CVString big(longText.c_str());
  EXPECT_EQ(Printed([&] { CVLog::Log(5, &big); }), longText + "\n");
  EXPECT_EQ(Printed([&] { CVLog::Log(4, &big); }), "");
}

TEST(CVLogTest, TheLogFileOpensOnceUntilClosed) {
  const std::string path = (Home() / "engine.log").string();
  EXPECT_EQ(CVLog::InitFilePath(CVString(path.c_str())), 1);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(CVLog::InitFilePath(CVString(path.c_str())), 0);
  EXPECT_EQ(CVLog::UnInitFilePath(), 1);
  EXPECT_EQ(CVLog::InitFilePath(CVString(path.c_str())), 1);
  CVLog::UnInitFilePath();
  // Missing parent directories are not created, so opening fails.
  EXPECT_EQ(CVLog::InitFilePath(CVString((Home() / "no/such/dir/x.log").string().c_str())), 0);
}

TEST(LogConsoleTest, AppendsTimeStampedLinesAndSavesThem) {
  EXPECT_EQ(QRLogService::sharedInstance(), nullptr);
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 2;
  tm.tm_hour = 10;
  tm.tm_min = 5;
  tm.tm_sec = 7;
  // Lets mktime work out daylight saving itself, so the local time reads 10:05:07 in the zone the
  // test runs in.
  tm.tm_isdst = -1;
  std::time_t when = std::mktime(&tm);
  // The clock reads when by reference, so adding 2 seconds below moves the stamp of the next line
  // to 10:05:09.
  QRLogService console([&] { return when; });
  const std::string initial = console.text();
  console.log(CVString("a"));
  when += 2;
  console.log(CVString("b"));
  EXPECT_EQ(console.text(), initial + "10:05:07 a\n10:05:09 b\n");

  const fs::path docs = Home() / "Documents";
  // A file from an earlier run would have the same name, and save refuses to overwrite it.
  fs::remove_all(docs);
  ASSERT_TRUE(console.save(docs.string()));
  const fs::path saved = docs / "QWLog" / "2026-01-02_10-05-09.txt";
  std::ifstream in(saved);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            initial + "10:05:07 a\n10:05:09 b\n");
  // A successful save replaces the collected text with one line naming the file. The clock has not
  // moved, so the next save arrives at the same file name and fails.
  EXPECT_EQ(console.text(), "10:05:09 文件保存成功,路径:" + saved.string() + "\n");
  EXPECT_FALSE(console.save(docs.string())) << "never overwrites an earlier save";
  console.clear();
  EXPECT_EQ(console.text(), "");
}

TEST(CVLogTest, AStringLinePrintsAtPriorityFiveInUtf8) {
  EXPECT_EQ(Printed([] { CVLog::Log(CVString("offline import: x put off")); }),
            "offline import: x put off\n");
  EXPECT_EQ(Printed([] { CVLog::Log(CVString()); }), "");
  // The path holds characters outside ASCII, so equal output proves that the wide string is turned
  // back into the same UTF-8 bytes.
  const std::string utf8 = "config: /data/北京/DVUserdat.cfg does not parse";
  const CVString wide = CVCMMap::Utf8ToUnicode(utf8.data(), static_cast<unsigned>(utf8.size()));
  EXPECT_EQ(Printed([&] { CVLog::Log(wide); }), utf8 + "\n");
  const std::string longText(3000, 'L');
  EXPECT_EQ(Printed([&] { CVLog::Log(CVString(longText.c_str())); }), longText + "\n");
}

TEST(CVLogTest, TheLogFileIsNeverOpenedThroughALink) {
  const fs::path home = Home() / "links";
  // Links left by an earlier run would make create_symlink throw.
  fs::remove_all(home);
  fs::create_directories(home / "outside");
  std::ofstream(home / "outside/kept.log") << "outside";
  fs::create_symlink(home / "outside/kept.log", home / "linked.log");
  // This target does not exist. An open that followed the link would create it, which the check on
  // made.log would notice.
  fs::create_symlink(home / "outside/made.log", home / "dangling.log");
  for (const char* name : {"linked.log", "dangling.log"}) {
    SCOPED_TRACE(name);
    const std::string path = (home / name).string();
    EXPECT_EQ(Printed([&] { EXPECT_EQ(CVLog::InitFilePath(CVString(path.c_str())), 0); }),
              "file: " + path + " is a link; not opened for writing\n")
        << "one line, not one per open tried";
  }
  EXPECT_FALSE(fs::exists(home / "outside/made.log"));
  std::ifstream in(home / "outside/kept.log");
  // Unchanged content shows that the target was neither emptied nor appended to.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "outside");
  // Where nothing is, the file is made as before.
  const std::string fresh = (home / "fresh.log").string();
  EXPECT_EQ(CVLog::InitFilePath(CVString(fresh.c_str())), 1);
  EXPECT_TRUE(fs::is_regular_file(fresh));
  CVLog::UnInitFilePath();
}

// A save that does not fit (the stream hands its bytes on only at its
// close) fails, and leaves neither a short log nor its temporary file.
TEST(LogConsoleTest, ASaveThatDoesNotFitFailsAndLeavesNothing) {
  korva_test::SmallVolume volume(Home() / "full-docs", 64 * 1024);
  if (!volume.Mounted()) GTEST_SKIP() << volume.WhyNot();
  // The folder is made while there is still room, so the later failure comes from writing the file
  // and not from creating its directory.
  fs::create_directories(volume.path() / "QWLog");
  QRLogService console([] { return std::time_t{1767348307}; });
  console.log(CVString("a line"));
  ASSERT_TRUE(volume.Fill("filler"));
  EXPECT_FALSE(console.save(volume.path().string()));
  // An empty folder rules out both a partly written log and a leftover temporary file.
  EXPECT_TRUE(fs::is_empty(volume.path() / "QWLog"));
}
