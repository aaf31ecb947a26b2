// Writes the starting corpus of the reply package fuzzer into the folder
// given as the only argument: replies of present, empty and missing records,
// with and without force, in the fuzzer's layout (key count, step, flags).
#include "tools/datagen/indoor_reply.h"
#include "tools/fuzz-seeds/seed_writer.h"

namespace dg = korva::datagen;

int main(int argc, char** argv) {
  using Record = dg::IndoorReplyRecord;
  const dg::Bytes reply =
      dg::indoor_reply_package({Record::of(dg::Bytes(10, 1)), Record::of({}), Record::missing(-1),
                                Record::missing(-2), Record::of(dg::Bytes(10, 2))});
  dg::Bytes asked{5, 6, 0};
  dg::append(asked, reply);
  dg::Bytes forced{2, 3, 1};
  dg::append(forced, reply);
  return korva::fuzz_seeds::WriteSeeds(
      argc, argv,
      {{"asked", korva::fuzz_seeds::Bytes(asked)}, {"forced", korva::fuzz_seeds::Bytes(forced)}});
}
