// Writes the starting corpus of the archive extraction fuzzer into the
// folder given as the only argument: datagen archives of an offline package
// (with search data) and of the hostile entries.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tools/datagen/zip_writer.h"
#include "tools/fuzz-seeds/seed_writer.h"

namespace dg = korva::datagen;

namespace {

std::string Zip(const std::vector<dg::ZipEntry>& entries) {
  const auto path = std::filesystem::temp_directory_path() / "korva_archive_seed.zip";
  if (!dg::write_zip(path.string(), entries, nullptr)) return {};
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const dg::Bytes package(3000, 7);
  return korva::fuzz_seeds::WriteSeeds(
      argc, argv,
      {{"offline", Zip(dg::offline_zip_entries("beijing", package, dg::Bytes(100, 3), "vmp/"))},
       {"hostile", Zip(dg::hostile_zip_entries())}});
}
