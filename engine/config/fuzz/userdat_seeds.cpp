// Seeds for the user-record fuzzer: a file of two records from the fixture
// writer (one installed, one waiting with an unpack folder), and one record
// without its optional members.
#include "tools/datagen/config_files.h"
#include "tools/fuzz-seeds/seed_writer.h"

namespace dg = korva::datagen;

int main(int argc, char** argv) {
  dg::UserdatRecord a;
  for (dg::UserdatElement* e : {&a.local, &a.server}) {
    e->city_id = 131;
    e->name = "city";
    e->package_name = "beijing";
    e->h_text = "h";
    e->version = 7;
    e->percent = 40;
    e->state = 2;
  }
  a.local.unpack_directory = "/tmp/u/";
  dg::UserdatRecord b = a;
  b.local.state = 4;
  b.format = 2000;
  const dg::Bytes both = *dg::userdat_file({a, b});
  return korva::fuzz_seeds::WriteSeeds(
      argc, argv,
      {
          {"two.cfg", korva::fuzz_seeds::Bytes(both)},
          {"bare.cfg",
           R"([{"li":1,"ln":"n","lp":"p","lh":"h","ll":1,"lx":1,"ly":1,"lv":1,"ls":1,"lr":1,)"
           R"("si":1,"sn":"n","sp":"p","sh":"h","sl":1,"sx":1,"sy":1,"sv":1,"ss":1,"sr":1,"su":0,)"
           R"("sd":2,"bl":0,"bt":1,"br":1,"bb":0}])"},
      });
}
