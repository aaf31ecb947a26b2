// One builder per message the map engine reads: vector styles and style
// containers, vector data blocks, name sets and package headers, reply heads
// and results, the offline version and the indoor description. Setters are
// named after a field's role where it has one; every field can also be set
// by tag (set/list/add), which is how the fields without a named role are
// filled. Sub-messages are encoded when added, so switches on a
// sub-message must be set before it is added to its parent.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "tools/datagen/pb/message.h"

namespace korva::datagen::pb {

#define KORVA_PB_MESSAGE(Name)             \
  extern const MessageSchema Name##Schema; \
  class Name : public Builder<Name> {      \
   public:                                 \
    Name() : Builder<Name>(Name##Schema) {}
#define KORVA_PB_END \
  }                  \
  ;
#define KORVA_PB_NUMBER(setter, tag) \
  auto& setter(std::int64_t v) { return set(tag, v); }
#define KORVA_PB_TEXT(setter, tag) \
  auto& setter(std::string_view v) { return set(tag, v); }
#define KORVA_PB_SUB(setter, tag, Sub) \
  auto& setter(const Sub& v) { return add(tag, v); }
#define KORVA_PB_LIST(setter, tag)                                        \
  auto& setter(std::span<const std::uint32_t> v) { return list(tag, v); } \
  auto& setter(std::initializer_list<std::uint32_t> v) { return list(tag, v); }

// The builders read as a table: one indented line per named field.
// clang-format off
// ---- Vector styles -------------------------------------------------------
KORVA_PB_MESSAGE(NineGG)
KORVA_PB_END
KORVA_PB_MESSAGE(PointStyle)
  KORVA_PB_TEXT(text4, 4)
  KORVA_PB_SUB(nine_grid, 6, NineGG)
KORVA_PB_END
KORVA_PB_MESSAGE(PointTextStyle)
KORVA_PB_END
KORVA_PB_MESSAGE(ArrowStyle)
  KORVA_PB_TEXT(text4, 4)
KORVA_PB_END
KORVA_PB_MESSAGE(LineStyle)
  KORVA_PB_TEXT(text13, 13)
  KORVA_PB_TEXT(text14, 14)
KORVA_PB_END
KORVA_PB_MESSAGE(PolygonStyle)
  KORVA_PB_TEXT(text5, 5)
KORVA_PB_END
KORVA_PB_MESSAGE(Polygon3dStyle)
KORVA_PB_END
KORVA_PB_MESSAGE(HeadMessage)
  KORVA_PB_NUMBER(version, 1)
  KORVA_PB_NUMBER(background, 3)  // four 8-bit channels, low byte first
KORVA_PB_END
KORVA_PB_MESSAGE(CellMessage)
  KORVA_PB_LIST(draw_ids, 2)
KORVA_PB_END
KORVA_PB_MESSAGE(LevelMessage)
  KORVA_PB_SUB(cell, 1, CellMessage)
KORVA_PB_END
KORVA_PB_MESSAGE(BodyMessage)
  KORVA_PB_SUB(point_style, 1, PointStyle)
  KORVA_PB_SUB(point_text_style, 2, PointTextStyle)
  KORVA_PB_SUB(arrow_style, 3, ArrowStyle)
  KORVA_PB_SUB(line_style, 4, LineStyle)
  KORVA_PB_SUB(polygon_style, 5, PolygonStyle)
  KORVA_PB_SUB(polygon3d_style, 6, Polygon3dStyle)
KORVA_PB_END
KORVA_PB_MESSAGE(SceneMessage)
  KORVA_PB_SUB(head, 1, HeadMessage)
  KORVA_PB_SUB(level, 2, LevelMessage)
  KORVA_PB_SUB(body, 3, BodyMessage)
KORVA_PB_END
KORVA_PB_MESSAGE(ContainerMessage)
  KORVA_PB_NUMBER(mode, 1)          // 0: payload is the compressed file; else a patch
  KORVA_PB_TEXT(patched_md5, 2)     // MD5 text of the file after patching
  KORVA_PB_TEXT(payload_md5, 3)     // MD5 text of the payload (patch) or unpacked file
  auto& payload(const Bytes& v) { return set(4, v); }
  KORVA_PB_NUMBER(unpacked_length, 5)
KORVA_PB_END

// ---- Vector data ---------------------------------------------------------
KORVA_PB_MESSAGE(SubDataIndex)
  KORVA_PB_NUMBER(kind, 1)  // 0 map part, 1 name set
  KORVA_PB_NUMBER(offset, 2)
  KORVA_PB_NUMBER(stored_length, 3)
  KORVA_PB_NUMBER(unpacked_length, 4)
KORVA_PB_END
KORVA_PB_MESSAGE(PackageHeader)
  KORVA_PB_SUB(sub_data, 1, SubDataIndex)
KORVA_PB_END
KORVA_PB_MESSAGE(AllNameMessage)
  KORVA_PB_TEXT(name, 1)
KORVA_PB_END
KORVA_PB_MESSAGE(GridImageMessage)
  auto& image(const Bytes& v) { return set(2, v); }
KORVA_PB_END
KORVA_PB_MESSAGE(SurfaceMessage)
  KORVA_PB_NUMBER(level_mask, 1)
  KORVA_PB_LIST(points, 2)
KORVA_PB_END
KORVA_PB_MESSAGE(Surface3DMessage)
  KORVA_PB_NUMBER(level_mask, 1)
  KORVA_PB_LIST(points, 2)
  KORVA_PB_NUMBER(height, 3)
KORVA_PB_END
KORVA_PB_MESSAGE(RoadLineMessage)
  KORVA_PB_NUMBER(level_mask, 1)
  KORVA_PB_LIST(points, 2)
  KORVA_PB_NUMBER(line_word, 4)
KORVA_PB_END
KORVA_PB_MESSAGE(PoiMessage)
  KORVA_PB_NUMBER(x, 1)
  KORVA_PB_NUMBER(y, 2)
  KORVA_PB_NUMBER(level_mask, 3)
  auto& uid(std::uint64_t v) { return set_u64(4, v); }
  KORVA_PB_NUMBER(rank, 5)
  KORVA_PB_NUMBER(placement, 6)
  KORVA_PB_NUMBER(name_index, 7)
  KORVA_PB_TEXT(label, 8)
  KORVA_PB_NUMBER(placement_override, 9)
  KORVA_PB_NUMBER(flag, 10)
KORVA_PB_END
KORVA_PB_MESSAGE(RoadIndexMessage)
  KORVA_PB_NUMBER(set_index, 1)
  KORVA_PB_NUMBER(object_index, 2)
KORVA_PB_END
KORVA_PB_MESSAGE(RoadLabPosMessage)
  KORVA_PB_NUMBER(point_index, 1)
  KORVA_PB_NUMBER(pos_mask, 2)
KORVA_PB_END
KORVA_PB_MESSAGE(RoadLabMessage)
  KORVA_PB_NUMBER(rank, 1)
  KORVA_PB_TEXT(label, 3)
  KORVA_PB_NUMBER(name_index, 4)
  KORVA_PB_SUB(road, 5, RoadIndexMessage)
  KORVA_PB_NUMBER(road_layer, 6)
  KORVA_PB_SUB(position, 7, RoadLabPosMessage)
  KORVA_PB_NUMBER(positions_flag, 8)  // above 1: the positions are read
KORVA_PB_END
KORVA_PB_MESSAGE(PointMessage)
  KORVA_PB_NUMBER(x, 1)
  KORVA_PB_NUMBER(y, 2)
KORVA_PB_END
KORVA_PB_MESSAGE(GuideLineMessage)
  KORVA_PB_SUB(point, 1, PointMessage)
  KORVA_PB_NUMBER(angle, 2)
KORVA_PB_END
KORVA_PB_MESSAGE(RoadArrowMessage)
  KORVA_PB_SUB(road, 1, RoadIndexMessage)
  KORVA_PB_NUMBER(road_layer, 2)
KORVA_PB_END
KORVA_PB_MESSAGE(GeoObjectMessage)
  KORVA_PB_SUB(image, 1, GridImageMessage)
  KORVA_PB_SUB(surface, 2, SurfaceMessage)
  KORVA_PB_SUB(surface3d, 3, Surface3DMessage)
  KORVA_PB_SUB(road_line, 4, RoadLineMessage)
  KORVA_PB_SUB(poi, 5, PoiMessage)
  KORVA_PB_SUB(road_label, 6, RoadLabMessage)
  KORVA_PB_NUMBER(time_word, 7)
  KORVA_PB_NUMBER(valid_from, 8)
  KORVA_PB_NUMBER(valid_to, 9)
  KORVA_PB_SUB(guide_line, 10, GuideLineMessage)
  KORVA_PB_SUB(road_arrow, 11, RoadArrowMessage)
  KORVA_PB_SUB(single_texture_line, 12, RoadLineMessage)
KORVA_PB_END
KORVA_PB_MESSAGE(GeoObjectSetMessage)
  KORVA_PB_NUMBER(style_id, 1)
  KORVA_PB_SUB(object, 2, GeoObjectMessage)
KORVA_PB_END
KORVA_PB_MESSAGE(GeoLayerMessage)
  KORVA_PB_NUMBER(layer_type, 1)
  KORVA_PB_SUB(object_set, 2, GeoObjectSetMessage)
  KORVA_PB_NUMBER(draw_depth, 3)
  auto& layer_word(std::uint64_t v) { return set_u64(4, v); }
  KORVA_PB_NUMBER(border_depth, 5)
KORVA_PB_END
KORVA_PB_MESSAGE(BlockUnitMessage)
  KORVA_PB_SUB(layer, 1, GeoLayerMessage)
KORVA_PB_END

// ---- Reply head and result, offline version, indoor description ------------
KORVA_PB_MESSAGE(MessageHead)
  KORVA_PB_NUMBER(offset, 1)
  KORVA_PB_NUMBER(length, 2)
  KORVA_PB_TEXT(name, 3)
KORVA_PB_END
KORVA_PB_MESSAGE(RepHead)
  KORVA_PB_TEXT(md5, 1)
  KORVA_PB_TEXT(text2, 2)
  KORVA_PB_SUB(message_head, 3, MessageHead)
KORVA_PB_END
KORVA_PB_MESSAGE(Result)
  KORVA_PB_NUMBER(type, 1)
  KORVA_PB_NUMBER(error, 2)  // sint32
KORVA_PB_END
KORVA_PB_MESSAGE(OfflineVersion)
  KORVA_PB_TEXT(map_version, 1)
  KORVA_PB_TEXT(search_version, 2)
KORVA_PB_END
KORVA_PB_MESSAGE(FromTo)
  KORVA_PB_TEXT(from, 1)
  KORVA_PB_TEXT(to, 2)
KORVA_PB_END
KORVA_PB_MESSAGE(Buildings)
  KORVA_PB_TEXT(text1, 1)
  KORVA_PB_SUB(from_to, 3, FromTo)
KORVA_PB_END
KORVA_PB_MESSAGE(BlockIndex)
KORVA_PB_END
KORVA_PB_MESSAGE(CenterPoint)
  KORVA_PB_NUMBER(x, 1)
  KORVA_PB_NUMBER(y, 2)
KORVA_PB_END
KORVA_PB_MESSAGE(Bound)
  KORVA_PB_NUMBER(top, 1)
  KORVA_PB_NUMBER(bottom, 2)
  KORVA_PB_NUMBER(left, 3)
  KORVA_PB_NUMBER(right, 4)
KORVA_PB_END
KORVA_PB_MESSAGE(DesExt)
  KORVA_PB_TEXT(text1, 1)
  KORVA_PB_SUB(building, 2, Buildings)
  KORVA_PB_TEXT(text3, 3)
  KORVA_PB_SUB(block_index, 4, BlockIndex)
  KORVA_PB_SUB(center, 5, CenterPoint)
  KORVA_PB_SUB(bound, 6, Bound)
KORVA_PB_END

// clang-format on

#undef KORVA_PB_MESSAGE
#undef KORVA_PB_END
#undef KORVA_PB_NUMBER
#undef KORVA_PB_TEXT
#undef KORVA_PB_SUB
#undef KORVA_PB_LIST

}  // namespace korva::datagen::pb
