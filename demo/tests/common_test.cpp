// The demo's shared helpers: settings and their file rules, answer decoding,
// time texts, the unset-coordinate test, date pickers and the picker row.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/device/device.h"
#include "demo/app/LUMainViewController.h"
#include "demo/common/LUAnswer.h"
#include "demo/common/LUConst.h"
#include "demo/common/LUInterface.h"
#include "demo/common/LUSettings.h"
#include "platform/base/log.h"
#include "platform/base/paths.h"
#include "platform/ui/driver/driver.h"

namespace {

namespace fs = std::filesystem;
using korva::ui::driver::Driver;

// Writes a settings file under the test home with exactly the given mode and returns its path. The
// mode is set by chmod after writing, so the process umask has no say in it.
fs::path writeSettings(const std::string& name, const std::string& text, mode_t mode) {
  const fs::path dir = korva::paths::home() / "settings";
  fs::create_directories(dir);
  const fs::path file = dir / name;
  // Removing first means that neither the mode nor the content of an earlier file with this name
  // carries over.
  fs::remove(file);
  // The temporary stream closes at the end of this statement, so the text is on file before the
  // mode changes and before a reader opens it.
  std::ofstream(file) << text;
  ::chmod(file.c_str(), mode);
  return file;
}

TEST(DemoSettings, AFileOthersCanReadIsRefusedByPathAndModeWithoutItsContent) {
  const std::string secret = "ak=k-3f9a0c\nmcode=c-77be\nservice_id=42\n";
  // Each mode gives group or others at least one permission. 0602 lets others write but not read,
  // so the rule covers more than reading.
  for (mode_t mode : {0644, 0640, 0604, 0660, 0602}) {
    const auto file = writeSettings("open.conf", secret, mode);
    auto read = lu::readSettingsFile(file);
    ASSERT_FALSE(read) << std::oct << mode;
    EXPECT_NE(read.error().find(file.string()), std::string::npos) << read.error();
    char octal[8];
    // Four digits with a leading zero, the form the error must use: mode 0640 is looked for as
    // "0640".
    std::snprintf(octal, sizeof octal, "%04o", mode);
    EXPECT_NE(read.error().find(octal), std::string::npos) << read.error();
    EXPECT_EQ(read.error().find("k-3f9a0c"), std::string::npos);
    EXPECT_EQ(read.error().find("c-77be"), std::string::npos);
  }
  // The same content with mode 0600 is accepted, which shows that the mode alone caused the
  // refusals above.
  const auto own = writeSettings("own.conf", secret, 0600);
  auto read = lu::readSettingsFile(own);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->at("ak"), "k-3f9a0c");
  EXPECT_EQ(read->at("service_id"), "42");

  // A link to a private file is not followed, nor is anything but a plain
  // file read; each refusal says which it met and names the path.
  const fs::path link = own.parent_path() / "link.conf";
  // create_symlink throws if the name is taken, so a link left by an earlier run has to go first.
  fs::remove(link);
  fs::create_symlink(own, link);
  const fs::path missing = own.parent_path() / "no-such.conf";
  // The link leads to the file that was just read successfully, so its refusal can only come from
  // being a link. For the missing file the expected text stops after the colon, leaving the reason
  // that follows unpinned.
  const struct {
    fs::path file;
    std::string says;
  } refused[] = {
      {link, "is a symbolic link, which is refused"},
      {own.parent_path(), "is a folder, not a regular file"},
      {"/dev/null", "is a character device, not a regular file"},
      {missing, "cannot open the settings file " + missing.string() + ": "},
  };
  for (const auto& c : refused) {
    auto refusal = lu::readSettingsFile(c.file);
    ASSERT_FALSE(refusal) << c.file;
    EXPECT_NE(refusal.error().find(c.file.string()), std::string::npos) << refusal.error();
    EXPECT_NE(refusal.error().find(c.says), std::string::npos) << refusal.error();
    EXPECT_EQ(refusal.error().find("k-3f9a0c"), std::string::npos) << refusal.error();
  }
}

