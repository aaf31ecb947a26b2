// Writes the render fuzzers' first inputs into the folder given: packs from
// the fixture writer, pairs of packs for the merge, and custom style files.
#include <cstdio>
#include <string>

#include "tools/datagen/bytes.h"
#include "tools/datagen/service_replies.h"

namespace dg = korva::datagen;

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const std::string dir = std::string(argv[1]) + "/";
  const dg::Bytes installed =
      dg::resource_pack({{"point.sty", dg::to_bytes("[{\"id\":1}]")}, {"a.png", dg::Bytes(300, 7)}},
                        {1, 1, false, true});
  const dg::Bytes diff = dg::resource_pack(
      {{"a.png", dg::Bytes(20, 9)}, {"b.png", dg::Bytes(5, 1)}}, {2, 1, true, true});
  dg::Bytes pair = installed;
  pair.push_back(0xFF);
  pair.push_back(0x00);
  dg::append(pair, diff);
  const dg::Bytes custom = [] {
    dg::Bytes out =
        dg::to_bytes(R"({"land":[1,2],"green":[3],"water":[4],"highway":[5],"poilabel":[6]})");
    out.push_back(0xFF);
    out.push_back(0x00);
    dg::append(
        out,
        std::string(
            R"([{"featureType":"water","elementType":"geometry.fill","stylers":{"color":"#0000ff"}},)"
            R"({"featureType":"highway","elementType":"labels","stylers":{"visibility":"off"}},)"
            R"({"featureType":"grid","elementType":"all","stylers":{"color":"#12"}}])"));
    return out;
  }();
  std::string error;
  bool ok = dg::write_file(dir + "pack.rs", installed, &error) &&
            dg::write_file(dir + "diff.rs", diff, &error) &&
            dg::write_file(dir + "pair.bin", pair, &error) &&
            dg::write_file(dir + "custom.bin", custom, &error);
  if (!ok) std::fprintf(stderr, "%s\n", error.c_str());
  return ok ? 0 : 1;
}
