/*
 * Runs the datagen subcommands that write packages, patches, archives, containers, replies and
 * dataset folders, and lists them in one table for the command dispatcher. Each handler checks its
 * arguments, builds its output in memory or hands the target path to a library writer, and returns
 * kExitUsage, kExitFailed or kExitOk. Commands that produce byte buffers end in finish(), which
 * writes the file and reports it; the dataset, zip and bundle commands call writers that take the
 * path themselves and then print their own result. The package, patch and offline-zip commands all
 * start from demo_package(), so they share one demo city and differ in version, faults and
 * wrapping. Results go to `out` and errors to `err`.
 */
#include <charconv>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>

#include "tools/datagen/command.h"
#include "tools/datagen/feature_text.h"
#include "tools/datagen/grid.h"
#include "tools/datagen/patch.h"
#include "tools/datagen/sdk_bundle.h"
#include "tools/datagen/service_replies.h"
#include "tools/datagen/world.h"
#include "tools/datagen/zip_writer.h"

namespace korva::datagen {

namespace {

// Maps the fault words accepted on the command line to the builder's enum. A fault missing from
// this table cannot be requested through the package command, so a new enumerator needs a row here
// too.
const std::map<std::string, PackageFault>& fault_names() {
  // Built once on the first call and kept until exit, so the returned reference and the iterators
  // that run_package takes from separate calls belong to the same map. Being ordered, it also
  // makes the fault list in the error message alphabetical.
  static const std::map<std::string, PackageFault> names = {
      {"magic-suffix", PackageFault::magic_suffix},
      {"unknown-format", PackageFault::unknown_format},
      {"empty-bound", PackageFault::empty_bound},
      {"levels-reversed", PackageFault::levels_reversed},
      {"ranges-above-highest", PackageFault::ranges_above_highest},
      {"zero-level-count", PackageFault::zero_level_count},
      {"no-map-entry", PackageFault::no_map_entry},
      {"wrong-digest", PackageFault::wrong_digest},
      {"short-head", PackageFault::short_head},
      {"stored-not-smaller", PackageFault::stored_not_smaller},
      {"empty-record", PackageFault::empty_record},
      {"name-set-short", PackageFault::name_set_short},
      {"ranges-beyond-head", PackageFault::ranges_beyond_head},
      {"split-zero", PackageFault::split_zero},
      {"record-short-inflation", PackageFault::record_short_inflation},
      {"header-past-end", PackageFault::header_past_end},
      {"map-head-past-end", PackageFault::map_head_past_end},
      {"name-set-past-end", PackageFault::name_set_past_end},
      {"name-set-huge", PackageFault::name_set_huge},
      {"range-table-huge", PackageFault::range_table_huge},
      {"range-table-past-end", PackageFault::range_table_past_end},
      {"tile-huge", PackageFault::tile_huge},
      {"tile-past-end", PackageFault::tile_past_end},
  };
  return names;
}

// Replaces `out` with the file's bytes. False means the file could not be opened, and `out` is
// then left as it was; an empty file gives true and an empty buffer.
bool read_whole(const std::string& path, Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // Stream-buffer iterators copy raw bytes, whereas formatted extraction would skip whitespace,
  // and binary mode stops newline translation on platforms that do it.
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Writes `data` and reports it; the exit code of a subcommand.
int finish(const std::string& path, const Bytes& data, std::ostream& out, std::ostream& err) {
  // Stays empty when the buffer itself was empty, because write_file is then not called; the
  // message below ends after the path in that case.
  std::string error;
  // An empty buffer counts as a failure and is tested first, so a file already at `path` is not
  // touched by it.
  if (data.empty() || !write_file(path, data, &error)) {
    err << "datagen: cannot write " << path << (error.empty() ? "" : ": " + error) << "\n";
    return kExitFailed;
  }
  out << "wrote " << path << " (" << data.size() << " bytes)\n";
  return kExitOk;
}

// The first demo city's package, with the version and faults given.
bool demo_package(std::uint32_t version, const std::vector<PackageFault>& faults, Package& package,
                  std::string& error) {
  const WorldSpec world = demo_world();
  // Needs at least one city in the demo world, as front() on an empty list is undefined. The
  // version and faults are set afterwards, on top of what city_package filled in.
  PackageSpec spec = city_package(world.features, world.cities.front());
  spec.version = version;
  spec.faults.insert(faults.begin(), faults.end());
  return build_package(spec, package, &error);
}

// "MIN-MAX": every display level of the range gets its own online tiles,
// since the engine asks for the keys of the level it shows.
bool parse_level_range(const std::string& text, std::vector<int>& levels) {
  // Splits at the first dash, so a leading minus leaves an empty lower part, which is refused.
  const std::size_t dash = text.find('-');
  int lo = 0, hi = 0;
  // Accepts a number only if it uses up the whole text: from_chars stops at the first character it
  // cannot use, so "18x" would otherwise pass as 18.
  const auto whole = [](std::string_view s, int& out) {
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && ec == std::errc() && end == s.data() + s.size();
  };
  // The order matters: the missing-dash test comes before the substr calls, where npos + 1 would
  // wrap to 0, and both numbers are parsed before they are compared. "14-18" passes, while "18-14"
  // fails on lo > hi.
  if (dash == std::string::npos || !whole(std::string_view(text).substr(0, dash), lo) ||
      !whole(std::string_view(text).substr(dash + 1), hi) || lo > hi || !vector_row_for_level(lo) ||
      !vector_row_for_level(hi))
    return false;
  // Reached only for a valid range, so a refused one leaves the caller's levels unchanged. The
  // list runs from high to low: "14-16" gives 16, 15, 14.
  levels.clear();
  for (int level = hi; level >= lo; --level) levels.push_back(level);
  return true;
}

// Starts from the demo world, lets the options change it, then merges the feature file and writes
// the folder. Nothing is written until every option has been accepted.
int run_world(const Args& args, std::ostream& out, std::ostream& err) {
  constexpr const char* kUsage =
      "usage: datagen world DIR [--features FILE] [--levels MIN-MAX] [--empty-margin TILES]\n";
  // The folder must come first; an option in its place gets the usage text instead of becoming a
  // folder name.
  if (args.empty() || args[0].starts_with("--")) {
    err << kUsage;
    return kExitUsage;
  }
  WorldSpec world = demo_world();
  std::string features_file;
  // Options come in name and value pairs from index 1, so `i` always stands on a name. A repeated
  // option overrides the earlier one, so of two --features files only the last is read.
  for (std::size_t i = 1; i < args.size(); i += 2) {
    // The length test guards the args[i + 1] reads below: with "DIR --levels" the size is 2 and i
    // is 1, so the missing value ends in the usage text.
    if (i + 1 >= args.size() ||
        (args[i] != "--features" && args[i] != "--levels" && args[i] != "--empty-margin")) {
      err << kUsage;
      return kExitUsage;
    }
    if (args[i] == "--features") {
      features_file = args[i + 1];
    } else if (args[i] == "--empty-margin") {
      const std::string& text = args[i + 1];
      // At most two characters, all digits, means std::stoi below can neither throw nor overflow;
      // it also keeps out signs and spaces.
      if (text.empty() || text.size() > 2 ||
          text.find_first_not_of("0123456789") != std::string::npos) {
        err << "datagen world: --empty-margin takes a number of tiles from 0 to 99, not \"" << text
            << "\"\n";
        return kExitUsage;
      }
      // Only --levels is left for the final branch, since the check at the top of the loop has
      // refused other names.
      world.empty_margin_tiles = std::stoi(text);
    } else if (!parse_level_range(args[i + 1], world.tile_levels)) {
      err << "datagen world: --levels takes MIN-MAX within 3-22, not \"" << args[i + 1] << "\"\n";
      return kExitUsage;
    }
  }
  std::string error;
  if (!features_file.empty()) {
    std::ifstream in(features_file, std::ios::binary);
    if (!in) {
      err << "datagen world: cannot read " << features_file << "\n";
      return kExitFailed;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::optional<FeatureSet> added = parse_features(text, &error);
    if (!added) {
      err << "datagen world: " << features_file << ": " << error << "\n";
      return kExitFailed;
    }
    // The added features go after the demo world's own, so indexes already held by the demo road
    // labels still name the same lines.
    add_features(world.features, *added);
  }
  if (!write_world(args[0], world, &error)) {
    err << "datagen world: " << error << "\n";
    return kExitFailed;
  }
  out << "wrote dataset " << args[0] << "\n";
  return kExitOk;
}

// Checks every fault word before building, so one unknown word means no file is written. With no
// faults given, the plain demo package results.
int run_package(const Args& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << "usage: datagen package FILE [FAULT...]\n";
    return kExitUsage;
  }
  std::vector<PackageFault> faults;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const auto it = fault_names().find(args[i]);
    if (it == fault_names().end()) {
      err << "datagen package: unknown fault \"" << args[i] << "\"; faults:";
      for (const auto& [name, fault] : fault_names()) err << " " << name;
      err << "\n";
      return kExitUsage;
    }
    faults.push_back(it->second);
  }
  Package package;
  std::string error;
  if (!demo_package(20240101, faults, package, error)) {
    err << "datagen package: " << error << "\n";
    return kExitFailed;
  }
  return finish(args[0], package.file, out, err);
}

// Builds both packages and the patch in memory before writing, so a build failure leaves none of
// the three files behind.
int run_patch(const Args& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 3) {
    err << "usage: datagen patch OLD NEW PATCH\n";
    return kExitUsage;
  }
  Package old_package, new_package;
  std::string error;
  // Both calls use the same demo world and no faults; only the version number passed in differs.
  if (!demo_package(20240101, {}, old_package, error) ||
      !demo_package(20240601, {}, new_package, error)) {
    err << "datagen patch: " << error << "\n";
    return kExitFailed;
  }
  Bytes patch;
  if (!build_patch(old_package, new_package, {}, patch, &error)) {
    err << "datagen patch: " << error << "\n";
    return kExitFailed;
  }
  // Writes old, new, then patch, and stops at the first failure, whose code is returned. Files
  // written before it stay on disk.
  const int a = finish(args[0], old_package.file, out, err);
  const int b = a == kExitOk ? finish(args[1], new_package.file, out, err) : a;
  return b == kExitOk ? finish(args[2], patch, out, err) : b;
}

int run_offline_zip(const Args& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) {
    err << "usage: datagen offline-zip FILE\n";
    return kExitUsage;
  }
  Package package;
  std::string error;
  // The || makes the package build finish before package.file is read for the archive entries;
  // either step leaves its reason in `error`.
  if (!demo_package(20240101, {}, package, error) ||
      !write_zip(args[0], offline_zip_entries("beijing_131", package.file, std::nullopt, "vmp/h/"),
                 &error)) {
    err << "datagen offline-zip: " << error << "\n";
    return kExitFailed;
  }
  out << "wrote " << args[0] << "\n";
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

// The number of arguments picks the form: two wrap one style whole, three build a patch container
// from a live style to the next. An input that cannot be opened falls through to the usage text.
int run_style_container(const Args& args, std::ostream& out, std::ostream& err) {
  Bytes live, next;
  if (args.size() == 2 && read_whole(args[0], next))
    return finish(args[1], style_container(next), out, err);
  if (args.size() == 3 && read_whole(args[0], live) && read_whole(args[1], next)) {
    return finish(args[2], style_patch_container(live, next), out, err);
  }
  err << "usage: datagen style-container STYLE OUT | datagen style-container LIVE NEXT OUT\n";
  return kExitUsage;
}

int run_resource_pack(const Args& args, std::ostream& out, std::ostream& err) {
  std::vector<ResourceEntry> entries;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // Splits at the first '=', so the file path may contain further ones but the entry name
    // cannot.
    const std::size_t eq = args[i].find('=');
    ResourceEntry entry;
    if (eq == std::string::npos || !read_whole(args[i].substr(eq + 1), entry.bytes)) {
      // Emptying the list makes the count check below fail, so one bad argument rejects the whole
      // pack.
      entries.clear();
      break;
    }
    entry.name = args[i].substr(0, eq);
    entries.push_back(std::move(entry));
  }
  // Every argument after OUT must have given one entry: OUT A=x B=y needs 2 entries for 3
  // arguments. The size test comes first because OUT alone would match with 0 entries.
  if (args.size() < 2 || entries.size() != args.size() - 1) {
    err << "usage: datagen resource-pack OUT NAME=FILE...\n";
    return kExitUsage;
  }
  return finish(args[0], resource_pack(entries), out, err);
}