// Runs the parser alone on key and value pairs, without a file. A refusal must name the setting,
// or say that it is unknown, and must not repeat the value.
TEST(DemoSettings, ValuesAreCheckedAndErrorsNameTheSettingOnly) {
  struct Case {
    std::map<std::string, std::string> values;
    std::string named;  // "" when the settings are fine
  };
  // The first two service ids sit on either side of the 64-bit unsigned limit:
  // 18446744073709551615 is 2^64 - 1 and fits, one more does not. Port 0 and a gateway without a
  // port are both refused.
  const std::vector<Case> cases{
      {{{"ak", "x"}, {"mcode", "y"}, {"service_id", "18446744073709551615"}}, ""},
      {{{"service_id", "18446744073709551616"}}, "service_id"},
      {{{"service_id", "-1"}}, "service_id"},
      {{{"service_id", "12x"}}, "service_id"},
      {{{"gateway", "127.0.0.1:0"}}, "gateway"},
      {{{"gateway", "127.0.0.1"}}, "gateway"},
      {{{"gateway", "127.0.0.1:8300"}}, ""},
      {{{"route_rate", "0"}}, "route_rate"},
      {{{"location_authorization", "maybe"}}, "location_authorization"},
      {{{"system_version", "9.3.5"}}, ""},
      {{{"system_version", "ten"}}, "system_version"},
      {{{"system_version", "10."}}, "system_version"},
      {{{"system_version", ""}}, "system_version"},
      {{{"colour", "red"}}, "unknown setting"},
  };
  for (const auto& c : cases) {
    auto s = lu::parseSettings(c.values);
    if (c.named.empty()) {
      EXPECT_TRUE(s) << s.error();
    } else {
      ASSERT_FALSE(s) << c.named;
      EXPECT_NE(s.error().find(c.named), std::string::npos) << s.error();
      // Only values longer than three characters are searched for. Short ones such as "0" or "red"
      // could turn up in an error by chance, while "maybe" or a full gateway address could not
      // easily do so.
      for (const auto& [k, v] : c.values)
        if (v.size() > 3) {
          EXPECT_EQ(s.error().find(v), std::string::npos) << s.error();
        }
    }
  }
}

// Since the faulty line may hold a credential typed the wrong way, the error gives its number and
// none of its text.
TEST(DemoSettings, AMistypedLineIsRefusedByItsNumberWithoutItsText) {
  struct Case {
    std::string text;
    std::string line;  // the error's "line N"
  };
  const std::vector<Case> cases{
      {"ak=a\nmcode: c0de-9f1e2d=1\n", "line 2"},
      {"# keys\n\n\x1b]0;t1tle\x07\x1b[2Jak=1\n", "line 3"},
      {"ak=a\nmc0de-9f1e2d\n", "line 2"},
      {"AK=a\n", "line 1"},
  };
  for (const auto& c : cases) {
    // Mode 0600 passes the permission check, so the refusal comes from the line itself.
    auto read = lu::readSettingsFile(writeSettings("mistyped.conf", c.text, 0600));
    ASSERT_FALSE(read) << c.text;
    EXPECT_NE(read.error().find(c.line), std::string::npos) << read.error();
    for (const char* piece : {"c0de-9f1e2d", "mcode", "t1tle", "\x1b", "AK"})
      EXPECT_EQ(read.error().find(piece), std::string::npos) << read.error();
  }
  // A known key with a bad value is named, with its line.
  auto loaded =
      lu::loadSettings({writeSettings("bad-value.conf", "ak=a\n\nservice_id=12x\n", 0600)});
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().find("line 3: the setting service_id "), std::string::npos)
      << loaded.error();
}

