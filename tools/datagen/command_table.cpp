/*
 * Joins the groups' subcommand tables and runs the entry named by the first argument. Lookup and
 * help both build the joined table through all_commands(), so they see the same entries in the
 * same order.
 */
#include <algorithm>

#include "tools/datagen/command.h"

namespace korva::datagen {

std::vector<Command> all_commands() {
  std::vector<Command> all;
  for (std::span<const Command> group : {core_commands(), files_commands()}) {
    all.insert(all.end(), group.begin(), group.end());
  }
  return all;
}

namespace {

void print_usage(std::ostream& out) {
  out << "usage: datagen COMMAND [ARGS...]\n"
         "Writes map data fixtures. Commands:\n";
  for (const Command& c : all_commands()) out << "  " << c.usage << "\n";
}

}  // namespace

int run_datagen(const Args& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    print_usage(err);
    return kExitUsage;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    print_usage(out);
    return kExitOk;
  }
  const std::vector<Command> all = all_commands();
  // If two entries share a name, the first in table order wins.
  const auto it =
      std::find_if(all.begin(), all.end(), [&](const Command& c) { return c.name == args[0]; });
  if (it == all.end()) {
    err << "datagen: unknown command \"" << args[0] << "\" (see datagen --help)\n";
    return kExitUsage;
  }
  // A name with nothing after it gives the subcommand empty Args.
  return it->run(Args(args.begin() + 1, args.end()), out, err);
}

}  // namespace korva::datagen
