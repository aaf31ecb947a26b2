#include "tools/datagen/pb/messages.h"

namespace korva::datagen::pb {

namespace {

constexpr FieldType U32 = FieldType::kUint32;
constexpr FieldType I32 = FieldType::kInt32;
constexpr FieldType S32 = FieldType::kSint32;
constexpr FieldType U64 = FieldType::kUint64;
constexpr FieldType STR = FieldType::kString;
constexpr FieldType BYT = FieldType::kBytes;
constexpr FieldType MSG = FieldType::kMessage;
constexpr bool REP = true;
constexpr bool OPT = false;

// Vector styles.
constexpr FieldSpec kScene[] = {{1, MSG, OPT, "HeadMessage"}, {2, MSG, REP, "LevelMessage"}, {3, MSG, OPT, "BodyMessage"}};
constexpr FieldSpec kHead[] = {{1, U32}, {2, U32}, {3, U32}};
constexpr FieldSpec kLevel[] = {{1, MSG, REP, "CellMessage"}};
constexpr FieldSpec kCell[] = {{1, U32}, {2, U32, REP}};
constexpr FieldSpec kBody[] = {{1, MSG, REP, "PointStyle"},   {2, MSG, REP, "PointTextStyle"},
                               {3, MSG, REP, "ArrowStyle"},   {4, MSG, REP, "LineStyle"},
                               {5, MSG, REP, "PolygonStyle"}, {6, MSG, REP, "Polygon3dStyle"}};
constexpr FieldSpec kPointStyle[] = {{1, I32}, {2, I32}, {3, U32}, {4, STR}, {5, I32}, {6, MSG, OPT, "NineGG"}, {7, U32}, {8, U32}};
constexpr FieldSpec kNineGG[] = {{1, U32}, {2, U32}, {3, U32}, {4, U32}};
constexpr FieldSpec kPointTextStyle[] = {{1, I32}, {2, U32}, {3, U32}, {4, U32}, {5, I32},
                                         {6, I32}, {7, I32}, {8, I32}, {9, U32}};
constexpr FieldSpec kArrowStyle[] = {{1, I32}, {2, U32}, {3, I32}, {4, STR}};
constexpr FieldSpec kLineStyle[] = {{1, I32},  {2, U32},  {3, U32},  {4, I32},  {5, I32},  {6, I32},  {7, I32},
                                    {8, I32},  {9, I32},  {10, I32}, {11, I32}, {12, I32}, {13, STR}, {14, STR},
                                    {15, I32}, {16, I32}, {17, I32}, {18, I32}, {19, I32}, {20, I32}};
constexpr FieldSpec kPolygonStyle[] = {{1, I32}, {2, U32}, {3, U32}, {4, I32}, {5, STR}, {6, I32}};
constexpr FieldSpec kPolygon3dStyle[] = {{1, I32}, {2, U32}, {3, U32}, {4, I32}, {5, U32}, {6, U32}, {7, U32}, {8, U32}};
constexpr FieldSpec kContainer[] = {{1, I32}, {2, BYT}, {3, BYT}, {4, BYT}, {5, I32}};

// Vector data.
constexpr FieldSpec kPackageHeader[] = {{1, MSG, REP, "SubDataIndex"}};
constexpr FieldSpec kSubDataIndex[] = {{1, I32}, {2, U32}, {3, U32}, {4, U32}};
constexpr FieldSpec kAllName[] = {{1, BYT, REP}};
constexpr FieldSpec kBlockUnit[] = {{1, MSG, REP, "GeoLayerMessage"}};
constexpr FieldSpec kGeoLayer[] = {{1, U32}, {2, MSG, REP, "GeoObjectSetMessage"}, {3, U32}, {4, U64}, {5, U32}};
constexpr FieldSpec kGeoObjectSet[] = {{1, U32}, {2, MSG, REP, "GeoObjectMessage"}};
constexpr FieldSpec kGeoObject[] = {
    {1, MSG, OPT, "GridImageMessage"}, {2, MSG, OPT, "SurfaceMessage"}, {3, MSG, OPT, "Surface3DMessage"},
    {4, MSG, OPT, "RoadLineMessage"},  {5, MSG, OPT, "PoiMessage"},     {6, MSG, OPT, "RoadLabMessage"},
    {7, U32},
    {8, U32},
    {9, U32},
    {10, MSG, OPT, "GuideLineMessage"}, {11, MSG, OPT, "RoadArrowMessage"}, {12, MSG, OPT, "RoadLineMessage"}};
constexpr FieldSpec kGridImage[] = {{2, BYT}};
constexpr FieldSpec kSurface[] = {{1, U32}, {2, U32, REP}};
constexpr FieldSpec kSurface3D[] = {{1, U32}, {2, U32, REP}, {3, U32}};
constexpr FieldSpec kRoadLine[] = {{1, U32}, {2, U32, REP}, {3, U32}, {4, U32}};
constexpr FieldSpec kPoi[] = {{1, U32}, {2, U32}, {3, U32}, {4, U64}, {5, U32},
                              {6, U32}, {7, U32}, {8, BYT}, {9, U32}, {10, U32}};
constexpr FieldSpec kRoadLab[] = {{1, U32}, {2, U32}, {3, BYT}, {4, U32}, {5, MSG, REP, "RoadIndexMessage"},
                                  {6, U32}, {7, MSG, REP, "RoadLabPosMessage"}, {8, U32}};
constexpr FieldSpec kRoadIndex[] = {{1, U32}, {2, U32}};
constexpr FieldSpec kRoadLabPos[] = {{1, U32}, {2, U32}};
constexpr FieldSpec kGuideLine[] = {{1, MSG, OPT, "PointMessage"}, {2, U32}, {3, U32}};
constexpr FieldSpec kPoint[] = {{1, U32}, {2, U32}};
constexpr FieldSpec kRoadArrow[] = {{1, MSG, REP, "RoadIndexMessage"}, {2, U32}};

// Reply head and result, offline version, indoor description.
constexpr FieldSpec kRepHead[] = {{1, STR}, {2, STR}, {3, MSG, REP, "MessageHead"}};
constexpr FieldSpec kMessageHead[] = {{1, I32}, {2, I32}, {3, STR}};
constexpr FieldSpec kResult[] = {{1, I32}, {2, S32}};
constexpr FieldSpec kOfflineVersion[] = {{1, STR}, {2, STR}};
constexpr FieldSpec kDesExt[] = {{1, STR}, {2, MSG, REP, "Buildings"}, {3, STR}, {4, MSG, REP, "BlockIndex"},
                                 {5, MSG, OPT, "CenterPoint"}, {6, MSG, OPT, "Bound"}};
constexpr FieldSpec kBuildings[] = {{1, STR}, {2, I32}, {3, MSG, REP, "FromTo"}};
constexpr FieldSpec kFromTo[] = {{1, STR}, {2, STR}};
constexpr FieldSpec kBlockIndex[] = {{1, I32}, {2, I32}, {3, I32}, {4, I32}, {5, I32},
                                     {6, I32}, {7, I32}, {8, I32}, {9, I32}};
constexpr FieldSpec kCenterPoint[] = {{1, I32}, {2, I32}};
constexpr FieldSpec kBound[] = {{1, I32}, {2, I32}, {3, I32}, {4, I32}};

}  // namespace

#define KORVA_PB_SPEC(name, table) const MessageSpec name##Spec{#name, table};
KORVA_PB_SPEC(SceneMessage, kScene)
KORVA_PB_SPEC(HeadMessage, kHead)
KORVA_PB_SPEC(LevelMessage, kLevel)
KORVA_PB_SPEC(CellMessage, kCell)
KORVA_PB_SPEC(BodyMessage, kBody)
KORVA_PB_SPEC(PointStyle, kPointStyle)
KORVA_PB_SPEC(NineGG, kNineGG)
KORVA_PB_SPEC(PointTextStyle, kPointTextStyle)
KORVA_PB_SPEC(ArrowStyle, kArrowStyle)
KORVA_PB_SPEC(LineStyle, kLineStyle)
KORVA_PB_SPEC(PolygonStyle, kPolygonStyle)
KORVA_PB_SPEC(Polygon3dStyle, kPolygon3dStyle)
KORVA_PB_SPEC(ContainerMessage, kContainer)
KORVA_PB_SPEC(PackageHeader, kPackageHeader)
KORVA_PB_SPEC(SubDataIndex, kSubDataIndex)
KORVA_PB_SPEC(AllNameMessage, kAllName)
KORVA_PB_SPEC(BlockUnitMessage, kBlockUnit)
KORVA_PB_SPEC(GeoLayerMessage, kGeoLayer)
KORVA_PB_SPEC(GeoObjectSetMessage, kGeoObjectSet)
KORVA_PB_SPEC(GeoObjectMessage, kGeoObject)
KORVA_PB_SPEC(GridImageMessage, kGridImage)
KORVA_PB_SPEC(SurfaceMessage, kSurface)
KORVA_PB_SPEC(Surface3DMessage, kSurface3D)
KORVA_PB_SPEC(RoadLineMessage, kRoadLine)
KORVA_PB_SPEC(PoiMessage, kPoi)
KORVA_PB_SPEC(RoadLabMessage, kRoadLab)
KORVA_PB_SPEC(RoadIndexMessage, kRoadIndex)
KORVA_PB_SPEC(RoadLabPosMessage, kRoadLabPos)
KORVA_PB_SPEC(GuideLineMessage, kGuideLine)
KORVA_PB_SPEC(PointMessage, kPoint)
KORVA_PB_SPEC(RoadArrowMessage, kRoadArrow)
KORVA_PB_SPEC(RepHead, kRepHead)
KORVA_PB_SPEC(MessageHead, kMessageHead)
KORVA_PB_SPEC(Result, kResult)
KORVA_PB_SPEC(OfflineVersion, kOfflineVersion)
KORVA_PB_SPEC(DesExt, kDesExt)
KORVA_PB_SPEC(Buildings, kBuildings)
KORVA_PB_SPEC(FromTo, kFromTo)
KORVA_PB_SPEC(BlockIndex, kBlockIndex)
KORVA_PB_SPEC(CenterPoint, kCenterPoint)
KORVA_PB_SPEC(Bound, kBound)
#undef KORVA_PB_SPEC

}  // namespace korva::datagen::pb