// Two steps are told apart here: parseSettings() takes the path as plain text, and applySettings()
// looks at what it leads to.
TEST(DemoSettings, AnAuthorityFileThatCannotBeReadIsRefusedAtStartNamingTheSetting) {
  const fs::path folder = korva::paths::home() / "settings";
  fs::create_directories(folder);
  const struct {
    fs::path file;
    const char* says;
  } refused[] = {
      {folder / "no-such-ca.pem", "names a file that cannot be read"},
      {folder, "names a folder, not a regular file"},
      // Readable, but a device: it would hand the TLS library no authority.
      {"/dev/null", "names a character device, not a regular file"},
  };
  // Both authority settings go through the same three refusals, and the error must name the key
  // that was set, so a mix-up between the two would show.
  for (const char* key : {"ca_file", "map_ca_file"}) {
    for (const auto& c : refused) {
      auto parsed = lu::parseSettings({{key, c.file.string()}});
      ASSERT_TRUE(parsed) << parsed.error();
      auto applied = lu::applySettings(*parsed);
      ASSERT_FALSE(applied) << key << " " << c.file;
      EXPECT_NE(applied.error().find(std::string("the setting ") + key + " " + c.says),
                std::string::npos)
          << applied.error();
    }
  }
  // Mode 0644 is accepted here, unlike for a settings file: the owner-only rule does not extend to
  // authority files. The file holds just a header line, so applying the settings does not require
  // a complete certificate.
  const auto pem = writeSettings("ca.pem", "-----BEGIN CERTIFICATE-----\n", 0644);
  auto parsed = lu::parseSettings({{"ca_file", pem.string()}, {"map_ca_file", pem.string()}});
  ASSERT_TRUE(parsed) << parsed.error();
  auto applied = lu::applySettings(*parsed);
  EXPECT_TRUE(applied) << applied.error();
}

// The accepted forms are 16 characters taken as they are, or 32 hexadecimal digits. The refused
// cases are one character short (15), one too long (17), and 32 characters ending in "Z", which is
// not a hexadecimal digit.
TEST(DemoSettings, AnIvInNeitherFormIsRefusedNamingTheSettingOnly) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"0102030405060708", true},
      {"30313032303330343035303630373038", true},
      {"010203040506070", false},
      {"01020304050607080", false},
      {"3031303230333034303530363037303Z", false},
  };
  for (const auto& [iv, accepted] : cases) {
    // Parsing takes any text for iv; its form is judged when the settings are applied.
    auto parsed = lu::parseSettings({{"iv", iv}});
    ASSERT_TRUE(parsed) << parsed.error();
    auto applied = lu::applySettings(*parsed);
    EXPECT_EQ(static_cast<bool>(applied), accepted) << iv;
    if (!applied) {
      EXPECT_NE(applied.error().find("iv"), std::string::npos) << applied.error();
      EXPECT_EQ(applied.error().find(iv), std::string::npos) << applied.error();
    }
  }
  // Applied settings outlive the call, so the test ends by putting the 16-character form in force.
  ASSERT_TRUE(lu::applySettings(*lu::parseSettings({{"iv", "0102030405060708"}})));
}

// Three sources of a value meet here: ak is in both the file and the environment and the file
// wins, service_id is only in the environment and is used, and mcode is present but empty in the
// file.
TEST(DemoSettings, TheFileWinsOverTheEnvironmentAndMissingCredentialsAreNamed) {
  ::setenv("KORVA_TRACE_AK", "from-env", 1);
  ::setenv("KORVA_TRACE_SERVICE_ID", "7", 1);
  const auto file = writeSettings("mixed.conf", "ak=from-file\n# a comment\n\nmcode=\n", 0600);
  auto s = lu::loadSettings({file});
  ::unsetenv("KORVA_TRACE_AK");
  ::unsetenv("KORVA_TRACE_SERVICE_ID");
  // The variables are already unset at this point. A failing ASSERT returns from the test at once
  // and would otherwise leave them set for the tests that follow.
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->ak, "from-file");
  EXPECT_EQ(s->serviceID, 7u);
  // An empty value counts as missing, just like a key that was not given. The names come in a
  // fixed order, which the next check relies on.
  EXPECT_EQ(lu::missingCredentials(*s), std::vector<std::string>{"mcode"});
  EXPECT_EQ(lu::missingCredentials(lu::LUSettings{}),
            (std::vector<std::string>{"ak", "mcode", "service_id"}));

  ASSERT_TRUE(lu::applySettings(*s));
  // Applying is what makes the values visible through LUConst, where the screens read them.
  EXPECT_EQ(LUConst::AK(), "from-file");
  EXPECT_EQ(LUConst::serviceID(), 7u);
  // The demo plays a phone with notifications unless told otherwise; the
  // desktop's kernel release is not taken for its system version.
  EXPECT_EQ(korva::Device::current().systemVersion(), "10.0");
  ASSERT_TRUE(lu::applySettings(*lu::parseSettings({{"system_version", "9.3"}})));
  EXPECT_EQ(korva::Device::current().systemVersionNumber(), 9.3);
}

