/*
 * Loads one scene of a theme and answers lookups in it. Load decodes the style file into two
 * tables, draw ids per level and cell, and records per id; GetResParam goes from level and cell
 * through the draw ids to the first record of the wanted kind. Images are read on demand from the
 * scene's resource packs into the icon record that names them. A custom configuration does not
 * alter the shared records: lookups then hand out cached copies with its colours applied.
 * InitResPack belongs before Load, because the map scene reads its extension styles from the pack.
 */
#include "engine/render/StyleSence.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "engine/base/CVMem.h"
#include "engine/base/cJSON.h"
#include "engine/gfx/CPngTranslate.h"
#include "engine/model/nanopb_map.h"
#include "engine/render/JsonTree.h"
#include "engine/system/CVFile.h"

namespace _korva_vi {

// Indexed by scene type, so the row order has to match the MapStyleSence values. The third column
// is the basic scene: car points to reduct, reduct to map, and the NONE of map ends the chain.
const MapStyleSenceOption s_mapStyleSenceOptions[kStyleSenceCount] = {
    {1, 1, MapStyleSence::NONE, "map", "map"},
    {1, 1, MapStyleSence::MAP, "reduct", "reduct"},
    {1, 1, MapStyleSence::REDUCT, "car", "car"},
    {1, 1, MapStyleSence::REDUCT, "bus", "bus"},
    {1, 1, MapStyleSence::REDUCT, "cycle", "cycle"},
    {1, 0, MapStyleSence::MAP, "foot", "foot"},
    {1, 1, MapStyleSence::REDUCT, "traffic", "traffic"},
    {1, 0, MapStyleSence::NONE, "baseindoormap", "ResPackIndoorMap"},
};
const char* const s_mapStyleStyFileNameExt = ".sty";
const char* const s_mapStyleResFileNameExt = ".rs";
const char* const s_mapStyleResFileNameExt_New = ".rs_new";
const char* const s_mapStyleResFileNameExt_Svc = ".rs_svc";
const char* const s_mapStyleResExtendName = "diff";

// tagMapDisStyle has no virtual destructor, so the kind word selects the type to delete. Changing
// a record's kind after creation to one with another record type would run the wrong destructor.
void StyleRecordDeleter::operator()(tagMapDisStyle* record) const {
  if (record == nullptr) return;
  switch (record->kind) {
    case MAPDISSTYLE_POINT:
    case MAPDISSTYLE_ARROW: delete static_cast<tagMapDisIconStyle*>(record); break;
    case MAPDISSTYLE_LINE: delete static_cast<tagMapDisLineStyle*>(record); break;
    case MAPDISSTYLE_SURFACE: delete static_cast<tagMapDisSurfaceStyle*>(record); break;
    case MAPDISSTYLE_BUILDING: delete static_cast<tagMapDisHouseStyle*>(record); break;
    case MAPDISSTYLE_TEXT: delete static_cast<tagMapDisFontStyle*>(record); break;
    default: delete record; break;
  }
}

StyleRecordPtr MakeStyleRecord(int kind) {
  switch (kind) {
    case MAPDISSTYLE_POINT: return StyleRecordPtr(new tagMapDisIconStyle());
    case MAPDISSTYLE_ARROW: {
      auto* arrow = new tagMapDisIconStyle();
      // The icon constructor sets the point kind, so an arrow has to overwrite it. Point and arrow
      // share one type, which keeps the deleter right for both.
      arrow->kind = MAPDISSTYLE_ARROW;
      return StyleRecordPtr(arrow);
    }
    case MAPDISSTYLE_LINE: return StyleRecordPtr(new tagMapDisLineStyle());
    case MAPDISSTYLE_SURFACE: return StyleRecordPtr(new tagMapDisSurfaceStyle());
    case MAPDISSTYLE_BUILDING: return StyleRecordPtr(new tagMapDisHouseStyle());
    case MAPDISSTYLE_TEXT: return StyleRecordPtr(new tagMapDisFontStyle());
    default: return nullptr;
  }
}

// Copies the whole derived record; a copy through the base type would keep only the kind word. An
// icon's pixels and bitmap are duplicated with it. An unknown kind gives null, which CustomCopy
// handles.
StyleRecordPtr CopyStyleRecord(const tagMapDisStyle& record) {
  switch (record.kind) {
    case MAPDISSTYLE_POINT:
    case MAPDISSTYLE_ARROW:
      return StyleRecordPtr(new tagMapDisIconStyle(static_cast<const tagMapDisIconStyle&>(record)));
    case MAPDISSTYLE_LINE:
      return StyleRecordPtr(new tagMapDisLineStyle(static_cast<const tagMapDisLineStyle&>(record)));
    case MAPDISSTYLE_SURFACE:
      return StyleRecordPtr(
          new tagMapDisSurfaceStyle(static_cast<const tagMapDisSurfaceStyle&>(record)));
    case MAPDISSTYLE_BUILDING:
      return StyleRecordPtr(
          new tagMapDisHouseStyle(static_cast<const tagMapDisHouseStyle&>(record)));
    case MAPDISSTYLE_TEXT:
      return StyleRecordPtr(new tagMapDisFontStyle(static_cast<const tagMapDisFontStyle&>(record)));
    default: return nullptr;
  }
}

namespace {

// ---- Style-file decoding --------------------------------------------------

struct SceneMessage {
  // The message starts zeroed because the destructor releases it on each way out of LoadFromBytes,
  // including those taken before or during decoding.
  SceneMessage() { std::memset(static_cast<void*>(&message), 0, sizeof message); }
  ~SceneMessage() { nanopb_release_vectorstyle_scenemessage(&message); }
  SceneMessage(const SceneMessage&) = delete;
  SceneMessage& operator=(const SceneMessage&) = delete;
  pb_dezadu_vectorstyle_SceneMessage message;
};

template <class T>
int ListSize(const pb_callback_t& field) {
  const PBList<T>* list = PBListOf<T>(field);
  return list == nullptr ? 0 : list->GetSize();
}

// The decoder's texts are NUL-terminated blocks; an absent text reads empty.
std::string_view Text(const pb_callback_t& field) {
  const char* text = static_cast<const char*>(field.arg);
  return text == nullptr ? std::string_view() : std::string_view(text);
}

// A body list's length as the reader counts it (modulo 65536), never beyond
// what was decoded.
template <class T>
int BodyCount(const pb_callback_t& field) {
  // 65540 decoded entries count as 4, since 65540 & 0xFFFF is 4. Taking the smaller of the two
  // numbers keeps the loops inside the list.
  const int size = ListSize<T>(field);
  const int counted = size & 0xFFFF;
  return counted < size ? counted : size;
}

// ---- Small JSON helpers for the extension styles --------------------------

// Keeps `value` when the key is absent or not a number.
void TakeInt(const cJSON* object, const char* key, std::int32_t& value) {
  const cJSON* item = cJSON_GetObjectItem(object, key);
  if (item != nullptr && item->type == cJSON_Number) value = item->valueint;
}

void TakeDouble(const cJSON* object, const char* key, double& value) {
  const cJSON* item = cJSON_GetObjectItem(object, key);
  if (item != nullptr && item->type == cJSON_Number) value = item->valuedouble;
}

void TakeText(const cJSON* object, const char* key, std::string& value) {
  const cJSON* item = cJSON_GetObjectItem(object, key);
  if (item != nullptr && item->type == cJSON_String && item->valuestring != nullptr)
    value = item->valuestring;
}

// "r", "g", "b" and "opacity" of an extension line or surface.
struct ExtensionColour {
  std::int32_t r = 0;
  std::int32_t g = 0;
  std::int32_t b = 0;
  double opacity = 0.0;

