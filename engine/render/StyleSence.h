// CVStyleSence: one style file of a theme (the base map, the simplified base
// map, one per travel mode, traffic, the indoor base map) with its resource
// packs, its draw-parameter records and, for the base map, its extension
// styles and custom map style.
//
// A scene is built whole on the thread that loads it (under its theme's
// mutex) and published to readers only afterwards; from then on its levels,
// records, packs and extension styles do not change until it is unloaded,
// which happens under the style engine's write lock. The few things a lookup
// may still create are each written once under a lock of their own:
// - the custom copy of a record (one per style id and record), under the
//   scene's custom lock;
// - a record's icon image, under that record's image lock (see LoadIconImage).
// Records handed out stay valid until the style engine is destroyed: the
// engine retires unloaded scenes instead of freeing them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/base/CVString.h"
#include "engine/render/CustomConfig.h"
#include "engine/render/ResPackFile.h"
#include "engine/render/StyleRecords.h"

namespace _korva_vi {

namespace MapStyleSence {
enum Type : std::int32_t {
  MAP = 0,
  REDUCT = 1,
  CAR = 2,
  BUS = 3,
  CYCLE = 4,
  FOOT = 5,
  TRAFFIC = 6,
  INDOOR = 7,
  // Ends a fallback chain.
  NONE = 8,
};
}  // namespace MapStyleSence

struct MapStyleSenceOption {
  // A scene whose style file is missing still counts as loaded.
  std::int32_t optional;
  // Lookups of the scene go to the current theme first.
  std::int32_t followTheme;
  // The next scene of the fallback chain; NONE ends it.
  std::int32_t basicSence;
  const char* styleName;
  const char* packName;
};

constexpr int kStyleSenceCount = 8;
extern const MapStyleSenceOption s_mapStyleSenceOptions[kStyleSenceCount];
extern const char* const s_mapStyleStyFileNameExt;      // ".sty"
extern const char* const s_mapStyleResFileNameExt;      // ".rs"
extern const char* const s_mapStyleResFileNameExt_New;  // ".rs_new"
extern const char* const s_mapStyleResFileNameExt_Svc;  // ".rs_svc"
extern const char* const s_mapStyleResExtendName;       // "diff"

// Frees a record through its kind, so one owner type holds every record.
struct StyleRecordDeleter {
  void operator()(tagMapDisStyle* record) const;
};
using StyleRecordPtr = std::unique_ptr<tagMapDisStyle, StyleRecordDeleter>;
// A default-constructed record of the kind (0 to 5); null for other kinds.
StyleRecordPtr MakeStyleRecord(int kind);
StyleRecordPtr CopyStyleRecord(const tagMapDisStyle& record);

// The extension styles of the base-map scene, read from its main pack.
struct CVExtensionStyleData {
  std::vector<tagPointStyle> points;
  std::vector<tagLineStyle> lines;
  std::vector<tagSurfaceStyle> surfaces;
  std::vector<tagTextStyle> texts;
  std::map<std::int32_t, std::unique_ptr<tagMapDisIconStyle>> images;

  // The four entries "point.sty", "line.sty", "imgres.cfg", "surface.sty";
  // false when any is missing, empty, unreadable or not JSON.
  bool Read(const CResPackFile& pack);
  // One entry's JSON text; exposed for the fuzzers. `which` 0 to 3 in the
  // order above; false when it does not parse.
  bool ParseEntry(int which, const char* text);

  // 1 <= n <= point count: the image record of the n-th point.
  tagMapDisIconStyle* GetPointDrawParam(int n) const;
  // id >= 60: position id - 60.
  tagLineStyle* GetLineDrawParam(int id);
  tagSurfaceStyle* GetSurfaceDrawParam(int id);
  // id >= 30: position id - 30 (the list stays empty).
  tagTextStyle* GetTextDrawParam(int id);
};

class CVStyleSence {
 public:
  // `theme` is the number of the owning theme: the kind-0 records of this
  // scene answer for it, so their theme byte is set once when they are built.
  explicit CVStyleSence(std::uint32_t type, std::int32_t theme = 0);
  ~CVStyleSence();
  CVStyleSence(const CVStyleSence&) = delete;
  CVStyleSence& operator=(const CVStyleSence&) = delete;

  std::uint32_t GetType() const { return m_type; }
  int GetBasicSence() const;