// Reads one JSON value at four integer widths. Text is read by its leading number, fractions are
// cut towards zero, and a number out of range stops at the nearest limit of the type.
TEST(DemoAnswers, NumbersReadAtTheirWidthSaturatingAndEverythingElseIsZero) {
  struct Case {
    const char* json;  // the value of "v"
    std::int32_t i32;
    std::uint32_t u32;
    std::int64_t i64;
    std::uint64_t u64;
  };
  // Worked cases: -3.99 gives -3 when signed and 0 when unsigned. 4294967296 is 2^32, so both
  // 32-bit readers stop at their maximum while the 64-bit ones return it exactly. "0x10" gives 0
  // because reading stops at the x, and "inf" is not taken as a number.
  const std::vector<Case> cases{
      {"12", 12, 12, 12, 12},
      {"\"12\"", 12, 12, 12, 12},
      {"\"12abc\"", 12, 12, 12, 12},
      {"\" 7\"", 7, 7, 7, 7},
      {"3.99", 3, 3, 3, 3},
      {"-3.99", -3, 0, -3, 0},
      {"-5", -5, 0, -5, 0},
      {"4294967296", INT32_MAX, UINT32_MAX, 4294967296LL, 4294967296ULL},
      {"\"99999999999999999999999\"", INT32_MAX, UINT32_MAX, INT64_MAX, UINT64_MAX},
      {"18446744073709551615", INT32_MAX, UINT32_MAX, INT64_MAX, UINT64_MAX},
      {"-1e300", INT32_MIN, 0, INT64_MIN, 0},
      {"\"abc\"", 0, 0, 0, 0},
      {"\"0x10\"", 0, 0, 0, 0},
      {"\"inf\"", 0, 0, 0, 0},
      {"true", 0, 0, 0, 0},
      {"null", 0, 0, 0, 0},
      {"[1]", 0, 0, 0, 0},
      {"{\"a\":1}", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto v = lu::parseAnswer(std::string("{\"v\":") + c.json + "}");
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(lu::readInt32(&*v, "v"), c.i32) << c.json;
    EXPECT_EQ(lu::readUInt32(&*v, "v"), c.u32) << c.json;
    EXPECT_EQ(lu::readInt64(&*v, "v"), c.i64) << c.json;
    EXPECT_EQ(lu::readUInt64(&*v, "v"), c.u64) << c.json;
  }
  // A double is read from text as well, but a number is not turned into text: readString() on 5
  // gives an empty string.
  auto v = lu::parseAnswer(std::string("{\"d\":\"2.5\",\"s\":5}"));
  EXPECT_EQ(lu::readDouble(&*v, "d"), 2.5);
  EXPECT_EQ(lu::readString(&*v, "s"), "");
  // A null value pointer is accepted and reads as 0, so a caller may pass on a failed lookup
  // without testing it first.
  EXPECT_EQ(lu::readInt32(nullptr, "v"), 0);
}

// A missing status counts as 0, which is success. One log text marks an answer that could not be
// parsed, the other an answer with a status other than 0.
TEST(DemoAnswers, StatusAndTheTwoLogLines) {
  struct Case {
    std::string bytes;
    bool parsed;
    std::int32_t status;
    std::string logged;  // "" for no line
  };
  // The status follows the integer reading rules tested above: the text "3003" becomes 3003, and
  // 1.5 becomes 1, which is not 0 and so is logged as an error.
  const std::vector<Case> cases{
      {R"({"status":0,"message":"成功"})", true, 0, ""},
      {R"({"message":"no status"})", true, 0, ""},
      {"12", true, 0, ""},  // a fragment is an answer without a status
      {R"({"status":"3003","message":"参数错误"})", true, 3003, "查询实体 返回错误"},
      {R"({"status":1.5})", true, 1, "查询实体 返回错误"},
      {"", false, 0, "查询实体 格式转换出错"},
      {"{\"status\":", false, 0, "查询实体 格式转换出错"},
      {"<html>", false, 0, "查询实体 格式转换出错"},
  };
  for (const auto& c : cases) {
    // Made afresh in each round, so lines from an earlier case cannot satisfy a later one.
    korva::log::CapturedLines lines;
    auto answer = lu::decodeAnswer("查询实体", c.bytes);
    EXPECT_EQ(answer.has_value(), c.parsed) << c.bytes;
    if (answer) {
      EXPECT_EQ(answer->status, c.status) << c.bytes;
    }
    // When a line is expected, one that contains the text is enough. When none is expected, the
    // capture must be completely empty.
    bool found = false;
    for (const auto& l : lines.lines()) found |= l.find(c.logged) != std::string::npos;
    if (c.logged.empty())
      EXPECT_TRUE(lines.lines().empty()) << c.bytes;
    else
      EXPECT_TRUE(found) << c.bytes;
  }
  auto failed = lu::decodeAnswer("q", std::string(R"({"status":2,"message":"参数错误"})"));
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->ok());
  EXPECT_EQ(failed->message, "参数错误");
}