  void Take(const cJSON* object) {
    TakeInt(object, "r", r);
    TakeInt(object, "g", g);
    TakeInt(object, "b", b);
    TakeDouble(object, "opacity", opacity);
  }
  // r | g << 8 | b << 16 | trunc(opacity x 255) << 24, each of r, g, b taken
  // to 8 bits. An opacity outside 0 to 1 is clamped so the alpha stays a byte.
  std::uint32_t Word() const {
    double a = opacity * 255.0;
    // Written as a negation so that NaN, for which each comparison is false, also becomes 0 before
    // the cast to an integer.
    if (!(a >= 0.0)) a = 0.0;
    if (a > 255.0) a = 255.0;
    // With r = 255, g = 128, b = 0 and opacity 0.5, the alpha 127.5 is cut to 127 and the word is
    // 0x7F0080FF.
    return (static_cast<std::uint32_t>(r) & 0xFF) | (static_cast<std::uint32_t>(g) & 0xFF) << 8 |
           (static_cast<std::uint32_t>(b) & 0xFF) << 16 | static_cast<std::uint32_t>(a) << 24;
  }
};

// Bytes are widened unsigned here: 0xE9 becomes 0x00E9, whereas MakeStyleImageName turns it into
// 0xFFE9.
CVString Widen(std::string_view text) {
  CVString out;
  for (char c : text) out += static_cast<unsigned short>(static_cast<unsigned char>(c));
  return out;
}

// ---- Image locks ----------------------------------------------------------

// A record's image may be filled through any scene of a chain, so the lock
// belongs to the record: one of a fixed set, chosen by its address.
std::mutex& ImageLockFor(const void* record) {
  // Two records may share a lock, which costs some waiting but cannot deadlock, as each loader
  // holds one image lock at a time. Address 0x1230 shifts to 0x123, or 291, and 291 % 64 picks
  // lock 35.
  static std::mutex locks[64];
  return locks[(reinterpret_cast<std::uintptr_t>(record) >> 4) % 64];
}

// Decoded pixels carry their texture size; raw file bytes do not.
int DecodedFormIn(const tagImageRes& image) {
  return !image.pixels.empty() && image.textureWidth > 0 ? 1 : 0;
}

unsigned Next2Pow(unsigned v) {
  if (v <= 1) return v;
  // 100 ends at 128, and 64 stays 64. The bound at 2^31 is needed for larger v: without it p would
  // shift out to 0 and the loop would not end.
  unsigned p = 1;
  while (p < v && p < 0x80000000u) p <<= 1;
  return p;
}

}  // namespace

// ---- Extension styles ------------------------------------------------------

bool CVExtensionStyleData::ParseEntry(int which, const char* text) {
  JsonTree doc(cJSON_Parse(text, 0));
  if (doc.root == nullptr) return false;
  const int count = cJSON_GetArraySize(doc.root);
  // Absent keys keep the previous element's value.
  std::int32_t id = 0, srcId = 0, width = 0, height = 0, weight = 0, endcap = 0, startArrow = 0,
               endArrow = 0, dash = 0, cover = 0;
  ExtensionColour colour;
  std::string src, img;
  for (int i = 0; i < count; ++i) {
    const cJSON* e = cJSON_GetArrayItem(doc.root, i);
    // A skipped element leaves the carried values alone, so the next object still inherits from
    // the last object that was read.
    if (e == nullptr || e->type != cJSON_Object) continue;
    // The number is the entry's position in kEntries of Read, so the two have to change together:
    // 0 fills points, 1 lines, 2 images and 3 surfaces.
    switch (which) {
      case 0: {
        TakeInt(e, "id", id);
        TakeInt(e, "srcID", srcId);
        TakeInt(e, "width", width);
        TakeInt(e, "height", height);
        tagPointStyle p;
        p.id = id;
        p.imageId = srcId;
        p.width = static_cast<std::int16_t>(width);
        p.height = static_cast<std::int16_t>(height);
        points.push_back(p);
        break;
      }
      case 1: {
        TakeInt(e, "id", id);
        colour.Take(e);
        TakeInt(e, "weight", weight);
        TakeInt(e, "endcap", endcap);
        TakeInt(e, "startArrow", startArrow);
        TakeInt(e, "endArrow", endArrow);
        TakeInt(e, "dashstyle", dash);
        tagLineStyle l;
        l.id = id;
        l.color = colour.Word();
        l.weight = weight;
        l.endCap = endcap;
        // The opacity is stored unclamped beside the colour word: 1.5 stays 1.5 here while the
        // alpha in the word is held at 255.
        l.opacity = static_cast<float>(colour.opacity);
        l.startArrow = startArrow;
        l.endArrow = endArrow;
        l.dashStyle = dash;
        lines.push_back(l);
        break;
      }
      case 2: {
        TakeInt(e, "id", id);
        TakeText(e, "src", src);
        // An empty "src" names nothing: no record is made for it.
        if (src.empty()) break;
        auto icon = std::make_unique<tagMapDisIconStyle>();
        // The first character is dropped whatever it is, so "/pin.png" names the entry "pin.png".
        // The test for an empty src above keeps substr(1) in range.
        icon->name = Widen(std::string_view(src).substr(1));
        // A repeated id replaces and frees the earlier icon. No caller can hold that one yet,
        // because Load stores the extension in the scene only after Read has finished.
        images[id] = std::move(icon);
        break;
      }
      case 3: {
        TakeInt(e, "id", id);
        TakeInt(e, "srcID", srcId);
        colour.Take(e);
        TakeInt(e, "cover", cover);
        TakeText(e, "img", img);
        tagSurfaceStyle s;
        s.id = id;
        s.imageId = srcId;
        s.color = colour.Word();
        s.cover = cover;
        s.imageName = Widen(img);
        s.opacity = static_cast<float>(colour.opacity);
        surfaces.push_back(std::move(s));
        break;
      }
      default: return false;
    }
  }
  return true;
}

// Each of the four entries is required: a missing, empty or unparsable one fails the read. Load
// then drops this object and the scene goes on without extension styles.
bool CVExtensionStyleData::Read(const CResPackFile& pack) {
  static const char* const kEntries[] = {"point.sty", "line.sty", "imgres.cfg", "surface.sty"};
  for (int which = 0; which < 4; ++which) {
    const CVString name(kEntries[which]);
    const int length = pack.GetFileLength(name);
    if (length <= 0) return false;
    // std::string keeps a zero behind its last character, so ParseEntry gets a terminated text
    // even if the entry does not end in one.
    std::string text(static_cast<std::size_t>(length), '\0');
    if (!pack.ReadFileContent(name, reinterpret_cast<unsigned char*>(text.data()), length))
      return false;
    if (!ParseEntry(which, text.c_str())) return false;
  }
  return true;
}

// Here n is a position counted from 1, and the point's imageId leads on to the image table. With
// three points, n = 3 reads points[2]; 0 and 4 give null, and so does an imageId that has no
// image.
tagMapDisIconStyle* CVExtensionStyleData::GetPointDrawParam(int n) const {
  if (n < 1 || n > static_cast<int>(points.size())) return nullptr;
  const auto it = images.find(points[static_cast<std::size_t>(n - 1)].imageId);
  return it == images.end() ? nullptr : it->second.get();
}

// Id 60 is the first line: with two lines, 60 and 61 are valid and 62 gives null. The order in the
// file decides, not the id field of the record. The pointer leads into the vector, so the list
// must not grow once lookups have begun.
tagLineStyle* CVExtensionStyleData::GetLineDrawParam(int id) {
  if (id < 60 || id - 60 >= static_cast<int>(lines.size())) return nullptr;
  return &lines[static_cast<std::size_t>(id - 60)];
}

tagSurfaceStyle* CVExtensionStyleData::GetSurfaceDrawParam(int id) {
  // Testing the lower bound first keeps id - 60 from overflowing for very negative ids.
  if (id < 60 || id - 60 >= static_cast<int>(surfaces.size())) return nullptr;
  return &surfaces[static_cast<std::size_t>(id - 60)];
}

tagTextStyle* CVExtensionStyleData::GetTextDrawParam(int id) {
  // Text ids begin at 30 rather than 60; while the list is empty, any id gives null.
  if (id < 30 || id - 30 >= static_cast<int>(texts.size())) return nullptr;
  return &texts[static_cast<std::size_t>(id - 30)];
}

// ---- Scene -----------------------------------------------------------------

CVStyleSence::CVStyleSence(std::uint32_t type, std::int32_t theme) : m_type(type), m_theme(theme) {}

CVStyleSence::~CVStyleSence() = default;

// The type is compared with the table size first, because the constructor accepts any number; one
// beyond the table has no basic scene.
int CVStyleSence::GetBasicSence() const {
  return m_type < kStyleSenceCount ? s_mapStyleSenceOptions[m_type].basicSence
                                   : MapStyleSence::NONE;
}

// Returns 1 once the main pack is loaded. Without it the optional flag is the result, so an
// optional scene may lack its pack without failing, and m_packLoaded = 0 makes the image loaders
// return 0.
int CVStyleSence::InitResPack(const CVString& dir) {
  const MapStyleSenceOption& option = s_mapStyleSenceOptions[m_type % kStyleSenceCount];
  const CVString base = dir + option.packName;
  if (UpdateAndLoadResPack(base + s_mapStyleResFileNameExt, m_pack)) {
    m_packLoaded = 1;
    // The result is ignored because the diff pack is only an addition, asked by FindResource for
    // names the main pack lacks. For the map scene the file is mapdiff.rs.
    UpdateAndLoadResPack(base + s_mapStyleResExtendName + s_mapStyleResFileNameExt, m_diffPack);
    return 1;
  }
  m_packLoaded = 0;
  return option.optional;
}

int CVStyleSence::Load(const CVString& dir, float densityScale, int /*density*/) {
  // The old content goes first, so a load that fails leaves the scene empty rather than answering
  // from the previous style.
  Unload();
  const MapStyleSenceOption& option = s_mapStyleSenceOptions[m_type % kStyleSenceCount];
  const CVString path = dir + option.styleName + s_mapStyleStyFileNameExt;
  // An absent file of an optional scene counts as success with nothing loaded; m_styleLoaded = 0
  // then makes GetResParam answer null.
  if (!CVFile::IsFileExist(path) && option.optional) {
    m_styleLoaded = 0;
    return 1;
  }
  std::vector<unsigned char> bytes;
  {
    CVFile file;
    if (!file.Open(path, VFILE_MODE_READ)) return 0;
    const unsigned length = file.GetLength();
    // The decoder takes the length as an int, so a larger file is refused before the cast could
    // turn it negative.
    if (length == 0 || length > 0x7FFFFFFFu) return 0;
    // The size comes from the file, so a failed allocation is reported as a failed load and does
    // not leave as an exception.
    try {
      bytes.resize(length);
    } catch (const std::bad_alloc&) {
      return 0;
    }
    if (file.Read(bytes.data(), length) != length) return 0;
  }
  if (!LoadFromBytes(bytes.data(), static_cast<int>(bytes.size()), densityScale)) return 0;
  // This has to follow LoadFromBytes, whose own Unload would drop the extension again. A failed
  // Read does not fail the load.
  if (m_type == MapStyleSence::MAP) {
    auto extension = std::make_unique<CVExtensionStyleData>();
    // Without a pack there is nothing to read, which is no failure.
    if (!m_packLoaded || extension->Read(m_pack)) m_extension = std::move(extension);
  }
  return 1;
}

// Fills local tables and moves them into the members at the end, so a broken message leaves the
// scene unloaded and not half filled. It fails when the head, the levels or the body is missing,
// or when the counted levels hold no cell at all.
int CVStyleSence::LoadFromBytes(const unsigned char* data, int length, float densityScale) {
  Unload();
  try {
    SceneMessage decoded;
    pb_dezadu_vectorstyle_SceneMessage& m = decoded.message;
    if (data == nullptr || length < 1 ||
        !nanopb_decode_vectorstyle_scenemessage(const_cast<unsigned char*>(data), length, &m))
      return 0;
    const auto* levelList = PBListOf<pb_dezadu_vectorstyle_LevelMessage>(m.levels);
    if (!m.has_head || levelList == nullptr || !m.has_body) return 0;
    const tagCOLOR4F background = ColorWordToColor4F(m.head.background);

    // The level count is a byte in the file format's reader.
    const int levelCount = std::min(levelList->GetSize() & 0xFF, levelList->GetSize());
    // Single levels may be empty, but a style without any cell is refused here, before any table
    // is built.
    int cells = 0;
    for (int i = 0; i < levelCount; ++i)
      cells += ListSize<pb_dezadu_vectorstyle_CellMessage>((*levelList)[i].cells);
    if (cells < 1) return 0;

    // Level n of a lookup is element n - 1. Because the count is a byte, 257 decoded levels leave
    // 257 & 0xFF = 1, and 256 leave 0, which the cell test above has already refused.
    std::vector<Level> levels(static_cast<std::size_t>(levelCount));
    for (int i = 0; i < levelCount; ++i) {
      const auto* cellList = PBListOf<pb_dezadu_vectorstyle_CellMessage>((*levelList)[i].cells);
      // The level keeps its place with an empty table; leaving it out would renumber the levels
      // behind it.
      if (cellList == nullptr) continue;
      for (int c = 0; c < cellList->GetSize(); ++c) {
        const auto& cell = (*cellList)[c];
        std::vector<std::uint32_t> ids;
        if (const auto* drawIds = PBListOf<std::uint32_t>(cell.draw_ids)) {
          ids.assign(drawIds->GetData(), drawIds->GetData() + drawIds->GetSize());
        }
        // A cell key that occurs twice in a level keeps the later list. A cell without draw ids
        // still gets an entry, with an empty list.
        levels[static_cast<std::size_t>(i)][cell.field1] = std::move(ids);
      }
    }

    std::unordered_map<std::uint32_t, StyleRecordPtr> records;
    records.reserve(1000);
    // Ids are stored unsigned, so -2 becomes 0xFFFFFFFE, the id under which the default point
    // record is found. All kinds share this one table: a later record with the same id replaces
    // the earlier one, even one of another kind.
    const auto enter = [&records](std::int32_t id, StyleRecordPtr record) {
      records[static_cast<std::uint32_t>(id)] = std::move(record);
    };
    const pb_dezadu_vectorstyle_BodyMessage& body = m.body;

    if (const auto* list = PBListOf<pb_dezadu_vectorstyle_PointStyle>(body.point_styles)) {
      for (int i = 0, n = BodyCount<pb_dezadu_vectorstyle_PointStyle>(body.point_styles); i < n;
           ++i) {
        const auto& p = (*list)[i];
        auto icon = std::make_unique<tagMapDisIconStyle>();
        icon->name = MakeStyleImageName(Text(p.text4), p.field5);
        icon->theme = static_cast<std::uint8_t>(m_theme);
        icon->scene = static_cast<std::uint8_t>(m_type);
        // The stretch settings are taken only together with a nine grid; without it adapt and the
        // insets stay 0.
        if (p.has_nine_grid) {
          icon->adapt = static_cast<std::uint8_t>(p.field3 & 1);
          icon->insets[0] = static_cast<std::int8_t>(p.nine_grid.field1);
          icon->insets[1] = static_cast<std::int8_t>(p.nine_grid.field2);
          icon->insets[2] = static_cast<std::int8_t>(p.nine_grid.field3);
          icon->insets[3] = static_cast<std::int8_t>(p.nine_grid.field4);
        }
        icon->densityScale = densityScale;
        // The field holds hundredths, so 150 gives 1.5. An absent field means 1.0, as a scale of 0
        // would leave no size.
        icon->iconScale = p.has_field8 ? static_cast<float>(p.field8) / 100.0f : 1.0f;
        icon->iconPadding = static_cast<std::int32_t>(p.field7);
        // Until here the typed pointer frees the icon if a step throws; from here on the deleter
        // that goes by kind owns it.
        enter(p.field1, StyleRecordPtr(icon.release()));
      }
    }
    if (const auto* list = PBListOf<pb_dezadu_vectorstyle_LineStyle>(body.line_styles)) {
      for (int i = 0, n = BodyCount<pb_dezadu_vectorstyle_LineStyle>(body.line_styles); i < n;
           ++i) {
        const auto& l = (*list)[i];
        auto line = std::make_unique<tagMapDisLineStyle>();
        line->lineColor = l.field3;
        line->casingColor = l.field2;
        // Only the lowest bit of each field counts, packed in order into bits 0 to 4. With field8
        // and field12 set and the others clear the result is 0x11, cased and plain.
        line->flags =
            static_cast<std::uint8_t>((l.field8 & 1) | (l.field9 & 1) << 1 | (l.field10 & 1) << 2 |
                                      (l.field11 & 1) << 3 | (l.field12 & 1) << 4);
        line->lineWidth = static_cast<std::uint8_t>(l.field5);
        line->casedWidth = static_cast<std::uint8_t>(l.field4);
        line->extraWidth = static_cast<std::uint8_t>(l.field20);
        // Field numbers run against the member order: the first cap comes from field7 and the
        // second from field6. The textures are crossed in the same way, text14 with format field16
        // for the body and text13 with field15 for the second.
        line->firstEndCap = static_cast<std::uint8_t>(l.field7);
        line->secondEndCap = static_cast<std::uint8_t>(l.field6);
        line->field17 = l.field17;
        line->endIcon = l.field18;
        line->wholeRepeats = static_cast<std::uint32_t>(l.field19);
        line->bodyTexture = MakeStyleImageName(Text(l.text14), l.field16);
        line->secondTexture = MakeStyleImageName(Text(l.text13), l.field15);
        enter(l.field1, StyleRecordPtr(line.release()));
      }
    }
    if (const auto* list = PBListOf<pb_dezadu_vectorstyle_PolygonStyle>(body.polygon_styles)) {
      for (int i = 0, n = BodyCount<pb_dezadu_vectorstyle_PolygonStyle>(body.polygon_styles); i < n;
           ++i) {
        const auto& p = (*list)[i];
        auto surface = std::make_unique<tagMapDisSurfaceStyle>();
        surface->fillColor = p.field2;
        surface->borderWidth = static_cast<std::uint8_t>(p.field4);
        surface->borderColor = p.field3;
        surface->imageFormat = p.field6;
        surface->texture = MakeStyleImageName(Text(p.text5), p.field6);
        enter(p.field1, StyleRecordPtr(surface.release()));
      }
    }
    if (const auto* list = PBListOf<pb_dezadu_vectorstyle_Polygon3dStyle>(body.polygon3d_styles)) {
      for (int i = 0, n = BodyCount<pb_dezadu_vectorstyle_Polygon3dStyle>(body.polygon3d_styles);
           i < n; ++i) {
        const auto& h = (*list)[i];
        auto house = std::make_unique<tagMapDisHouseStyle>();
        house->minHeight = static_cast<std::uint16_t>(h.field2);
        house->field4 = static_cast<std::uint8_t>(h.field4);
        house->outlineWidth = static_cast<std::uint8_t>(h.field5);
        // Stored in hundredths: 250 gives a height scale of 2.5.
        house->heightScale = static_cast<float>(h.field3) / 100.0f;
        house->outlineColor = h.field6;
        house->roofColor = h.field7;
        house->wallColor = h.field8;
        enter(h.field1, StyleRecordPtr(house.release()));
      }
    }
    if (const auto* list = PBListOf<pb_dezadu_vectorstyle_PointTextStyle>(body.point_text_styles)) {
      for (int i = 0, n = BodyCount<pb_dezadu_vectorstyle_PointTextStyle>(body.point_text_styles);
           i < n; ++i) {
        const auto& t = (*list)[i];
        auto font = std::make_unique<tagMapDisFontStyle>();
        font->textColor = t.field2;
        font->haloColor = t.field3;
        font->backColor = t.field4;
        // The bytes do not follow the field order: field7 goes to size[1] and field6 to size[3],
        // where FontFlags and HaloWidth read them.
        font->size[0] = static_cast<std::uint8_t>(t.field5);
        font->size[1] = static_cast<std::uint8_t>(t.field7);
        font->size[2] = static_cast<std::uint8_t>(t.field8);
        font->size[3] = static_cast<std::uint8_t>(t.field6);
        // The padding grows by 15 percent and is cut towards zero: 10 gives 11.5 and is stored as
        // 11.
        font->textPadding = static_cast<std::int32_t>(static_cast<double>(t.field9) * 1.15);
        enter(t.field1, StyleRecordPtr(font.release()));
      }
    }
    if (const auto* list = PBListOf<pb_dezadu_vectorstyle_ArrowStyle>(body.arrow_styles)) {
      for (int i = 0, n = BodyCount<pb_dezadu_vectorstyle_ArrowStyle>(body.arrow_styles); i < n;
           ++i) {
        const auto& a = (*list)[i];
        auto arrow = std::make_unique<tagMapDisIconStyle>();
        // Without this the record would pass as a point icon, and GetResParam would skip it in a
        // search for arrows.
        arrow->kind = MAPDISSTYLE_ARROW;
        arrow->name = MakeStyleImageName(Text(a.text4), a.field3);
        arrow->arrowColor = a.field2;
        enter(a.field1, StyleRecordPtr(arrow.release()));
      }
    }

    // Decoding is over at this point, so the members change from empty to complete together.
    m_levels = std::move(levels);
    m_records = std::move(records);
    m_background = background;
    // Each load sets the custom background back to the style's own; EnableCustomStyle has to run
    // after it to put a configured colour in place.
    m_customBackground = background;
    m_styleLoaded = 1;
    return 1;
  } catch (const std::bad_alloc&) {
    Unload();
    return 0;
  }
}

// Frees the records, so pointers from earlier lookups die here; the caller has to make sure that
// nobody still reads them. The resource packs stay loaded.
void CVStyleSence::Unload() {
  m_levels.clear();
  m_records.clear();
  m_extension.reset();
  m_styleLoaded = 0;
}

std::vector<std::uint32_t> CVStyleSence::GetCellKeys(unsigned level) const {
  std::vector<std::uint32_t> keys;
  // Levels count from 1, so 0 is as invalid as a number past the last level; both give an empty
  // list.
  if (level == 0 || level > m_levels.size()) return keys;
  for (const auto& cell : m_levels[level - 1]) keys.push_back(cell.first);
  return keys;
}

tagMapDisStyle* CVStyleSence::FindRecord(std::uint32_t recordId) const {
  const auto it = m_records.find(recordId);
  return it == m_records.end() ? nullptr : it->second.get();
}

// Returns the first record of the wanted kind among the draw ids of cell id. A plain miss leaves
// goOn untouched and only the end marker sets it to 0, so the caller can tell "not in this scene"
// from "stop looking".
tagMapDisStyle* CVStyleSence::GetResParam(unsigned id, unsigned level, int kind, int& goOn,
                                          int defaultRecord) {
  if (level == 0 || !m_styleLoaded || level > m_levels.size()) return nullptr;
  // Default records depend on the kind alone: the level only has to be valid and id is not used.
  // Kind 5 reads record 0xFFFFFFF9. They go out without custom colours.
  if (defaultRecord) {
    if (kind < MAPDISSTYLE_POINT || kind > MAPDISSTYLE_ARROW) return nullptr;
    return FindRecord(static_cast<std::uint32_t>(DefaultStyleId(kind)));
  }
  const Level& cells = m_levels[level - 1];
  const auto it = cells.find(id);
  if (it == cells.end()) return nullptr;
  for (std::uint32_t drawId : it->second) {
    // The marker ends the search where it stands: in the list 7, 0xFFFFFFFF, 9 with record 7 of
    // another kind, 9 is not looked at.
    if (drawId == 0xFFFFFFFFu) {
      goOn = 0;
      return nullptr;
    }
    tagMapDisStyle* record = FindRecord(drawId);
    // An id without a record is passed over like one of another kind. The kind test is also what
    // makes a cast of the result to its concrete type valid.
    if (record == nullptr || record->kind != kind) continue;
    // The scene's switch, a loaded configuration and the global switch must all be on; otherwise
    // the shared record goes out unchanged.
    if (m_customEnabled && m_customLoaded && g_qrsdk_custom_style_enable.load() == 1)
      return CustomCopy(id, record);
    return record;
  }
  return nullptr;
}

// Keeps one copy for each pair of cell id and record, because the custom style is applied with the
// id and two cells that share a record may need different colours. Later lookups of the pair get
// the same pointer.
tagMapDisStyle* CVStyleSence::CustomCopy(unsigned id, tagMapDisStyle* record) {
  // Lookups may run on several threads under the engine's read lock, which does not protect this
  // table against two of them inserting at once.
  std::lock_guard<std::mutex> hold(m_customLock);
  auto& slot = m_customCopies[{id, record}];
  if (!slot) {
    StyleRecordPtr copy = CopyStyleRecord(*record);
    // A kind that cannot be copied goes out uncustomised; its slot stays empty, so the next lookup
    // tries again.
    if (!copy) return record;
    ApplyCustomStyle(*m_custom, *copy, id);
    slot = std::move(copy);
  }
  return slot.get();
}

// The main pack wins, and an entry of length 0 counts as missing. The length is meaningful only
// when a pack is returned, and the content has to be read from that same pack.
const CResPackFile* CVStyleSence::FindResource(const CVString& name, int& length) const {
  if (!m_packLoaded) return nullptr;
  length = m_pack.GetFileLength(name);
  if (length > 0) return &m_pack;
  if (m_diffPack.GetEntryCount() > 0) {
    length = m_diffPack.GetFileLength(name);
    if (length >= 1) return &m_diffPack;
  }
  return nullptr;
}

int CVStyleSence::ReadImageEntry(const CVString& name, std::vector<unsigned char>& bytes) const {
  int length = 0;
  const CResPackFile* pack = FindResource(name, length);
  if (pack == nullptr || length <= 0) return 0;
  try {
    bytes.resize(static_cast<std::size_t>(length));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return pack->ReadFileContent(name, bytes.data(), length);
}

// Decodes the icon into pixels padded to power-of-two sizes. A record holds one image form at a
// time, decoded pixels, raw file bytes or a bitmap, and the first loader to fill it decides which;
// the other loaders then only report whether the stored form suits them.
int CVStyleSence::LoadIconImage(tagMapDisIconStyle* style) const {
  if (style == nullptr || !m_packLoaded) return 0;
  std::lock_guard<std::mutex> hold(ImageLockFor(style));
  // Tested under the lock, so a second thread finds the finished image and does not decode it
  // again. Raw bytes stored by LoadImage have textureWidth 0 and give 0 here, so they are not
  // taken for pixels.
  if (!style->image.IsEmpty()) return DecodedFormIn(style->image);
  std::vector<unsigned char> bytes;
  if (!ReadImageEntry(style->name, bytes)) return 0;
  int length = static_cast<int>(bytes.size());
  unsigned w = 0, h = 0;
  int bits = 0, size = 0;
  unsigned char* decoded = TranslatePng2PngDataEx(reinterpret_cast<const char*>(bytes.data()),
                                                  &length, &w, &h, &bits, &size);
  if (decoded == nullptr) return 0;
  const unsigned tw = Next2Pow(w);
  const unsigned th = Next2Pow(h);
  // A 100 by 50 image of 32 bits has rows of 400 bytes; its texture is 128 by 64 with a stride of
  // 512 bytes.
  const std::size_t rowBytes = static_cast<std::size_t>(w) * static_cast<unsigned>(bits) / 8;
  const std::size_t stride = static_cast<std::size_t>(tw) * static_cast<unsigned>(bits) / 8;
  tagImageRes image;
  try {
    if (tw == w && th == h) {
      image.pixels.assign(decoded, decoded + rowBytes * h);
    } else {
      // The rows are copied one by one because the stride is wider than the image. The picture
      // fills the first rows and columns and the padding stays zero; imageWidth and imageHeight
      // tell how much of the texture is used.
      image.pixels.assign(stride * th, 0);
      for (unsigned y = 0; y < h; ++y)
        std::memcpy(image.pixels.data() + stride * y, decoded + rowBytes * y, rowBytes);
    }
  } catch (const std::bad_alloc&) {
    // The decoder's block has no owning object, so it must be freed on this way out as well as on
    // the normal one.
    CVMem::Deallocate(decoded);
    return 0;
  }
  CVMem::Deallocate(decoded);
  image.imageWidth = static_cast<std::int32_t>(w);
  image.imageHeight = static_cast<std::int32_t>(h);
  image.textureWidth = static_cast<std::int32_t>(tw);
  image.textureHeight = static_cast<std::int32_t>(th);
  image.pixelSize = bits;
  // The record receives only a complete image, so after a failure it is still empty and a later
  // call can try again.
  style->image = std::move(image);
  return style->image.pixels.empty() ? 0 : 1;
}

int CVStyleSence::LoadIconImageEx(tagMapDisIconStyle* style) const {
  if (style == nullptr || !m_packLoaded) return 0;
  std::lock_guard<std::mutex> hold(ImageLockFor(style));
  // An image already stored in another form is not converted or replaced, since callers may be
  // reading it; the answer is then 0.
  if (!style->image.IsEmpty()) return style->image.bitmap ? 1 : 0;
  std::vector<unsigned char> bytes;
  if (!ReadImageEntry(style->name, bytes)) return 0;
  int length = static_cast<int>(bytes.size());
  tagGDIBITMAP* bitmap = TranslatePng2Bmp(bytes.data(), &length);
  if (bitmap == nullptr) return 0;
  // The record now owns the bitmap and frees it through GDIBitmapDeleter.
  style->image.bitmap.reset(bitmap);
  style->image.imageWidth = bitmap->width;
  style->image.imageHeight = bitmap->height;
  style->image.pixelSize = bitmap->bitCount;
  style->image.textureWidth = 0;
  style->image.textureHeight = 0;
  return 1;
}

int CVStyleSence::LoadImage(tagMapDisIconStyle* style) const {
  if (style == nullptr || !m_packLoaded) return 0;
  std::lock_guard<std::mutex> hold(ImageLockFor(style));
  // Pixels decoded by LoadIconImage give 1 as well; a textureWidth above 0 tells them from raw
  // bytes.
  if (!style->image.IsEmpty()) return style->image.pixels.empty() ? 0 : 1;
  std::vector<unsigned char> bytes;
  if (!ReadImageEntry(style->name, bytes)) return 0;
  // The length has to be taken before the move, which empties the vector.
  style->image.pixelSize = static_cast<std::int32_t>(bytes.size());
  style->image.pixels = std::move(bytes);
  return 1;
}

// On success the caller owns the buffer and frees it with delete[]; on failure data and length are
// not touched. Only the main pack is searched, not the diff pack.
int CVStyleSence::ReadNamedEntry(const char* name, std::uint8_t*& data, int& length) const {
  if (!m_packLoaded) return 0;
  const CVString entry(name);
  const int size = m_pack.GetFileLength(entry);
  if (size <= 0) return 0;
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[size]);
  if (!buffer || !m_pack.ReadFileContent(entry, buffer.get(), size)) return 0;
  data = buffer.release();
  length = size;
  return 1;
}

int CVStyleSence::GetHemDataDefaultImage(std::uint8_t*& data, int& length) const {
  return ReadNamedEntry("EmptyHeatMap.png", data, length);
}

int CVStyleSence::GetDomDataDefaultImage(std::uint8_t*& data, int& length) const {
  return ReadNamedEntry("SatEmptyMap.jpeg", data, length);
}

// Gives the style's own background, without custom colours. The colour argument keeps its value
// when no style is loaded.
int CVStyleSence::GetBackgroundDefaultClr(tagCOLOR4F& color) const {
  if (!m_styleLoaded) return 0;
  color = m_background;
  return 1;
}

tagCOLOR4F CVStyleSence::GetEffectiveBackground() const {
  return CustomBackgroundApplies() ? m_customBackground : m_background;
}

// Load creates an extension for the map scene only, so the four draw-parameter lookups give null
// in the other scenes.
tagMapDisIconStyle* CVStyleSence::GetPointDrawParam(int n) const {
  return m_extension ? m_extension->GetPointDrawParam(n) : nullptr;
}
tagLineStyle* CVStyleSence::GetLineDrawParam(int id) const {
  return m_extension ? m_extension->GetLineDrawParam(id) : nullptr;
}
tagSurfaceStyle* CVStyleSence::GetSurfaceDrawParam(int id) const {
  return m_extension ? m_extension->GetSurfaceDrawParam(id) : nullptr;
}
tagTextStyle* CVStyleSence::GetTextDrawParam(int id) const {
  return m_extension ? m_extension->GetTextDrawParam(id) : nullptr;
}

// Needs the engine's write lock: m_customLoaded and m_custom change outside m_customLock, while
// lookups read them under the read lock. If the configuration fails to load, lookups go back to
// the shared records.
int CVStyleSence::InitCustomFile(const CVString& dir, const CVString& file) {
  auto config = std::make_unique<CustomConfig>();
  m_customLoaded = config->Init(dir, file);
  {
    // Copies made from the earlier configuration stay with the callers that
    // hold them; new lookups make new ones.
    std::lock_guard<std::mutex> hold(m_customLock);
    for (auto& [key, copy] : m_customCopies) m_retiredCopies.push_back(std::move(copy));
    m_customCopies.clear();
  }
  m_custom = std::move(config);
  // Called with the switch as it stands, so that a scene with the custom style on takes over the
  // new configuration's background at once.
  EnableCustomStyle(m_customEnabled);
  return m_customLoaded;
}

void CVStyleSence::EnableCustomStyle(int on) {
  m_customEnabled = on;
  if (!on || !m_customLoaded || !m_custom) return;
  unsigned long colour = 0;
  // Only a configuration that yields a colour changes m_customBackground. Switching off leaves the
  // stored colour in place, as GetEffectiveBackground chooses between the two backgrounds at each
  // call.
  if (GetCustomBackgroundColor(*m_custom, colour) == 1)
    m_customBackground = ColorWordToColor4F(colour);
}

}  // namespace _korva_vi