  // Loading thread, before the scene is published.
  // Brings the packs up to date and opens them; 1 also without a pack (every
  // scene is optional).
  int InitResPack(const CVString& dir);
  // 1 when the style file was read or is absent; 0 when it is invalid.
  int Load(const CVString& dir, float densityScale, int density);
  // Reads style-file bytes (the decoded form of Load); 1/0. Fuzzers and
  // tests call it directly.
  int LoadFromBytes(const unsigned char* data, int length, float densityScale);
  void Unload();

  // Reader threads. `goOn` is cleared when a draw-id list ends in
  // 0xFFFFFFFF before a record of the kind was found.
  tagMapDisStyle* GetResParam(unsigned id, unsigned level, int kind, int& goOn, int defaultRecord);

  // The image loaders fill `style`'s image once from this scene's packs:
  // decoded pixels padded to a power-of-two texture (LoadIconImage), the
  // bitmap form (LoadIconImageEx) or the raw file bytes (LoadImage). The
  // first loader to succeed decides the form and the image never changes
  // afterwards; later calls answer 1 when the image holds their form (raw
  // bytes: any pixel buffer) and 0 otherwise. Each record's image is written
  // under a lock of its own (records may be filled through any scene of the
  // chain), so read a record's image only after a loader answered 1 for it.
  int LoadIconImage(tagMapDisIconStyle* style) const;
  int LoadIconImageEx(tagMapDisIconStyle* style) const;
  int LoadImage(tagMapDisIconStyle* style) const;
  // The pack holding a non-empty entry `name`, with its length.
  const CResPackFile* FindResource(const CVString& name, int& length) const;

  // 1 with the file's background colour when the style was loaded.
  int GetBackgroundDefaultClr(tagCOLOR4F& color) const;
  // The custom background when custom mode applies, else the file's colour.
  tagCOLOR4F GetEffectiveBackground() const;
  bool CustomBackgroundApplies() const { return m_customEnabled && m_customLoaded; }
  int IsCustomLoaded() const { return m_customLoaded; }
  // New[] buffers the caller frees with delete[]; 1/0.
  int GetHemDataDefaultImage(std::uint8_t*& data, int& length) const;
  int GetDomDataDefaultImage(std::uint8_t*& data, int& length) const;

  tagMapDisIconStyle* GetPointDrawParam(int n) const;
  tagLineStyle* GetLineDrawParam(int id) const;
  tagSurfaceStyle* GetSurfaceDrawParam(int id) const;
  tagTextStyle* GetTextDrawParam(int id) const;

  // Engine write lock (or before publication).
  int InitCustomFile(const CVString& dir, const CVString& file);
  void EnableCustomStyle(int on);

  int IsStyleLoaded() const { return m_styleLoaded; }
  int IsPackLoaded() const { return m_packLoaded; }
  int GetLevelCount() const { return static_cast<int>(m_levels.size()); }
  std::size_t GetRecordCount() const { return m_records.size(); }
  const CVExtensionStyleData* GetExtensionStyles() const { return m_extension.get(); }
  // The style ids that have cells at a display level (1-based), for fuzzers.
  std::vector<std::uint32_t> GetCellKeys(unsigned level) const;
  // The record under a record id (not a style id), for tests and fuzzers.
  tagMapDisStyle* FindRecord(std::uint32_t recordId) const;

 private:
  using Level = std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>;

  int ReadImageEntry(const CVString& name, std::vector<unsigned char>& bytes) const;
  int ReadNamedEntry(const char* name, std::uint8_t*& data, int& length) const;
  tagMapDisStyle* CustomCopy(unsigned id, tagMapDisStyle* record);

  const std::uint32_t m_type;
  const std::int32_t m_theme;
  int m_styleLoaded = 0;
  int m_packLoaded = 0;
  std::vector<Level> m_levels;
  std::unordered_map<std::uint32_t, StyleRecordPtr> m_records;
  tagCOLOR4F m_background;
  std::unique_ptr<CVExtensionStyleData> m_extension;
  CResPackFile m_pack;
  CResPackFile m_diffPack;

  // The custom fields change under the engine's write lock (or before the
  // scene is published); lookups read them under its read lock.
  std::unique_ptr<CustomConfig> m_custom;
  int m_customLoaded = 0;
  int m_customEnabled = 0;
  tagCOLOR4F m_customBackground;
  // Guards m_customCopies. Copies live as long as the scene: callers keep
  // the pointers they were given.
  std::mutex m_customLock;
  std::map<std::pair<unsigned, const tagMapDisStyle*>, StyleRecordPtr> m_customCopies;
  // Copies made under a configuration that a later InitCustomFile replaced;
  // their callers may still read them.
  std::vector<StyleRecordPtr> m_retiredCopies;
};

}  // namespace _korva_vi
