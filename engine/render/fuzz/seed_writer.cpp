// Writes the render fuzzers' first inputs into the folder given: packs from
// the fixture writer, pairs of packs for the merge, custom style files, a
// style file with every kind of record and the four extension-style entries.
#include <cstdio>
#include <string>

#include "tools/datagen/bytes.h"
#include "tools/datagen/service_replies.h"
#include "tools/datagen/style_files.h"

namespace dg = korva::datagen;

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const std::string dir = std::string(argv[1]) + "/";
  const dg::Bytes installed =
      dg::resource_pack({{"point.sty", dg::to_bytes("[{\"id\":1}]")}, {"a.png", dg::Bytes(300, 7)}},
                        {1, 1, false, true});
  // Shares a.png with the installed pack, at another length and content, and adds b.png, so the
  // merge meets both a name present in both packs and a new one.
  const dg::Bytes diff = dg::resource_pack(
      {{"a.png", dg::Bytes(20, 9)}, {"b.png", dg::Bytes(5, 1)}}, {2, 1, true, true});
  // Installed pack, FF 00, then the diff: the layout the merge fuzzer cuts into its two files.
  dg::Bytes pair = installed;
  pair.push_back(0xFF);
  pair.push_back(0x00);
  dg::append(pair, diff);
  // Index file first, then the custom style list, in the order the custom configuration fuzzer
  // splits them. The last colour, "#12", is deliberately shorter than the six-digit one before it.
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
  // Starts from the preset map style and adds a point with a nine-grid, a building and cells on
  // several levels, so that mutation starts from a file already rich in record kinds.
  dg::StyleFile every = dg::map_style_preset();
  dg::StylePoint adapt;
  adapt.id = -2;
  adapt.flags = 1;
  adapt.image = "adapt";
  adapt.nine_grid = dg::StyleNineGrid{1, 2, 3, 4};
  adapt.scale = 150;
  every.points.push_back(adapt);
  every.buildings.push_back({50, 300, 250, 9, 5, 0x55, 0x66, 0x77});
  every.cells_on_levels(2, 4, 60, {50, 0xFFFFFFFF, 110});
  // The four texts follow the order in which the extension-style fuzzer numbers its entries:
  // points, lines, image resources, surfaces. They include edge values such as a red of 256, one
  // above what a byte holds, an empty object and an empty src.
  const dg::Bytes extension = [] {
    dg::Bytes out;
    for (const char* text : {R"([{"id":1,"srcID":7,"width":20,"height":30},{"id":2}])",
                             R"([{"id":1,"r":256,"g":2,"b":3,"opacity":0.5,"dashstyle":3},{}])",
                             R"([{"id":7,"src":"/a.png"},{"id":8,"src":""}])",
                             R"([{"id":5,"srcID":6,"r":1,"opacity":1.0,"img":"s.png"}])"}) {
      // A separator goes before every entry but the first, giving three for the four texts.
      if (!out.empty()) {
        out.push_back(0xFF);
        out.push_back(0x00);
      }
      dg::append(out, std::string(text));
    }
    return out;
  }();
  std::string error;
  // The chain stops at the first failed write, so error describes that file and the later ones are
  // not attempted.
  bool ok = dg::write_file(dir + "map.sty", dg::style_file(every), &error) &&
            dg::write_file(dir + "extension.bin", extension, &error) &&
            dg::write_file(dir + "pack.rs", installed, &error) &&
            dg::write_file(dir + "diff.rs", diff, &error) &&
            dg::write_file(dir + "pair.bin", pair, &error) &&
            dg::write_file(dir + "custom.bin", custom, &error);
  if (!ok) std::fprintf(stderr, "%s\n", error.c_str());
  return ok ? 0 : 1;
}
