// Writes the starting corpus of the model fuzzers into the folder given as
// the only argument: one message of each kind the decoders read, laid out as
// the fuzzers split their input (fuzz_input.h).
#include <cstdio>
#include <string>

#include "engine/model/fuzz/fuzz_input.h"
#include "tools/datagen/bytes.h"
#include "tools/datagen/features.h"
#include "tools/datagen/pb/messages.h"

namespace dg = korva::datagen::pb;
using korva::datagen::Bytes;

namespace {

// Builds a block of one layer and one object set with nine objects, each filling a different kind
// of object message. Their order matters: the road label and the road arrow both refer to
// object_index 3, which, counted from 0, is the road line, after the image, the surface and the
// surface3d.
Bytes Block() {
  dg::GeoObjectSetMessage set;
  set.style_id(7)
      .object(dg::GeoObjectMessage().image(dg::GridImageMessage().image(Bytes{1, 2, 3})))
      .object(
          dg::GeoObjectMessage().surface(dg::SurfaceMessage().level_mask(1).points({1, 2, 3, 4})))
      .object(dg::GeoObjectMessage().surface3d(dg::Surface3DMessage().points({5, 6}).height(3)))
      .object(dg::GeoObjectMessage().road_line(dg::RoadLineMessage().points({7, 8, 9, 10})))
      .object(dg::GeoObjectMessage()
                  .poi(dg::PoiMessage().x(1).y(2).name_index(0).label("poi"))
                  .time_word(1))
      .object(dg::GeoObjectMessage().road_label(
          dg::RoadLabMessage()
              .name_index(1)
              .road(dg::RoadIndexMessage().set_index(0).object_index(3))
              .road_layer(0)
              .position(dg::RoadLabPosMessage().point_index(1))))
      .object(dg::GeoObjectMessage().guide_line(
          dg::GuideLineMessage().point(dg::PointMessage().x(1)).angle(45)))
      .object(dg::GeoObjectMessage().road_arrow(
          dg::RoadArrowMessage().road(dg::RoadIndexMessage().object_index(3))))
      .object(dg::GeoObjectMessage().single_texture_line(dg::RoadLineMessage().points({1, 1})));
  return dg::BlockUnitMessage()
      .layer(dg::GeoLayerMessage().layer_type(1).object_set(set).draw_depth(2))
      .encode();
}

// A tile's worth of features cut by datagen's feature builder, in both forms.
void CityTiles(Bytes& binary, Bytes& block) {
  namespace datagen = korva::datagen;
  const datagen::TileKey key = *datagen::vector_key_at(15, 12'000'000, 4'000'000);
  // The coordinates below are fractions of the tile's bound, so the features fall inside the tile.
  // With a left edge of 1000 and a width of 200, l + w * 0.3 is 1060. The width scales both axes.
  const double l = static_cast<double>(key.bound.left), b = static_cast<double>(key.bound.bottom);
  const double w = static_cast<double>(key.bound.right - key.bound.left);
  datagen::FeatureSet features;
  features.point(1, {l + w * 0.3, b + w * 0.3}, "Museum", 5);
  // The index that line() returns ties the label below to this road, so the road has to be added
  // first.
  const std::size_t road =
      features.line(2, {{l + w * 0.1, b + w * 0.5}, {l + w * 0.9, b + w * 0.55}});
  features.road_label(3, road, "Main Street", 3);
  features.area(
      4, {{l + w * 0.6, b + w * 0.1}, {l + w * 0.8, b + w * 0.1}, {l + w * 0.8, b + w * 0.3}});
  // Both forms are made from the same features and key, so the two seeds describe the same
  // content.
  binary = datagen::binary_tile(features, key);
  block = datagen::block_unit(features, key).encode();
}

// Two names cover the name_index values 0 and 1 that Block() uses, when counted from 0.
Bytes Names() { return dg::AllNameMessage().name("alpha").name("beta").encode(); }

// Reports a failed write on stderr and returns false, which ends the chain of writes in main().
bool Write(const std::string& dir, const std::string& name, const Bytes& data) {
  std::string error;
  if (korva::datagen::write_file(dir + "/" + name, data, &error)) return true;
  std::fprintf(stderr, "%s\n", error.c_str());
  return false;
}

// The entry number goes ahead of the message as a single byte, so a 5-byte message becomes a
// 6-byte seed.
Bytes Seed(model_fuzz::Entry entry, const Bytes& message) {
  Bytes out{static_cast<std::uint8_t>(entry)};
  korva::datagen::append(out, message);
  return out;
}

}  // namespace

// Exits with 2 for a wrong argument count, 1 when a write failed and 0 when all seeds were
// written.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  using namespace model_fuzz;
  const Bytes scene = dg::SceneMessage()
                          .head(dg::HeadMessage().version(1))
                          .level(dg::LevelMessage().cell(dg::CellMessage().draw_ids({1, 2})))
                          .body(dg::BodyMessage()
                                    .point_style(dg::PointStyle().text4("p"))
                                    .line_style(dg::LineStyle().text13("l")))
                          .encode();
  const Bytes container =
      dg::ContainerMessage().mode(1).patched_md5("a").payload_md5("b").payload(Bytes{9}).encode();
  const Bytes head = dg::RepHead()
                         .md5("m")
                         .message_head(dg::MessageHead().offset(1).length(2).name("Result"))
                         .encode();
  const Bytes version = dg::OfflineVersion().map_version("1").search_version("2").encode();
  const Bytes header = dg::PackageHeader().sub_data(dg::SubDataIndex().kind(1).offset(2)).encode();
  const Bytes des =
      dg::DesExt()
          .text1("d")
          .building(dg::Buildings().text1("b").from_to(dg::FromTo().from("1").to("2")))
          .block_index(dg::BlockIndex().set(1, 1))
          .center(dg::CenterPoint().x(1))
          .bound(dg::Bound().top(1))
          .encode();
  const Bytes block = Block();
  const Bytes names = Names();
  // This layout has no entry byte: two bytes of block length, low byte first, then the block, then
  // the names. A block of 300 bytes (0x012C) starts with 0x2C 0x01. Two bytes hold at most 65535,
  // so the block has to stay below 65536 bytes.
  Bytes cursorInput{static_cast<std::uint8_t>(block.size() & 0xFF),
                    static_cast<std::uint8_t>(block.size() >> 8)};
  korva::datagen::append(cursorInput, block);
  korva::datagen::append(cursorInput, names);

  Bytes binaryTile, blockTile;
  CityTiles(binaryTile, blockTile);
  // Here the leading byte tells the form of the tile, 0 for binary and 1 for block, in place of an
  // entry number.
  Bytes binarySeed{0};
  korva::datagen::append(binarySeed, binaryTile);
  Bytes blockSeed{1};
  korva::datagen::append(blockSeed, blockTile);

  // The chain stops at the first failure: later seeds are not written, and files already written
  // stay.
  const bool ok =
      Write(dir, "entity_binary", binarySeed) && Write(dir, "entity_block", blockSeed) &&
      Write(dir, "scene", Seed(kScene, scene)) &&
      Write(dir, "container", Seed(kContainer, container)) &&
      Write(dir, "rephead", Seed(kRepHead, head)) &&
      Write(dir, "offline_version", Seed(kOfflineVersion, version)) &&
      Write(dir, "names", Seed(kNames, names)) && Write(dir, "block", Seed(kBlock, block)) &&
      Write(dir, "package_header", Seed(kPackageHeader, header)) &&
      Write(dir, "des_ext", Seed(kDesExt, des)) &&
      Write(dir, "cursor_block_and_names", cursorInput);
  return ok ? 0 : 1;
}
