#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tools/datagen/command.h"

namespace korva::datagen {
namespace {

TEST(DatagenCommand, DispatchesByNameAndRefusesUnknownOnes) {
  std::ostringstream out, err;
  EXPECT_EQ(run_datagen({}, out, err), kExitUsage);
  EXPECT_NE(err.str().find("usage: datagen"), std::string::npos);

  err.str("");
  EXPECT_EQ(run_datagen({"no-such-command"}, out, err), kExitUsage);
  EXPECT_NE(err.str().find("unknown command \"no-such-command\""), std::string::npos);

  EXPECT_EQ(run_datagen({"--help"}, out, err), kExitOk);
  for (const Command& c : all_commands()) {
    EXPECT_NE(out.str().find(std::string(c.usage)), std::string::npos) << c.name;
  }
}

TEST(DatagenCommand, TheProgramReturnsTheCommandsExitCode) {
  const auto status_of = [](const std::string& args) {
    const int raw =
        std::system((std::string(DATAGEN_BIN) + " " + args + " >/dev/null 2>&1").c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  };
  EXPECT_EQ(status_of("--help"), kExitOk);
  EXPECT_EQ(status_of("no-such-command"), kExitUsage);
}

}  // namespace
}  // namespace korva::datagen
