// The datagen program's subcommands. Each group of formats keeps its
// subcommands in its own file and returns them as a table; command_table.cpp
// joins the groups, and main() only dispatches. A subcommand gets the words
// after its name and reports on the two streams; it returns 0 on success,
// 1 when it failed and 2 when it was called wrongly.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korva::datagen {

using Args = std::vector<std::string>;

struct Command {
  std::string_view name;
  std::string_view usage;  // "name ARGS  what it writes", one line for --help
  int (*run)(const Args& args, std::ostream& out, std::ostream& err);
};

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// One function per group; add a group's function to all_commands().
std::span<const Command> core_commands();
std::span<const Command> files_commands();

// Every subcommand of every group, in the order --help lists them.
std::vector<Command> all_commands();

// Runs `datagen ARGS...` (args excludes the program name).
int run_datagen(const Args& args, std::ostream& out, std::ostream& err);

}  // namespace korva::datagen
