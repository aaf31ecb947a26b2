/*
 * Turns the rules of a custom style file into colours per style id and writes them into style
 * records. Init first fills one id map per feature type from the index and then runs the rules
 * over these maps; the order matters, because a rule can only colour ids that are already there.
 * Rules for "poilabel" set one shared label default instead, and grid colour rules set a single
 * colour. Later, ApplyCustomStyle looks up a record's id and replaces just the colours some rule
 * has set.
 */
#include "engine/render/CustomConfig.h"

#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "engine/base/CVMem.h"
#include "engine/system/CVFile.h"
#include "engine/system/CVLog.h"

namespace _korva_vi {

std::atomic<int> g_qrsdk_custom_style_enable{0};

namespace {

// A name's position is its type number, on which the constants below, m_styles and the reading of
// the index depend; moving an entry would shift the others. "highway" is 6 and "highwaylabel" is
// 13.
const char* const kFeatureTypes[CustomConfig::kFeatureTypeCount] = {
    "land",          "green",        "water",         "building",   "manmade", "boundary",
    "highway",       "arterial",     "local",         "railway",    "subway",  "roadlabel",
    "districtlabel", "highwaylabel", "arteriallabel", "locallabel", "grid",    "poilabel"};

constexpr int kHighway = 6;
constexpr int kLocal = 8;
// Distance from a road type to its label type: 6, 7 and 8 become 13, 14 and 15.
constexpr int kLabelTypeOffset = 7;
constexpr int kLastStyleType = 10;  // "subway"
constexpr int kRailway = 9;
constexpr int kSubway = 10;

// Relaxed order is enough for an on/off switch, but it makes no other data visible: the style maps
// still need the caller's lock.
bool Custom() { return g_qrsdk_custom_style_enable.load(std::memory_order_relaxed) == 1; }

void Log(const char* text) { CustomConfig::CustomMapPrintLog(CVString(text)); }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

bool IsText(const cJSON* node) {
  return node != nullptr && node->type == cJSON_String && node->valuestring != nullptr;
}

// The rule's element and whether it is a label rule; the dotted path keeps
// only its last part.
std::string ElementOf(const cJSON* rule, bool& label, bool warn) {
  const cJSON* element = cJSON_GetObjectItem(rule, "elementType");
  if (!IsText(element)) {
    if (warn) Log("warning, \"elementType\" is illegal or absent");
    label = false;
    return {};
  }
  std::string e = element->valuestring;
  // The label test needs the full path, because the loop below cuts it down: "labels.text.fill" is
  // a label rule but ends up as "fill".
  label = e.find("labels") != std::string::npos || e.find("all") != std::string::npos;
  // Drops one leading part per round: "labels.text.fill", "text.fill", "fill". A dot in first
  // position ends the loop, so ".fill" stays as it is and matches no element name.
  for (std::size_t dot = e.find('.'); dot != std::string::npos && dot >= 1; dot = e.find('.'))
    e = e.substr(dot + 1);
  return e;
}

enum class ReadResult { kOk, kUnopenable, kNoMemory };

// The whole file as NUL-terminated text.
ReadResult ReadText(const CVString& path, std::string& text) {
  CVFile file;
  if (!file.Open(path, VFILE_MODE_READ)) return ReadResult::kUnopenable;
  const unsigned int length = file.GetLength();
  try {
    text.assign(length, '\0');
  } catch (const std::bad_alloc&) {
    return ReadResult::kNoMemory;
  }
  const unsigned long read = file.Read(text.data(), length);
  text.resize(read);
  return ReadResult::kOk;
}

}  // namespace

const char* CustomConfig::GetFeatureTypeFromConfig(int type) {
  return type >= 0 && type < kFeatureTypeCount ? kFeatureTypes[type] : nullptr;
}

int CustomConfig::GetFeatureTypeFromConfig(const char* name) {
  if (name == nullptr) return -1;
  for (int type = 0; type < kFeatureTypeCount; ++type) {
    // The three road label types are reached through label rules of their roads.
    if (type >= 13 && type <= 15) continue;
    if (std::strcmp(name, kFeatureTypes[type]) == 0) return type;
  }
  return -1;
}

int CustomConfig::GetFeatureTypeFromConfig(const CVString& name) {
  std::string narrow;
  for (int i = 0; i < name.GetLength(); ++i) {
    const unsigned short unit = name[i];
    // Cutting a wider unit to a byte could make a false match, as U+016C would become "l". No type
    // name has such units, so the answer is -1 at once.
    if (unit > 0x7F) return -1;
    narrow += static_cast<char>(unit);
  }
  return GetFeatureTypeFromConfig(narrow.c_str());
}

unsigned long CustomConfig::ParseColor(const char* text) {
  int digits[6] = {0, 0, 0, 0, 0, 0};
  if (text != nullptr && text[0] != '\0') {
    // Stops at the terminator: a short text leaves its missing digits 0.
    for (int i = 0; i < 6 && text[i + 1] != '\0'; ++i) digits[i] = HexDigit(text[i + 1]);
  }
  const unsigned long r = static_cast<unsigned long>(digits[0] * 16 + digits[1]);
  const unsigned long g = static_cast<unsigned long>(digits[2] * 16 + digits[3]);
  const unsigned long b = static_cast<unsigned long>(digits[4] * 16 + digits[5]);
  // "#FF8000" gives red 255, green 128 and blue 0, and so 0xFF0080FF. The top byte is fixed, so no
  // colour text can make a feature transparent.
  return 0xFF000000ul | (b << 16) | (g << 8) | r;
}

void CustomConfig::CustomMapPrintLog(const CVString& text) {
  if (text.IsEmpty()) return;
  const CVString line = CVString("QRV Custom Map: ") + text;
  CVLog::Log(CVLog::kPrinted, &line);
}

int CustomConfig::Init(const CVString& dir, const CVString& file) {
  if (dir.IsEmpty() || file.IsEmpty()) return 0;

  std::string text;
  switch (ReadText(dir + "CustomIndex", text)) {
    // Goes on without an index: the style maps then get no ids, and the rules can set only the
    // label default and the grid colour.
    case ReadResult::kUnopenable: Log("CustomIndex file open failed"); break;
    case ReadResult::kNoMemory: Log("CustomIndex file parse failed"); return 0;
    case ReadResult::kOk: {
      cJSON* index = cJSON_Parse(text.c_str(), 0);
      if (index == nullptr) {
        Log("CustomIndex file parse failed, format error");
        return 0;
      }
      ParseMappingConfig(index);
      cJSON_Delete(index);
      break;
    }
  }

  switch (ReadText(file, text)) {
    case ReadResult::kUnopenable: Log("custom config file open failed"); return 1;
    case ReadResult::kNoMemory: Log("custom config file parse failed"); return 0;
    case ReadResult::kOk: break;
  }
  cJSON* rules = cJSON_Parse(text.c_str(), 0);
  if (rules == nullptr) {
    Log("custom config file parse failed, format error");
    return 0;
  }
  ParseCustomConfig(rules);
  cJSON_Delete(rules);
  return 1;
}

int CustomConfig::ParseMappingConfig(const cJSON* index) {
  for (int type = 0; type < kFeatureTypeCount; ++type) {
    const cJSON* ids = cJSON_GetObjectItem(index, kFeatureTypes[type]);
    // The first type that is missing or not an array ends the reading, so the types after it get
    // no ids, whatever the index holds for them.
    if (ids == nullptr || ids->type != cJSON_Array) break;
    const int count = cJSON_GetArraySize(ids);
    for (int i = 0; i < count; ++i) {
      const cJSON* id = cJSON_GetArrayItem(ids, i);
      // Ids beyond what a 64-bit integer holds name no style.
      if (id == nullptr || id->type != cJSON_Number || !(std::fabs(id->valuedouble) < 9.2e18))
        continue;
      tagCustomStyle style;
      // Goes through the signed type because converting a negative double straight to an unsigned
      // integer is undefined; this way -1 becomes 2^64 - 1. An id listed twice under a type keeps
      // one entry.
      style.m_ID = static_cast<std::uint64_t>(static_cast<std::int64_t>(id->valuedouble));
      m_styles[type][style.m_ID] = style;
    }
  }
  return 1;
}

void CustomConfig::SetTypeColor(int type, const CVString& element, unsigned long color) {
  std::string narrow;
  for (int i = 0; i < element.GetLength(); ++i) narrow += static_cast<char>(element[i] & 0xFF);
  SetTypeColor(type, narrow.c_str(), color);
}

void CustomConfig::SetTypeColor(int type, const char* element, unsigned long color) {
  if (type < 0 || type >= kFeatureTypeCount) return;
  const bool both = std::strcmp(element, "all") == 0 || std::strcmp(element, "geometry") == 0 ||
                    std::strcmp(element, "labels") == 0;
  const bool stroke = std::strcmp(element, "stroke") == 0;
  const bool fill = std::strcmp(element, "fill") == 0;
  // Every style of the type is marked custom, even when the element matches no name; the set flags
  // tell which colours count. A rule raises only the flags of its own element, so a later "stroke"
  // rule leaves an earlier fill in place.
  for (auto& [id, style] : m_styles[type]) {
    style.m_custom = 1;
    if (both || fill) {
      style.m_fillColor = color;
      style.m_fillSet = 1;
    }
    if (both || stroke) {
      style.m_borderColor = color;
      style.m_borderSet = 1;
    }
  }
}

void CustomConfig::SetLabelDefault(const char* element, unsigned long color) {
  const bool both = std::strcmp(element, "all") == 0 || std::strcmp(element, "geometry") == 0 ||
                    std::strcmp(element, "labels") == 0;
  if (both || std::strcmp(element, "fill") == 0) {
    m_labelDefault.m_fillColor = color;
    m_labelDefault.m_fillSet = 1;
  }
  if (both || std::strcmp(element, "stroke") == 0) {
    m_labelDefault.m_borderColor = color;
    m_labelDefault.m_borderSet = 1;
  }
  m_labelDefault.m_custom = 1;
  m_labelDefaultSet = 1;
}

// Sends a rule to the styles it means. For "highway" (6) the element "all" colours both the road
// and its labels (13), while "labels.text.fill" reaches 13 alone. Rules for type 17 go to the
// shared label default and never to the map of that type.
void CustomConfig::ApplyRule(int type, const char* element, bool label, unsigned long color) {
  if (type == kPoiLabelType) {
    SetLabelDefault(element, color);
    return;
  }
  if (label && type >= kHighway && type <= kLocal) {
    if (std::strcmp(element, "all") == 0) SetTypeColor(type, element, color);
    type += kLabelTypeOffset;
  }
  SetTypeColor(type, element, color);
}

int CustomConfig::ParseCustomConfig(const cJSON* rules) {
  const int count = cJSON_GetArraySize(rules);

  // Pass 1: colours.
  for (int i = 0; i < count; ++i) {
    const cJSON* rule = cJSON_GetArrayItem(rules, i);
    const cJSON* feature = cJSON_GetObjectItem(rule, "featureType");
    if (!IsText(feature)) {
      Log("warning, \"featureType\" is  illegal or absent");
      continue;
    }
    const int type = GetFeatureTypeFromConfig(feature->valuestring);
    if (type < 0) {
      Log((std::string("warning, \"featureType:") + feature->valuestring + "\" is illegal")
              .c_str());
      continue;
    }
    bool label = false;
    const std::string element = ElementOf(rule, label, true);
    const cJSON* stylers = cJSON_GetObjectItem(rule, "stylers");
    if (stylers == nullptr || stylers->type != cJSON_Object) {
      Log("warning, \"stylers\" is illegal or absent");
      continue;
    }
    const cJSON* colorText = cJSON_GetObjectItem(stylers, "color");
    // A rule without a colour may still hide its feature in pass 2.
    if (!IsText(colorText)) continue;
    const unsigned long color = ParseColor(colorText->valuestring);
    if (type == kGridType) {
      if (element == "all" || element == "stroke" || element == "fill") {
        m_gridColor = color;
        m_gridColorSet = 1;
      }
      continue;
    }
    ApplyRule(type, element.c_str(), label, color);
  }

  // Pass 2: hidden features become fully transparent.
  for (int i = 0; i < count; ++i) {
    const cJSON* rule = cJSON_GetArrayItem(rules, i);
    const cJSON* feature = cJSON_GetObjectItem(rule, "featureType");
    if (!IsText(feature)) continue;
    const int type = GetFeatureTypeFromConfig(feature->valuestring);
    if (type < 0) continue;
    bool label = false;
    const std::string element = ElementOf(rule, label, false);
    const cJSON* stylers = cJSON_GetObjectItem(rule, "stylers");
    if (stylers == nullptr || stylers->type != cJSON_Object) continue;
    const cJSON* visibility = cJSON_GetObjectItem(stylers, "visibility");
    if (!IsText(visibility) || std::strcmp(visibility->valuestring, "off") != 0) continue;
    // Colour 0 has alpha 0 and still raises the set flags, so it replaces the record's colour.
    // This needs a pass of its own: in a single pass, a colour rule further down the file would
    // make the hidden feature visible again.
    ApplyRule(type, element.c_str(), label, 0);
  }
  return 1;
}

int CustomConfig::GetStyleFromConfig(unsigned long id, tagCustomStyle& style) const {
  if (!Custom()) return -1;
  for (int type = 0; type <= kLastStyleType; ++type) {
    const auto found = m_styles[type].find(id);
    if (found == m_styles[type].end()) continue;
    // The first type that lists the id decides: when its style is untouched the search ends here,
    // even if a later type lists the id too.
    if (found->second.m_custom != 1) return -1;
    style = found->second;
    return type;
  }
  return -1;
}

int CustomConfig::GetFontStyleConfig(unsigned long id, tagCustomStyle& style) const {
  if (!Custom()) return 0;
  // Type 10 is searched here as well as in GetStyleFromConfig, so a custom subway id can recolour
  // text records and line records alike.
  for (int type = kLastStyleType; type < kFeatureTypeCount; ++type) {
    const auto found = m_styles[type].find(id);
    if (found == m_styles[type].end()) continue;
    // A listed but untouched style answers 0 and does not fall back to the label default, which is
    // for ids that no type in this range lists.
    if (found->second.m_custom != 1) return 0;
    style = found->second;
    return 1;
  }
  if (m_labelDefaultSet == 0) return 0;
  style = m_labelDefault;
  return 1;
}

int CustomConfig::IsCustomBackRegionEnable(unsigned long& color) const {
  if (!Custom() || m_styles[0].empty()) return 0;
  // The map is ordered by id, so this is the land style with the lowest id.
  const tagCustomStyle& land = m_styles[0].begin()->second;
  if (land.m_custom != 1) return 0;
  color = land.m_fillColor;
  return 1;
}

int CustomConfig::IsCustomGridBackRegionEnable(unsigned long& color) const {
  if (!Custom() || m_gridColorSet == 0) return 0;
  color = m_gridColor;
  return 1;
}

void CustomConfig::ReleaseCustomRes() {
  for (auto& styles : m_styles) styles.clear();
}

void ApplyCustomStyle(const CustomConfig& config, tagMapDisStyle& record, unsigned long id) {
  tagCustomStyle style;
  if (record.kind == MAPDISSTYLE_TEXT) {
    if (config.GetFontStyleConfig(id, style) == 1) {
      auto& text = static_cast<tagMapDisFontStyle&>(record);
      if (style.m_fillSet) text.textColor = style.m_fillColor;
      if (style.m_borderSet) text.haloColor = style.m_borderColor;
    }
  }
  const int type = config.GetStyleFromConfig(id, style);
  if (type < 0) return;
  switch (record.kind) {
    case MAPDISSTYLE_LINE: {
      auto& line = static_cast<tagMapDisLineStyle&>(record);
      if (style.m_fillSet) line.lineColor = style.m_fillColor;
      if (style.m_borderSet) line.casingColor = style.m_borderColor;
      // Depends on the type alone: a custom railway or subway style gets these bits even when no
      // rule set a colour for it.
      if (type == kRailway || type == kSubway)
        line.flags |= LINESTYLE_FLAG_11 | LINESTYLE_FLAG_PLAIN;
      break;
    }
    case MAPDISSTYLE_SURFACE: {
      auto& surface = static_cast<tagMapDisSurfaceStyle&>(record);
      if (style.m_fillSet) surface.fillColor = style.m_fillColor;
      if (style.m_borderSet) surface.borderColor = style.m_borderColor;
      break;
    }
    case MAPDISSTYLE_BUILDING: {
      auto& house = static_cast<tagMapDisHouseStyle&>(record);
      if (style.m_fillSet) house.roofColor = house.wallColor = style.m_fillColor;
      if (style.m_borderSet) house.outlineColor = style.m_borderColor;
      break;
    }
    default: break;
  }
}

int GetCustomBackgroundColor(const CustomConfig& config, unsigned long& color) {
  // The queries write color only when they answer 1, so the second one can safely reuse the
  // variable.
  if (config.IsCustomGridBackRegionEnable(color) == 1) return 1;
  return config.IsCustomBackRegionEnable(color);
}

}  // namespace _korva_vi
