/*
 * Checks UserDefaults against its file on disk. Each test starts from a path cleared by
 * freshFile(), writes through one object, then opens another on the same file to show what was
 * really stored. Setters report whether they succeeded, and a refused value leaves the earlier
 * ones in place. A file that cannot be parsed is reported and kept under a second name, and the
 * object starts out without its values.
 */
#include "platform/base/user_defaults.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/base/log.h"
#include "platform/base/paths.h"

namespace korva {
namespace {

std::filesystem::path freshFile(const char* name) {
  auto path = paths::preferences() / name;
  std::filesystem::remove(path);
  return path;
}

TEST(UserDefaults, MissingKeysReadAsZeroOrEmptyAndTypedValuesPersistOwnerOnly) {
  auto file = freshFile("typed.plist");
  {
    UserDefaults defaults(file);
    EXPECT_EQ(defaults.stringForKey("entity_name"), "");
    EXPECT_EQ(defaults.integerForKey("history_track_start_time"), 0);
    EXPECT_EQ(defaults.doubleForKey("x"), 0.0);
    EXPECT_FALSE(defaults.boolForKey("x"));
    EXPECT_TRUE(defaults.dataForKey("latest_location").empty());
    EXPECT_TRUE(defaults.valueForKey("x").isNull());

    ASSERT_TRUE(defaults.setString("entity_name", "车辆_01"));
    ASSERT_TRUE(defaults.setInteger("history_track_start_time", 1700000000));
    ASSERT_TRUE(defaults.setDouble("zoom", 19.5));
    ASSERT_TRUE(defaults.setBool("flag", true));
    ASSERT_TRUE(defaults.setData("latest_location", Data{1, 2, 3}));
    ASSERT_TRUE(defaults.setValue("bounds", ValueArray{1.5, 2.5}));
    ASSERT_TRUE(defaults.setString("gone", "x"));
    ASSERT_TRUE(defaults.removeValue("gone"));
  }
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The first object is gone by now, so these values can come only from the file.
  UserDefaults reloaded(file);
  EXPECT_EQ(reloaded.stringForKey("entity_name"), "车辆_01");
  EXPECT_EQ(reloaded.integerForKey("history_track_start_time"), 1700000000);
  EXPECT_EQ(reloaded.doubleForKey("zoom"), 19.5);
  EXPECT_TRUE(reloaded.boolForKey("flag"));
  EXPECT_EQ(reloaded.dataForKey("latest_location"), (Data{1, 2, 3}));
  EXPECT_EQ(reloaded.valueForKey("bounds"), Value(ValueArray{1.5, 2.5}));
  EXPECT_TRUE(reloaded.valueForKey("gone").isNull());
  EXPECT_EQ(reloaded.stringForKey("history_track_start_time"), "");  // not text
}

TEST(UserDefaults, ValueThatCannotBeStoredChangesNothing) {
  auto file = freshFile("refused.plist");
  UserDefaults defaults(file);
  ASSERT_TRUE(defaults.setInteger("kept", 1));
  // An array holding a null value is refused as a whole: the key stays absent, and the value
  // stored earlier is still in the file.
  EXPECT_FALSE(defaults.setValue("bad", ValueArray{Value()}));
  EXPECT_TRUE(defaults.valueForKey("bad").isNull());
  EXPECT_EQ(UserDefaults(file).integerForKey("kept"), 1);
}

TEST(UserDefaults, DamagedFileIsReportedAndKeptAsideNotOverwritten) {
  auto file = freshFile("damaged.plist");
  auto aside = file;
  aside += ".damaged";
  std::filesystem::remove(aside);
  // The text breaks off inside a key, like a file that was only partly written.
  ASSERT_TRUE(paths::writeFileAtomically(file, std::string_view("<plist><dict><key>a")));
  // Has to be in place before the constructor, which reads the file and logs the damage.
  log::CapturedLines lines;
  UserDefaults defaults(file);
  EXPECT_TRUE(lines.contains("damaged.plist"));
  EXPECT_EQ(defaults.integerForKey("a"), 0);
  // This write puts a readable file at the old path, while the damaged bytes stay in the copy
  // beside it.
  ASSERT_TRUE(defaults.setInteger("b", 2));
  auto kept = paths::readFile(aside);
  ASSERT_TRUE(kept);
  EXPECT_EQ(std::string(kept->begin(), kept->end()), "<plist><dict><key>a");
  EXPECT_EQ(UserDefaults(file).integerForKey("b"), 2);
}

}  // namespace
}  // namespace korva
