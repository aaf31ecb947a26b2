// Writes the starting corpus of the package importer fuzzer into the folder
// given as the only argument: datagen archives of a city package for each
// screen class, of the hostile entries and of a package whose entry walk
// breaks part-way.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tools/datagen/zip_writer.h"
#include "tools/fuzz-seeds/seed_writer.h"

namespace dg = korva::datagen;

namespace {

std::string Zip(const std::vector<dg::ZipEntry>& entries, bool breakWalk = false) {
  const auto path = std::filesystem::temp_directory_path() / "korva_import_seed.zip";
  if (!dg::write_zip(path.string(), entries, nullptr)) return {};
  if (breakWalk) dg::break_entry_walk(path.string(), 1, nullptr);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const dg::Bytes package(3000, 7);
  std::vector<dg::ZipEntry> hostile = dg::hostile_zip_entries();
  hostile.insert(hostile.begin(), dg::offline_zip_entries("city", package, {}, "vmp/h/").back());
  return korva::fuzz_seeds::WriteSeeds(
      argc, argv,
      {{"high", Zip(dg::offline_zip_entries("beijing", package, dg::Bytes(100, 3), "vmp/h/"))},
       {"low", Zip(dg::offline_zip_entries("beijing", package, dg::Bytes(100, 3), "vmp/l/"))},
       {"hostile", Zip(hostile)},
       {"broken",
        Zip(dg::offline_zip_entries("tianjin", package, dg::Bytes(100, 3), "vmp/h/"), true)}});
}
