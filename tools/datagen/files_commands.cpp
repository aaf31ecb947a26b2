#include <ostream>

#include "tools/datagen/command.h"
#include "tools/datagen/world.h"
#include "tools/datagen/zip_writer.h"

namespace korva::datagen {

namespace {

int run_world(const Args& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) {
    err << "usage: datagen world DIR\n";
    return kExitUsage;
  }
  std::string error;
  if (!write_world(args[0], demo_world(), &error)) {
    err << "datagen world: " << error << "\n";
    return kExitFailed;
  }
  out << "wrote dataset " << args[0] << "\n";
  return kExitOk;
}

int run_hostile_zip(const Args& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) {
    err << "usage: datagen hostile-zip FILE\n";
    return kExitUsage;
  }
  std::string error;
  if (!write_zip(args[0], hostile_zip_entries(), &error)) {
    err << "datagen hostile-zip: " << error << "\n";
    return kExitFailed;
  }
  out << "wrote " << args[0] << "\n";
  return kExitOk;
}

// Subcommands for packages, archives, configuration files and datasets.
constexpr Command kFilesCommands[] = {
    {"world", "world DIR  a dataset folder for map-data-server: tiles, packages, configuration",
     run_world},
    {"hostile-zip", "hostile-zip FILE  an archive of entries an importer must refuse",
     run_hostile_zip},
};

}  // namespace

std::span<const Command> files_commands() { return kFilesCommands; }

}  // namespace korva::datagen
