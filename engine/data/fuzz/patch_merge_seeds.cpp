// Writes the starting corpus of the patch merge fuzzer into the folder given
// as the only argument: datagen patches from the fuzzer's old package to
// its newer one, with compressed and with raw blocks.
#include "engine/data/fuzz/patch_fuzz_support.h"
#include "tools/datagen/patch.h"
#include "tools/fuzz-seeds/seed_writer.h"

namespace dg = korva::datagen;

int main(int argc, char** argv) {
  const dg::Package old = korva::fuzz_patch::Build("a", false);
  const dg::Package next = korva::fuzz_patch::Build("b", true);
  dg::Bytes packed, raw;
  dg::PatchOptions options;
  dg::build_patch(old, next, options, packed, nullptr);
  options.compress_blocks = false;
  dg::build_patch(old, next, options, raw, nullptr);
  return korva::fuzz_seeds::WriteSeeds(
      argc, argv,
      {{"packed", korva::fuzz_seeds::Bytes(packed)}, {"raw", korva::fuzz_seeds::Bytes(raw)}});
}
