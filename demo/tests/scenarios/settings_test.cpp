// The program's settings file: refused unless private, and the credentials
// it holds never reach the program's output; a missing one is named.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "demo/tests/demo_fixture.h"

namespace demo_test {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  // Stays -1 unless the shell exits normally, so a run that was cut off matches neither the 0 nor
  // the 2 the tests expect.
  int status = -1;
  std::string output;  // standard output and error
};

// The base comes from the KORVA_HOME this test process was given, or else the temporary directory.
// The program under test gets a home of its own further down.
fs::path home() {
  const char* base = std::getenv("KORVA_HOME");
  return fs::path(base ? base : fs::temp_directory_path().string()) / "settings-scenario";
}

// Runs the program with `settings` over a one-step script.
Outcome runDemo(const fs::path& settings, const std::string& name) {
  const fs::path dir = home() / name;
  fs::create_directories(dir);
  const fs::path script = dir / "menu.script";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // script before the program reads it.
  std::ofstream(script) << "expect text \"轨迹服务\"\n";
  const fs::path out = dir / "output.txt";
  // The quotes let paths contain spaces, but a path must not contain a single quote itself.
  // KORVA_HOME is set for this one command only, and 2>&1 comes after the redirection so that
  // errors land in the same file.
  const std::string command = "KORVA_HOME='" + (dir / "app").string() +
                              "' '" LUOBJCDEMO_BIN "' --settings '" + settings.string() +
                              "' --script '" + script.string() + "' --screenshots '" +
                              (dir / "shots").string() + "' > '" + out.string() + "' 2>&1";
  Outcome outcome;
  const int raw = std::system(command.c_str());
  // std::system returns a wait status, not the exit code, so it has to be decoded before it can be
  // compared with 2.
  outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream in(out);
  std::ostringstream text;
  text << in.rdbuf();
  outcome.output = text.str();
  return outcome;
}

// The map services point at a closed loopback port: nothing leaves the machine.
const std::vector<std::string> kLoopback{"map_http_origin=http://127.0.0.1:9",
                                         "map_https_origin=https://127.0.0.1:9",
                                         "gateway=127.0.0.1:9"};

std::vector<std::string> with(std::vector<std::string> lines) {
  lines.insert(lines.end(), kLoopback.begin(), kLoopback.end());
  return lines;
}

TEST(DemoSettingsFile, AFileOthersMayReadIsRefusedAndAPrivateOneWorksWithoutShowingItsValues) {
  const std::vector<std::string> lines =
      with({"ak=ak-51f0c3e9d2", "mcode=mc-7a6b5c4d3e", "service_id=424242"});
  // The same lines are used for both files, so the mode alone accounts for the different outcomes.
  const fs::path open = writeSettingsFile(home() / "open.conf", lines, 0644);
  auto refused = runDemo(open, "open");
  EXPECT_EQ(refused.status, 2) << refused.output;
  EXPECT_NE(refused.output.find(open.string()), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find("0644"), std::string::npos) << refused.output;
  EXPECT_EQ(refused.output.find("ak-51f0c3e9d2"), std::string::npos) << refused.output;

  const fs::path own = writeSettingsFile(home() / "own.conf", lines, 0600);
  auto ran = runDemo(own, "own");
  EXPECT_EQ(ran.status, 0) << ran.output;
  EXPECT_EQ(ran.output.find("ak-51f0c3e9d2"), std::string::npos) << ran.output;
  EXPECT_EQ(ran.output.find("mc-7a6b5c4d3e"), std::string::npos) << ran.output;
  // This is the wording the zero-id test looks for; its absence shows that these settings were
  // accepted.
  EXPECT_EQ(ran.output.find("refused its settings"), std::string::npos) << ran.output;
}

TEST(DemoSettingsFile, AZeroServiceIdIsNamedAloneInOneLine) {
  const fs::path file = writeSettingsFile(
      home() / "zero.conf", with({"ak=ak-0d9c8b7a6f", "mcode=mc-1e2d3c4b5a", "service_id=0"}));
  auto ran = runDemo(file, "zero");
  // Unlike a file with open permissions, a zero id doesn't end the program: the menu still appears
  // and the script completes.
  EXPECT_EQ(ran.status, 0) << ran.output;
  // The line break right after service_id matters: a second name listed after it would make the
  // search fail.
  EXPECT_NE(ran.output.find("the trace service refused its settings; missing: service_id\n"),
            std::string::npos)
      << ran.output;
  EXPECT_EQ(ran.output.find("ak-0d9c8b7a6f"), std::string::npos) << ran.output;
  EXPECT_EQ(ran.output.find("mc-1e2d3c4b5a"), std::string::npos) << ran.output;
}

}  // namespace
}  // namespace demo_test
