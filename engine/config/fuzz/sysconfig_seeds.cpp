// Seeds for the legacy settings fuzzer: a binary settings file from the
// fixture writer (every word set, both texts filled) and a JSON document with
// the members the migration reads.
#include "tools/datagen/legacy_settings.h"
#include "tools/fuzz-seeds/seed_writer.h"

namespace dg = korva::datagen;

int main(int argc, char** argv) {
  dg::LegacySettingsRecord record;
  for (const dg::LegacyField& f : dg::legacy_settings_fields()) {
    if (f.kind == dg::LegacyFieldKind::text) {
      record.set_text(f.offset, std::string(f.size, 'v'));
    } else {
      record.set_word(f.offset, 1000 + f.offset);
    }
  }
  return korva::fuzz_seeds::WriteSeeds(
      argc, argv,
      {
          {"legacy.bin", korva::fuzz_seeds::Bytes(dg::legacy_settings_file(record))},
          {"legacy.json",
           R"({"locationType":2,"center":{"x":12958000,"y":4825000},"level":15500,"floataccuracy":100,)"
           R"("automatic3d":1,"cityname":"city","verno":"5.3.0","flaxsave":7,"exitstatus":88,"cityid":0})"},
      });
}