int run_offline_version(const Args& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) {
    err << "usage: datagen offline-version FILE\n";
    return kExitUsage;
  }
  OfflineDataVersions versions;
  versions.dat = 1;
  versions.cdx = 1;
  versions.hot = 1;
  // Nests two replies, the data versions set above and a search reply built with an empty second
  // argument, inside one envelope before writing.
  return finish(args[0], offline_version_reply(offline_data_reply(versions), search_reply(1, {})),
                out, err);
}

int run_sdk_bundle(const Args& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) {
    err << "usage: datagen sdk-bundle DIR\n";
    return kExitUsage;
  }
  std::string error;
  if (!write_sdk_bundle(args[0], &error)) {
    err << "datagen: " << error << "\n";
    return kExitFailed;
  }
  // Prints the bare folder path, without the "wrote" wording of the other commands.
  out << args[0] << "\n";
  return kExitOk;
}

// Subcommands for packages, archives, configuration files and datasets.
constexpr Command kFilesCommands[] = {
    {"world",
     "world DIR [--features FILE] [--levels MIN-MAX] [--empty-margin TILES]  a dataset folder for "
     "map-data-server: "
     "tiles, packages, configuration, images; the file's features (datagen's feature text) join "
     "the demo world's; online tiles at every level of the range (default 18 and 14)",
     run_world},
    {"package", "package FILE [FAULT...]  the demo city's offline package, optionally damaged",
     run_package},
    {"patch", "patch OLD NEW PATCH  two versions of the demo package and the patch between them",
     run_patch},
    {"offline-zip", "offline-zip FILE  the demo package in an archive under vmp/h/",
     run_offline_zip},
    {"hostile-zip", "hostile-zip FILE  an archive of entries an importer must refuse",
     run_hostile_zip},
    {"style-container",
     "style-container STYLE OUT | LIVE NEXT OUT  a style container, whole or as a patch",
     run_style_container},
    {"resource-pack", "resource-pack OUT NAME=FILE...  a resource pack of the files given",
     run_resource_pack},
    {"offline-version", "offline-version FILE  an offline-version reply in its envelope",
     run_offline_version},
    {"sdk-bundle", "sdk-bundle DIR  the map SDK's resource bundle: shipped files and view images",
     run_sdk_bundle},
};

}  // namespace

// The span points at a constant array with static storage, so it stays valid for the whole run and
// callers need not copy it.
std::span<const Command> files_commands() { return kFilesCommands; }

}  // namespace korva::datagen
