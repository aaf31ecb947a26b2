#include "tools/datagen/command.h"

namespace korva::datagen {

namespace {

// Subcommands for the tile, grid, message and image formats.
constexpr Command kCoreCommands[] = {
    {"version", "version  print datagen's format set version", [](const Args&, std::ostream& out, std::ostream&) {
       out << "datagen 1\n";
       return kExitOk;
     }},
};

}  // namespace

std::span<const Command> core_commands() { return kCoreCommands; }

}  // namespace korva::datagen
