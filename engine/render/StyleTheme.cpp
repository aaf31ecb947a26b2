/*
 * Answers style lookups for one theme directory, building each scene only when a lookup first
 * needs it. Lookups pass through CheckLoad, which creates, fills and publishes a scene or marks it
 * failed, and then read the published pointer. Chain lookups move on through basicSence when a
 * scene is unavailable or has no answer, while the draw-parameter and default-image lookups ask
 * scene MAP alone. Init has to run before the first lookup, because CheckLoad builds scenes from
 * the number and directory it stores.
 */
#include "engine/render/StyleTheme.h"

#include <cstdio>

#include "engine/render/Style.h"
#include "engine/system/CVFile.h"

namespace _korva_vi {

namespace {

// Guards the per-scene arrays and also ends chain walks: a basicSence outside the range makes the
// loop condition false.
bool ValidType(int type) { return type >= 0 && type < kStyleSenceCount; }

constexpr tagCOLOR4F kNoBackground{1.0f, 1.0f, 1.0f, 0.0f};
constexpr tagCOLOR4F kNoGridBackground{1.0f, 1.0f, 0.0f, 1.0f};

}  // namespace

CVStyleTheme::CVStyleTheme() { m_mutex.Create(); }

CVStyleTheme::~CVStyleTheme() = default;

CVString CVStyleTheme::ThemeDirectory(const CVString& stylePath, int n) {
  // The longest tail, "mode_-2147483648/", takes 18 bytes with its terminator, so 32 cannot
  // truncate it.
  char tail[32];
  std::snprintf(tail, sizeof tail, "mode_%d/", n);
  // No separator is inserted, so stylePath has to end with one: "styles/" and 2 give
  // "styles/mode_2/".
  return stylePath + tail;
}

int CVStyleTheme::IsExists(const CVString& stylePath, int n) {
  return CVFile::IsDirectoryExist(ThemeDirectory(stylePath, n)) ? 1 : 0;
}

int CVStyleTheme::Init(CVStyle* engine, int n) {
  // Comes first because loaded scenes and failure marks belong to the old number and directory; a
  // scene that failed there gets a new try here.
  UnInit();
  m_engine = engine;
  m_number = n;
  const CVString stylePath = engine != nullptr ? engine->GetStylePath() : CVString();
  m_dir = ThemeDirectory(stylePath, n);
  // Only reports whether the directory exists; the engine, number and directory stay set even when
  // the answer is 0.
  return IsExists(stylePath, n);
}

int CVStyleTheme::CheckLoad(int type) {
  if (!ValidType(type)) return 0;
  // Both early answers are given without the mutex. The failure mark also spares every later
  // lookup another attempt at a scene that could not be read.
  if (m_failed[type].load()) return 0;
  if (m_scenes[type].load() != nullptr) return 1;
  CVMutexGuard hold(m_mutex);
  // Asked again under the mutex, since another thread may have loaded the scene, or failed to,
  // while this one waited. Without it the scene would be built twice and the first one freed while
  // readers use it.
  if (m_scenes[type].load() != nullptr) return 1;
  if (m_failed[type].load()) return 0;

  auto scene = std::make_unique<CVStyleSence>(static_cast<std::uint32_t>(type), m_number);
  // Only INDOOR in theme 1 reads from the engine's indoor root; INDOOR in theme 2 uses m_dir like
  // the other scenes.
  const bool indoor = type == MapStyleSence::INDOOR && m_number == 1 && m_engine != nullptr;
  const CVString dir = indoor ? m_engine->GetIndoorRoot() : m_dir;
  const float densityScale = m_engine != nullptr ? m_engine->GetDensityScale() : 1.0f;
  const int density = m_engine != nullptr ? m_engine->GetDensity() : 0;
  if (!scene->InitResPack(dir) || !scene->Load(dir, densityScale, density)) {
    // Never published, so nobody holds its records.
    m_failed[type].store(1);
    return 0;
  }
  // Custom files go into MAP before it is published, so no reader sees it without them while the
  // switch is on. With the switch off they are left unread until EnableCustomStyle.
  if (type == MapStyleSence::MAP && m_customSwitch) {
    scene->InitCustomFile(m_customDir, m_customFile);
    scene->EnableCustomStyle(m_customSwitch);
  }
  m_owned[type] = std::move(scene);
  // Published last: readers see only a complete scene.
  m_scenes[type].store(m_owned[type].get());
  return 1;
}

CVStyleSence* CVStyleTheme::GetSence(int type) const {
  return ValidType(type) ? m_scenes[type].load() : nullptr;
}

int CVStyleTheme::IsFailed(int type) const { return ValidType(type) ? m_failed[type].load() : 0; }

void CVStyleTheme::UnloadSence(int type) {
  if (!ValidType(type)) return;
  CVMutexGuard hold(m_mutex);
  m_scenes[type].store(nullptr);
  // Moving the unique_ptr leaves the scene at the same address, so pointers obtained earlier still
  // refer to it.
  if (m_owned[type]) m_retired.push_back(std::move(m_owned[type]));
  m_failed[type].store(0);
}

void CVStyleTheme::UnInit() {
  // UnloadSence locks the same mutex again, which works only because it is recursive. Holding it
  // over the loop keeps CheckLoad from creating a scene between two unloads.
  CVMutexGuard hold(m_mutex);
  for (int type = 0; type < kStyleSenceCount; ++type) UnloadSence(type);
}

// Offers each scene that loads to fn, from type down the basic chain, and stops with 1 at the
// first that accepts; 0 means the chain ran out.
template <class Fn>
int CVStyleTheme::WalkChain(int type, Fn&& fn) {
  for (int s = type; ValidType(s); s = s_mapStyleSenceOptions[s].basicSence) {
    if (CheckLoad(s) && fn(*m_scenes[s].load())) return 1;
  }
  return 0;
}

// Unlike WalkChain this can end without an answer before the chain does: each scene gets goOn by
// reference, and 0 stops the walk. Callers must pass it non-zero, or nothing is asked.
tagMapDisStyle* CVStyleTheme::GetResParam(unsigned id, unsigned level, int kind, int type,
                                          int& goOn, int defaultRecord) {
  // A draw-id list ending in 0xFFFFFFFF stops the walk.
  for (int s = type; ValidType(s) && goOn; s = s_mapStyleSenceOptions[s].basicSence) {
    if (!CheckLoad(s)) continue;
    if (tagMapDisStyle* record =
            m_scenes[s].load()->GetResParam(id, level, kind, goOn, defaultRecord)) {
      return record;
    }
  }
  return nullptr;
}

int CVStyleTheme::LoadIconImage(tagMapDisIconStyle* style, int type) {
  return WalkChain(type, [style](CVStyleSence& s) { return s.LoadIconImage(style) == 1; });
}

int CVStyleTheme::LoadIconImageEx(tagMapDisIconStyle* style, int type) {
  return WalkChain(type, [style](CVStyleSence& s) { return s.LoadIconImageEx(style) == 1; });
}

int CVStyleTheme::LoadImage(tagMapDisIconStyle* style, int type) {
  return WalkChain(type, [style](CVStyleSence& s) { return s.LoadImage(style) == 1; });
}

// A loaded scene without a style defers to its basic scene, but a scene that cannot load jumps
// straight to MAP. When MAP cannot load either, the answer is kNoBackground.
tagCOLOR4F CVStyleTheme::GetBackgroundDefaultClr(int type) {
  if (!ValidType(type)) return kNoBackground;
  if (CheckLoad(type)) {
    const CVStyleSence& scene = *m_scenes[type].load();
    if (scene.IsStyleLoaded()) return scene.GetEffectiveBackground();
    const int basic = scene.GetBasicSence();
    return ValidType(basic) ? GetBackgroundDefaultClr(basic) : kNoBackground;
  }
  return type != MapStyleSence::MAP ? GetBackgroundDefaultClr(MapStyleSence::MAP) : kNoBackground;
}

tagCOLOR4F CVStyleTheme::GetCustomBackGroundDefaultClr() {
  if (!CheckLoad(MapStyleSence::MAP)) return kNoGridBackground;
  const CVStyleSence& scene = *m_scenes[MapStyleSence::MAP].load();
  return scene.IsStyleLoaded() ? scene.GetEffectiveBackground() : kNoGridBackground;
}

int CVStyleTheme::GetHemDataDefaultImage(std::uint8_t*& data, int& length) {
  if (!CheckLoad(MapStyleSence::MAP)) return 0;
  return m_scenes[MapStyleSence::MAP].load()->GetHemDataDefaultImage(data, length);
}

int CVStyleTheme::GetDomDataDefaultImage(std::uint8_t*& data, int& length) {
  if (!CheckLoad(MapStyleSence::MAP)) return 0;
  return m_scenes[MapStyleSence::MAP].load()->GetDomDataDefaultImage(data, length);
}

tagMapDisIconStyle* CVStyleTheme::GetPointDrawParam(int n) {
  return CheckLoad(MapStyleSence::MAP) ? m_scenes[MapStyleSence::MAP].load()->GetPointDrawParam(n)
                                       : nullptr;
}

tagLineStyle* CVStyleTheme::GetLineDrawParam(int id) {
  return CheckLoad(MapStyleSence::MAP) ? m_scenes[MapStyleSence::MAP].load()->GetLineDrawParam(id)
                                       : nullptr;
}

tagSurfaceStyle* CVStyleTheme::GetSurfaceDrawParam(int id) {
  return CheckLoad(MapStyleSence::MAP)
             ? m_scenes[MapStyleSence::MAP].load()->GetSurfaceDrawParam(id)
             : nullptr;
}

tagTextStyle* CVStyleTheme::GetTextDrawParam(int id) {
  return CheckLoad(MapStyleSence::MAP) ? m_scenes[MapStyleSence::MAP].load()->GetTextDrawParam(id)
                                       : nullptr;
}

int CVStyleTheme::InitCustomFile(const CVString& dir, const CVString& file) {
  // Stored before CheckLoad, which reads both when it builds MAP with the switch on. They are kept
  // on failure too, for a later reload.
  m_customDir = dir;
  m_customFile = file;
  if (!CheckLoad(MapStyleSence::MAP)) return 0;
  return m_scenes[MapStyleSence::MAP].load()->InitCustomFile(dir, file);
}

void CVStyleTheme::EnableCustomStyle(int on) {
  // Set first so that a MAP scene built by the next line already takes the custom files in; the
  // check below then avoids reading them twice.
  m_customSwitch = on;
  if (!CheckLoad(MapStyleSence::MAP)) return;
  CVStyleSence& scene = *m_scenes[MapStyleSence::MAP].load();
  // A scene 0 reloaded while the switch was off has not read the custom
  // files yet.
  if (on && !m_customFile.IsEmpty() && !scene.IsCustomLoaded()) {
    scene.InitCustomFile(m_customDir, m_customFile);
  }
  scene.EnableCustomStyle(on);
}

}  // namespace _korva_vi
