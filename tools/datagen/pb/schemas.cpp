/*
 * Describes protocol-buffer messages as tables of field rows, then wraps each table in a
 * MessageSchema constant that also carries the message's name. The tables hold no values, only
 * number, type, repetition and nested message. Nested messages are linked by name string, so a
 * table may refer to one defined further down, but the compiler won't notice a misspelt name. The
 * rows thus form trees: a scene down to its cells and styles, a block unit down to its geometry
 * objects, a DesExt down to its FromTo pairs.
 */
#include "tools/datagen/pb/messages.h"

namespace korva::datagen::pb {

namespace {

// A row reads number, type, repeated flag, nested message name. These aliases keep the rows short
// enough to compare by eye.
constexpr FieldType U32 = FieldType::kUint32;
constexpr FieldType I32 = FieldType::kInt32;
// Not interchangeable with I32: protobuf writes -1 as a ten-byte varint for int32, but as the
// single byte 1 for sint32.
constexpr FieldType S32 = FieldType::kSint32;
constexpr FieldType U64 = FieldType::kUint64;
constexpr FieldType STR = FieldType::kString;
// Shares the length-delimited wire form with STR, but protobuf expects a string to be UTF-8 text,
// so arbitrary binary data needs this type.
constexpr FieldType BYT = FieldType::kBytes;
constexpr FieldType MSG = FieldType::kMessage;
constexpr bool REP = true;
// Spelled out only where a message name has to follow in the fourth column; shorter rows leave the
// flag to its default.
constexpr bool OPT = false;

// Vector styles.
constexpr FieldSchema kScene[] = {
    {1, MSG, OPT, "HeadMessage"}, {2, MSG, REP, "LevelMessage"}, {3, MSG, OPT, "BodyMessage"}};
constexpr FieldSchema kHead[] = {{1, U32}, {2, U32}, {3, U32}};
constexpr FieldSchema kLevel[] = {{1, MSG, REP, "CellMessage"}};
// For a repeated number such as field 2, the row does not say whether the values are packed or
// written one tag each.
constexpr FieldSchema kCell[] = {{1, U32}, {2, U32, REP}};
// The six lists have the same wire type, so only the field number tells one style kind from
// another; a swapped number may still parse, as the wrong kind.
constexpr FieldSchema kBody[] = {{1, MSG, REP, "PointStyle"},   {2, MSG, REP, "PointTextStyle"},
                                 {3, MSG, REP, "ArrowStyle"},   {4, MSG, REP, "LineStyle"},
                                 {5, MSG, REP, "PolygonStyle"}, {6, MSG, REP, "Polygon3dStyle"}};
constexpr FieldSchema kPointStyle[] = {
    {1, I32}, {2, I32}, {3, U32}, {4, STR}, {5, I32}, {6, MSG, OPT, "NineGG"}, {7, U32}, {8, U32}};
constexpr FieldSchema kNineGG[] = {{1, U32}, {2, U32}, {3, U32}, {4, U32}};
constexpr FieldSchema kPointTextStyle[] = {{1, I32}, {2, U32}, {3, U32}, {4, U32}, {5, I32},
                                           {6, I32}, {7, I32}, {8, I32}, {9, U32}};
constexpr FieldSchema kArrowStyle[] = {{1, I32}, {2, U32}, {3, I32}, {4, STR}};
// Tags grow to two bytes from field 16 on: field 15 as a varint has tag 15 << 3 = 120, which fits
// in one byte, while field 16 gives 128 and is written as 0x80 0x01.
constexpr FieldSchema kLineStyle[] = {{1, I32},  {2, U32},  {3, U32},  {4, I32},  {5, I32},
                                      {6, I32},  {7, I32},  {8, I32},  {9, I32},  {10, I32},
                                      {11, I32}, {12, I32}, {13, STR}, {14, STR}, {15, I32},
                                      {16, I32}, {17, I32}, {18, I32}, {19, I32}, {20, I32}};
constexpr FieldSchema kPolygonStyle[] = {{1, I32}, {2, U32}, {3, U32},
                                         {4, I32}, {5, STR}, {6, I32}};
constexpr FieldSchema kPolygon3dStyle[] = {{1, I32}, {2, U32}, {3, U32}, {4, I32},
                                           {5, U32}, {6, U32}, {7, U32}, {8, U32}};
// Fields 2 to 4 are plain bytes, so no nested schema is linked here; whoever fills them must
// supply bytes that are already encoded.
constexpr FieldSchema kContainer[] = {{1, I32}, {2, BYT}, {3, BYT}, {4, BYT}, {5, I32}};

// Vector data.
constexpr FieldSchema kPackageHeader[] = {{1, MSG, REP, "SubDataIndex"}};
constexpr FieldSchema kSubDataIndex[] = {{1, I32}, {2, U32}, {3, U32}, {4, U32}};
// Repeated bytes are never packed: each element gets its own tag and length, so empty elements
// still keep their place in the list.
constexpr FieldSchema kAllName[] = {{1, BYT, REP}};
constexpr FieldSchema kBlockUnit[] = {{1, MSG, REP, "GeoLayerMessage"}};
// Middle of the chain block unit, layer, object set, object. Each of these links is repeated, so
// one layer can hold several sets and one set several objects.
constexpr FieldSchema kGeoLayer[] = {
    {1, U32}, {2, MSG, REP, "GeoObjectSetMessage"}, {3, U32}, {4, U64}, {5, U32}};
constexpr FieldSchema kGeoObjectSet[] = {{1, U32}, {2, MSG, REP, "GeoObjectMessage"}};
// Every part is optional and the table does not make them exclude each other. Fields 4 and 12 use
// the same RoadLineMessage layout, so the number is the only thing that separates them; a change
// to kRoadLine affects both.
constexpr FieldSchema kGeoObject[] = {{1, MSG, OPT, "GridImageMessage"},
                                      {2, MSG, OPT, "SurfaceMessage"},
                                      {3, MSG, OPT, "Surface3DMessage"},
                                      {4, MSG, OPT, "RoadLineMessage"},
                                      {5, MSG, OPT, "PoiMessage"},
                                      {6, MSG, OPT, "RoadLabMessage"},
                                      {7, U32},
                                      {8, U32},
                                      {9, U32},
                                      {10, MSG, OPT, "GuideLineMessage"},
                                      {11, MSG, OPT, "RoadArrowMessage"},
                                      {12, MSG, OPT, "RoadLineMessage"}};
// Numbering starts at 2 and there is no field 1, so the first tag byte is (2 << 3) | 2 = 0x12.
// Renumbering it to 1 would change the encoded bytes.
constexpr FieldSchema kGridImage[] = {{2, BYT}};
constexpr FieldSchema kSurface[] = {{1, U32}, {2, U32, REP}};
constexpr FieldSchema kSurface3D[] = {{1, U32}, {2, U32, REP}, {3, U32}};
constexpr FieldSchema kRoadLine[] = {{1, U32}, {2, U32, REP}, {3, U32}, {4, U32}};
constexpr FieldSchema kPoi[] = {{1, U32}, {2, U32}, {3, U32}, {4, U64}, {5, U32},
                                {6, U32}, {7, U32}, {8, BYT}, {9, U32}, {10, U32}};
constexpr FieldSchema kRoadLab[] = {{1, U32},
                                    {2, U32},
                                    {3, BYT},
                                    {4, U32},
                                    {5, MSG, REP, "RoadIndexMessage"},
                                    {6, U32},
                                    {7, MSG, REP, "RoadLabPosMessage"},
                                    {8, U32}};
// Used by both RoadLabMessage field 5 and RoadArrowMessage field 1, so an edit here changes the
// two of them.
constexpr FieldSchema kRoadIndex[] = {{1, U32}, {2, U32}};
constexpr FieldSchema kRoadLabPos[] = {{1, U32}, {2, U32}};
constexpr FieldSchema kGuideLine[] = {{1, MSG, OPT, "PointMessage"}, {2, U32}, {3, U32}};
constexpr FieldSchema kPoint[] = {{1, U32}, {2, U32}};
constexpr FieldSchema kRoadArrow[] = {{1, MSG, REP, "RoadIndexMessage"}, {2, U32}};

// Reply head and result, offline version, indoor description.
constexpr FieldSchema kRepHead[] = {{1, STR}, {2, STR}, {3, MSG, REP, "MessageHead"}};
constexpr FieldSchema kMessageHead[] = {{1, I32}, {2, I32}, {3, STR}};
// The two fields encode negatives differently: -1 in field 1 takes ten varint bytes, in field 2 it
// is zigzagged to 1 and takes one.
constexpr FieldSchema kResult[] = {{1, I32}, {2, S32}};
constexpr FieldSchema kOfflineVersion[] = {{1, STR}, {2, STR}};
constexpr FieldSchema kDesExt[] = {{1, STR},
                                   {2, MSG, REP, "Buildings"},
                                   {3, STR},
                                   {4, MSG, REP, "BlockIndex"},
                                   {5, MSG, OPT, "CenterPoint"},
                                   {6, MSG, OPT, "Bound"}};
constexpr FieldSchema kBuildings[] = {{1, STR}, {2, I32}, {3, MSG, REP, "FromTo"}};
constexpr FieldSchema kFromTo[] = {{1, STR}, {2, STR}};
constexpr FieldSchema kBlockIndex[] = {{1, I32}, {2, I32}, {3, I32}, {4, I32}, {5, I32},
                                       {6, I32}, {7, I32}, {8, I32}, {9, I32}};
constexpr FieldSchema kCenterPoint[] = {{1, I32}, {2, I32}};
constexpr FieldSchema kBound[] = {{1, I32}, {2, I32}, {3, I32}, {4, I32}};

}  // namespace

// Builds the variable name and the name string from one argument: SceneMessage yields
// SceneMessageSchema holding "SceneMessage". That string must equal the one used in the nested
// rows above. The macro ends with its own semicolon, so the uses below have none.
#define KORVA_PB_SCHEMA(name, table) const MessageSchema name##Schema{#name, table};
// Namespace-scope constants have internal linkage in C++ unless an earlier declaration says
// extern, so a new schema needs such a declaration to be visible elsewhere.
KORVA_PB_SCHEMA(SceneMessage, kScene)
KORVA_PB_SCHEMA(HeadMessage, kHead)
KORVA_PB_SCHEMA(LevelMessage, kLevel)
KORVA_PB_SCHEMA(CellMessage, kCell)
KORVA_PB_SCHEMA(BodyMessage, kBody)
KORVA_PB_SCHEMA(PointStyle, kPointStyle)
KORVA_PB_SCHEMA(NineGG, kNineGG)
KORVA_PB_SCHEMA(PointTextStyle, kPointTextStyle)
KORVA_PB_SCHEMA(ArrowStyle, kArrowStyle)
KORVA_PB_SCHEMA(LineStyle, kLineStyle)
KORVA_PB_SCHEMA(PolygonStyle, kPolygonStyle)
KORVA_PB_SCHEMA(Polygon3dStyle, kPolygon3dStyle)
KORVA_PB_SCHEMA(ContainerMessage, kContainer)
KORVA_PB_SCHEMA(PackageHeader, kPackageHeader)
KORVA_PB_SCHEMA(SubDataIndex, kSubDataIndex)
KORVA_PB_SCHEMA(AllNameMessage, kAllName)
KORVA_PB_SCHEMA(BlockUnitMessage, kBlockUnit)
KORVA_PB_SCHEMA(GeoLayerMessage, kGeoLayer)
KORVA_PB_SCHEMA(GeoObjectSetMessage, kGeoObjectSet)
KORVA_PB_SCHEMA(GeoObjectMessage, kGeoObject)
KORVA_PB_SCHEMA(GridImageMessage, kGridImage)
KORVA_PB_SCHEMA(SurfaceMessage, kSurface)
KORVA_PB_SCHEMA(Surface3DMessage, kSurface3D)
KORVA_PB_SCHEMA(RoadLineMessage, kRoadLine)
KORVA_PB_SCHEMA(PoiMessage, kPoi)
KORVA_PB_SCHEMA(RoadLabMessage, kRoadLab)
KORVA_PB_SCHEMA(RoadIndexMessage, kRoadIndex)
KORVA_PB_SCHEMA(RoadLabPosMessage, kRoadLabPos)
KORVA_PB_SCHEMA(GuideLineMessage, kGuideLine)
KORVA_PB_SCHEMA(PointMessage, kPoint)
KORVA_PB_SCHEMA(RoadArrowMessage, kRoadArrow)
KORVA_PB_SCHEMA(RepHead, kRepHead)
KORVA_PB_SCHEMA(MessageHead, kMessageHead)
KORVA_PB_SCHEMA(Result, kResult)
KORVA_PB_SCHEMA(OfflineVersion, kOfflineVersion)
KORVA_PB_SCHEMA(DesExt, kDesExt)
KORVA_PB_SCHEMA(Buildings, kBuildings)
KORVA_PB_SCHEMA(FromTo, kFromTo)
KORVA_PB_SCHEMA(BlockIndex, kBlockIndex)
KORVA_PB_SCHEMA(CenterPoint, kCenterPoint)
KORVA_PB_SCHEMA(Bound, kBound)
#undef KORVA_PB_SCHEMA

}  // namespace korva::datagen::pb
