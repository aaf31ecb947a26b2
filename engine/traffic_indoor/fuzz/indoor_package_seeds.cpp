// Writes the starting corpus of the indoor package fuzzers into the folder
// given as the only argument: sample packages in the package fuzzer's form
// (".dat" and ".des" lengths, the three files), or, built with
// KORVA_SEED_HEADERS, their 256-byte headers alone.
#include <string>

#include "tools/datagen/indoor_package.h"
#include "tools/fuzz-seeds/seed_writer.h"

namespace dg = korva::datagen;

namespace {

std::string Packed(const dg::IndoorPackageFiles& f) {
  dg::Bytes out;
  dg::append_le32(out, static_cast<std::uint32_t>(f.dat.size()));
  dg::append_le32(out, static_cast<std::uint32_t>(f.des.size()));
  dg::append(out, f.dat);
  dg::append(out, f.des);
  dg::append(out, f.idx);
  return korva::fuzz_seeds::Bytes(out);
}

}  // namespace

int main(int argc, char** argv) {
  const dg::IndoorPackageFiles one =
      dg::indoor_package(dg::indoor_package_sample({.cells_per_side = 1}));
  const dg::IndoorPackageFiles two = dg::indoor_package(dg::indoor_package_sample({}));
#ifdef KORVA_SEED_HEADERS
  const dg::Bytes head(one.dat.begin(), one.dat.begin() + 256);
  const dg::Bytes twoHead(two.dat.begin(), two.dat.begin() + 256);
  return korva::fuzz_seeds::WriteSeeds(argc, argv,
                                       {{"header", korva::fuzz_seeds::Bytes(head)},
                                        {"header-two", korva::fuzz_seeds::Bytes(twoHead)}});
#endif
  return korva::fuzz_seeds::WriteSeeds(argc, argv,
                                       {{"one-cell", Packed(one)}, {"four-cells", Packed(two)}});
}
