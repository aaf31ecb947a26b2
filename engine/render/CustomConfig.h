// CustomConfig: an application's custom map style. It reads the style
// resources' index file "CustomIndex" (which style ids belong to each kind of
// feature) and the application's custom style file (JSON rules that recolour
// or hide kinds of features), and answers, for a style id, which colours
// replace the style file's colours.
//
// Nothing applies while the process-wide switch g_qrsdk_custom_style_enable
// is not 1: the map view sets it, the data thread reads it.
//
// Threads: Init runs once on the thread that loads the style engine's custom
// scene; afterwards the queries are read-only and may run on any thread that
// holds the style engine's lock for the scene. No lock of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include "engine/base/CVString.h"
#include "engine/base/cJSON.h"
#include "engine/render/StyleRecords.h"

namespace _korva_vi {

// 1: custom colours apply. Any thread.
extern std::atomic<int> g_qrsdk_custom_style_enable;

struct tagCustomStyle {
  std::uint64_t m_ID = 0;
  unsigned long m_fillColor = 0;
  unsigned long m_borderColor = 0;
  // 1 once any rule touched the style.
  std::int32_t m_custom = 0;
  std::int32_t m_fillSet = 0;
  std::int32_t m_borderSet = 0;
};

class CustomConfig {
 public:
  static constexpr int kFeatureTypeCount = 18;
  static constexpr int kGridType = 16;
  static constexpr int kPoiLabelType = 17;

  CustomConfig() = default;
  virtual ~CustomConfig() { ReleaseCustomRes(); }
  CustomConfig(const CustomConfig&) = delete;
  CustomConfig& operator=(const CustomConfig&) = delete;

  // The name of a feature type 0 to 17; null otherwise.
  static const char* GetFeatureTypeFromConfig(int type);
  // The type of a custom style file's "featureType": "land" to
  // "districtlabel", "grid" and "poilabel"; -1 for every other text.
  static int GetFeatureTypeFromConfig(const CVString& name);
  static int GetFeatureTypeFromConfig(const char* name);
  // "#RRGGBB" as an opaque colour word, red in the low byte. Characters that
  // are not hexadecimal digits, and missing ones, count as 0.
  static unsigned long ParseColor(const char* text);

  // dir + "CustomIndex" and the custom style file. 1 when both were read (or
  // the style file is missing); 0 for an empty argument or a malformed file.
  int Init(const CVString& dir, const CVString& file);
  // Both answer 1.
  int ParseMappingConfig(const cJSON* index);
  int ParseCustomConfig(const cJSON* rules);

  // The feature type 0 to 10 whose map holds the id, with its style copied
  // out, when that style is custom; -1 otherwise or with the switch off.
  int GetStyleFromConfig(unsigned long id, tagCustomStyle& style) const;
  // 1 with the custom style of a label type 10 to 17 that holds the id, or
  // with the label default when no such type holds it.
  int GetFontStyleConfig(unsigned long id, tagCustomStyle& style) const;
  // The first "land" style's fill colour when that style is custom.
  int IsCustomBackRegionEnable(unsigned long& color) const;
  int IsCustomGridBackRegionEnable(unsigned long& color) const;

  void SetTypeColor(int type, const CVString& element, unsigned long color);
  void ReleaseCustomRes();

  // A non-empty text is logged (priority 5) behind "QRV Custom Map: ".
  static void CustomMapPrintLog(const CVString& text);

  // Test access.
  const std::map<std::uint64_t, tagCustomStyle>& StylesOf(int type) const { return m_styles[type]; }

 private:
  void SetTypeColor(int type, const char* element, unsigned long color);
  void SetLabelDefault(const char* element, unsigned long color);
  void ApplyRule(int type, const char* element, bool label, unsigned long color);

  std::map<std::uint64_t, tagCustomStyle> m_styles[kFeatureTypeCount];
  tagCustomStyle m_labelDefault;
  unsigned long m_gridColor = 0;
  std::int32_t m_labelDefaultSet = 0;
  std::int32_t m_gridColorSet = 0;
};

// Rewrites the colours (and, for railway and subway lines, the flag bits) of
// a record of the given style id in place, as the custom style asks.
void ApplyCustomStyle(const CustomConfig& config, tagMapDisStyle& record, unsigned long id);

// The custom background colour: the grid colour when set, else the custom
// land fill colour. 0 when neither applies.
int GetCustomBackgroundColor(const CustomConfig& config, unsigned long& color);

}  // namespace _korva_vi