TEST(DemoFormat, TimesShowInTheDeviceZone) {
  const char* old = std::getenv("TZ");
  // The text is copied before the first setenv, which may invalidate the pointer from getenv.
  // Afterwards the pointer serves only to tell whether TZ was set at all.
  const std::string saved = old ? old : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(lu::formatTime(0), "1970-01-01 00:00:00");
  EXPECT_EQ(lu::formatTime(1700000000), "2023-11-14 22:13:20");
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  // The same instant eight hours further on: 22:13:20 in UTC is 06:13:20 the next day in Shanghai.
  EXPECT_EQ(lu::formatTime(1700000000), "2023-11-15 06:13:20");
  // A time too far off to express as a calendar date gives an empty string, not a wrapped or
  // invented one.
  EXPECT_EQ(lu::formatTime(INT64_MAX), "");
  // An unset TZ is put back as unset and not as an empty value, since the C library treats the two
  // differently.
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

TEST(DemoFormat, UnsetCoordinates) {
  // The double machine epsilon, 2^-52, is the threshold, and the comparison is strict: half of it
  // counts as zero with either sign, while the epsilon itself does not.
  const double eps = 2.220446049250313e-16;
  struct Case {
    double lat, lon;
    bool unset;
  };
  // One coordinate near zero is enough to make the pair unset, so 39.9, 0 counts as unset too. A
  // negative coordinate of normal size, such as -116.4, is a real one.
  for (const auto& c : std::vector<Case>{{0, 0, true},
                                         {39.9, 0, true},
                                         {0, 116.4, true},
                                         {eps / 2, 116.4, true},
                                         {-eps / 2, 116.4, true},
                                         {eps, 116.4, false},
                                         {39.9, -116.4, false}})
    EXPECT_EQ(lu::isUnsetCoordinate(c.lat, c.lon), c.unset) << c.lat << "," << c.lon;
  EXPECT_TRUE(lu::isZero(0.0));
  EXPECT_FALSE(lu::isZero(0.5));
}

TEST(DemoInterface, DatePickersStopAtTheEpochAndCutFractions) {
  Driver driver;
  auto picker = lu::makeDatePicker();
  EXPECT_EQ(picker->minuteInterval(), 10);
  // Two days before the epoch is picked, and the picker stops at 0 instead of returning a negative
  // time.
  picker->pickDate(korva::ui::DatePicker::TimePoint{} - std::chrono::hours(48));
  EXPECT_EQ(lu::unixSeconds(picker->date()), 0);
  picker->pickDate(korva::ui::DatePicker::TimePoint{} + std::chrono::seconds(1700000000) +
                   std::chrono::milliseconds(900));
  // The picked time is not on a ten-minute mark: 1700000000 leaves 200 when divided by 600. The
  // picker must bring it to a multiple of 600 seconds.
  EXPECT_EQ(lu::unixSeconds(picker->date()) % 600, 0);
  // 1999 milliseconds give 1 second, so the fraction is cut and not rounded to 2.
  EXPECT_EQ(lu::unixSeconds(korva::ui::DatePicker::TimePoint{} + std::chrono::milliseconds(1999)),
            1);
}

// A bare table with two picker rows of its own. The cells do not contain the pickers; the tests
// work on the rows directly and need the table only to pass to toggle().
class PickerTable : public korva::ui::TableViewController {
 public:
  PickerTable() : row(lu::makeDatePicker()), second(lu::makeDatePicker()) {}
  int numberOfRows(korva::ui::TableView&, int) override { return 2; }
  std::shared_ptr<korva::ui::TableViewCell> cellForRow(korva::ui::TableView&,
                                                       korva::ui::IndexPath) override {
    return std::make_shared<korva::ui::TableViewCell>(korva::ui::TableViewCellStyle::Default, "c");
  }
  lu::InlinePickerRow row;
  lu::InlinePickerRow second;
};

TEST(DemoInterface, APickerRowFadesInAndOutAndSeveralMayBeOpen) {
  Driver driver;
  auto screen = std::make_shared<PickerTable>();
  ASSERT_TRUE(driver.showRoot(screen));
  auto& table = *screen->tableView();
  EXPECT_TRUE(screen->row.picker()->isHidden());
  // A closed row has height 0, so it takes up no room in the table although it exists.
  EXPECT_EQ(screen->row.rowHeight(), 0);

  screen->row.toggle(table);
  screen->second.toggle(table);
  EXPECT_FALSE(screen->row.picker()->isHidden());
  EXPECT_EQ(screen->row.rowHeight(), kTableViewCellPickerViewHeight);
  driver.advance(std::chrono::milliseconds(100));
  // Taken from the presentation layer, which gives the value on screen during the fade. The wide
  // bounds check that a fade is under way without fixing its curve.
  const double midway = screen->row.picker()->layer().presentation().opacity;
  EXPECT_GT(midway, 0.2);
  EXPECT_LT(midway, 0.8);
  driver.advance(std::chrono::milliseconds(200));
  EXPECT_EQ(screen->row.picker()->alpha(), 1);

  screen->row.toggle(table);
  // The row counts as open until the fade-out ends, and only then is the picker hidden and the
  // height 0. Closing it at once would cut the fade short.
  EXPECT_TRUE(screen->row.isOpen());  // still fading out
  driver.advance(std::chrono::milliseconds(150));
  EXPECT_TRUE(screen->row.picker()->isHidden());
  EXPECT_FALSE(screen->row.isOpen());
  EXPECT_EQ(screen->row.rowHeight(), 0);
  // Closing one row leaves the other alone: they share no notion of a single open picker.
  EXPECT_TRUE(screen->second.isOpen());

  // Hiding, then showing again before the fade ends, leaves it shown.
  screen->second.toggle(table);
  // The end of the first fade-out must not hide the picker that was shown again meanwhile. The 400
  // milliseconds that follow outlast both fades, so a late hide would be caught.
  screen->second.toggle(table);
  driver.advance(std::chrono::milliseconds(400));
  EXPECT_TRUE(screen->second.isOpen());
  EXPECT_FALSE(screen->second.picker()->isHidden());
}

TEST(DemoInterface, AlertsAndSheetsComeFromAnyThreadOnTheMainQueue) {
  Driver driver;
  auto screen = std::make_shared<PickerTable>();
  ASSERT_TRUE(driver.showRoot(screen));
  bool okTapped = false;
  // The helper is called from a second thread, while the alert appears only when the driver runs
  // the main queue. Joining first ensures that the call has returned before anything is checked.
  std::thread worker(
      [&] { lu::presentAlert(screen, "查询失败", "参数错误", [&] { okTapped = true; }); });
  worker.join();
  ASSERT_TRUE(
      driver.waitUntil([&] { return driver.currentAlert().has_value(); }, std::chrono::seconds(2)));
  auto alert = driver.currentAlert();
  EXPECT_EQ(alert->title, "查询失败");
  EXPECT_EQ(alert->message, "参数错误");
  EXPECT_EQ(alert->actions, std::vector<std::string>{"OK"});
  ASSERT_TRUE(driver.alertAction("OK"));
  EXPECT_TRUE(driver.waitUntil([&] { return okTapped; }, std::chrono::seconds(2)));

  std::string chosen;
  // Only two actions are passed; the helper adds the cancel entry "取消" after them, as the expected
  // list shows.
  lu::presentActionSheet(
      screen, std::nullopt, "围栏 7",
      {{"修改", [&] { chosen = "修改"; }},
       {"删除", [&] { chosen = "删除"; }, korva::ui::AlertActionStyle::Destructive}});
  ASSERT_TRUE(
      driver.waitUntil([&] { return driver.currentAlert().has_value(); }, std::chrono::seconds(2)));
  EXPECT_EQ(driver.currentAlert()->actions, (std::vector<std::string>{"修改", "删除", "取消"}));
  ASSERT_TRUE(driver.alertAction("删除"));
  EXPECT_TRUE(driver.waitUntil([&] { return chosen == "删除"; }, std::chrono::seconds(2)));

  // A screen that is gone by the time the main queue runs presents nothing.
  {
    // The only reference held here ends with the block, before the driver runs the main queue. The
    // queued work must therefore not keep the screen alive by itself.
    auto gone = std::make_shared<PickerTable>();
    lu::presentAlert(gone, "t", "m");
  }
  // Half a second of running gives the queued work its chance, so the missing alert is not just
  // one that has yet to appear.
  driver.advance(std::chrono::milliseconds(500));
  EXPECT_FALSE(driver.currentAlert());
}

// A file that is not a JSON array gives an empty menu, even if it is a single well-formed row.
// Inside an array each row is judged on its own, and a refused one does not affect the others.
TEST(DemoMenu, HostileMenuFilesGiveAnEmptyOrPartialMenu) {
  // A well-formed row that follows the faulty one in most cases, to show that reading goes on
  // after a refusal.
  const std::string good =
      R"({"icon":"menu_cache","title":"缓存","detail":"d","className":"LUCacheManageViewController"})";
  struct Case {
    std::string file;
    std::vector<std::string> titles;
  };
  // Rows are refused for a title that is not text, a class name that is not one of the demo's
  // screens, and an icon name that is missing, empty, 65 characters long or contains path
  // characters. Elements that are not objects are skipped. An empty detail is allowed, as the last
  // case shows.
  const std::vector<Case> cases{
      {"", {}},
      {"not json", {}},
      {R"({"icon":"a","title":"t","detail":"d","className":"LUServiceViewController"})", {}},
      {"[" + good + "]", {"缓存"}},
      {R"([{"icon":"a","title":7,"detail":"d","className":"LUServiceViewController"},)" + good +
           "]",
       {"缓存"}},
      {R"([{"icon":"a","title":"t","detail":"d","className":"NSFileManager"},)" + good + "]",
       {"缓存"}},
      {R"([{"icon":"../x","title":"t","detail":"d","className":"LUServiceViewController"},)" +
           good + "]",
       {"缓存"}},
      {R"([{"icon":"","title":"t","detail":"d","className":"LUServiceViewController"},)" + good +
           "]",
       {"缓存"}},
      {R"([{"icon":")" + std::string(65, 'a') +
           R"(","title":"t","detail":"d","className":"LUServiceViewController"},)" + good + "]",
       {"缓存"}},
      {R"([{"title":"t","detail":"d","className":"LUServiceViewController"}, 5, null, [],)" + good +
           "]",
       {"缓存"}},
      {R"([{"icon":"a_1","title":"Ok","detail":"","className":"LUServiceViewController"}])",
       {"Ok"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> titles;
    // Only the titles are collected, so a case checks which rows survive and in what order, not
    // their other fields.
    for (const auto& row : readFunctionList(c.file)) titles.push_back(row.title);
    EXPECT_EQ(titles, c.titles) << c.file;
  }
}

}  // namespace
