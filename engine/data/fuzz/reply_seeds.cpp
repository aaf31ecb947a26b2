// Writes the starting corpus of the vector reply fuzzer into the folder
// given as the only argument: datagen replies of records, empty and
// unchanged tiles, in the fuzzer's layout (key count / 2, slice sizes, body).
#include "tools/datagen/replies.h"
#include "tools/fuzz-seeds/seed_writer.h"

namespace dg = korva::datagen;

int main(int argc, char** argv) {
  const dg::Bytes reply = dg::VectorReply()
                              .record(dg::tile_record(dg::Bytes(300, 7)))
                              .empty()
                              .unchanged()
                              .record(dg::tile_record(dg::Bytes(40, 1), {3, 2000, false}))
                              .encode();
  dg::Bytes whole{2, 0};
  dg::append(whole, reply);
  dg::Bytes sevens{2, 1, 6};
  dg::append(sevens, reply);
  dg::Bytes mixed{3, 3, 0, 12, 200};
  dg::append(mixed, reply);
  return korva::fuzz_seeds::WriteSeeds(argc, argv,
                                       {{"whole", korva::fuzz_seeds::Bytes(whole)},
                                        {"sevens", korva::fuzz_seeds::Bytes(sevens)},
                                        {"mixed", korva::fuzz_seeds::Bytes(mixed)}});
}
