#include "engine/render/Style.h"

#include <new>

#include "engine/system/CVComServer.h"

namespace _korva_vi {

using _korva_framework::V_E_NOINTERFACE;
using _korva_framework::V_S_OK;
using _korva_framework::VHRESULT;

namespace {

constexpr tagCOLOR4F kNoBackground{1.0f, 1.0f, 1.0f, 0.0f};
constexpr tagCOLOR4F kNoGridBackground{1.0f, 1.0f, 0.0f, 1.0f};

// Map scenes 0 to 6 to scene indexes: map, map, car, bus, cycle, traffic, foot.
constexpr int kSenceOfMapScene[] = {0, 0, 2, 3, 4, 6, 5};

// Rounds up to a power of two: 5 gives 8, 8 stays 8, 0 and 1 are returned unchanged. The second
// loop condition stops at 0x80000000; another shift would make p zero and the loop endless.
unsigned Next2Pow(unsigned v) {
  if (v <= 1) return v;
  unsigned p = 1;
  while (p < v && p < 0x80000000u) p <<= 1;
  return p;
}

// Holds the engine's lock for one scope.
class ReadHold {
 public:
  explicit ReadHold(CVRWLock& lock) : m_lock(lock) { m_lock.RLock(); }
  ~ReadHold() { m_lock.Unlock(); }
  ReadHold(const ReadHold&) = delete;
  ReadHold& operator=(const ReadHold&) = delete;

 private:
  CVRWLock& m_lock;
};

class WriteHold {
 public:
  explicit WriteHold(CVRWLock& lock) : m_lock(lock) { m_lock.WLock(); }
  ~WriteHold() { m_lock.Unlock(); }
  WriteHold(const WriteHold&) = delete;
  WriteHold& operator=(const WriteHold&) = delete;

 private:
  CVRWLock& m_lock;
};

}  // namespace

CVStyle::CVStyle() { vi_map::CVMsg::AttachMsgObserver(kStyleMessage, this); }

CVStyle::~CVStyle() { vi_map::CVMsg::DetachMsgObserver(kStyleMessage, this); }

// A successful call adds a reference that the caller has to give back with Release. On failure out
// is left untouched.
VHRESULT CVStyle::QueryInterface(const CVString& iid, void** out) {
  if (out == nullptr || !(iid == CVString(kStyleInterfaceName))) return V_E_NOINTERFACE;
  AddRef();
  *out = static_cast<IVStyleInterface*>(this);
  return V_S_OK;
}

int CVStyle::AddRef() { return m_refCount.fetch_add(1) + 1; }

int CVStyle::Release() {
  // The decision uses the value returned by the atomic subtraction, so exactly one thread sees 0
  // and deletes. Reading m_refCount again here could let two threads see it.
  const int left = m_refCount.fetch_sub(1) - 1;
  // The component interface hands out raw references; the last one frees.
  if (left == 0) delete this;
  return left;
}

int CVStyle::SetTheme(int n) {
  if (n == m_requestedTheme.load()) return 1;
  int exists = 0;
  {
    ReadHold hold(m_lock);
    exists = CVStyleTheme::IsExists(m_stylePath, n);
  }
  if (!exists) return 0;
  m_requestedTheme.store(n);
  return 1;
}

void CVStyle::SetMapSence(EMAPSCENE scene) { m_mapScene.store(scene); }

void CVStyle::InitResParam(const CVString& stylePath, const CVString& indoorRoot, int density,
                           unsigned /*unused*/, float densityScale) {
  // Every map controller passes its start values, possibly while another
  // controller's threads look styles up.
  WriteHold hold(m_lock);
  m_stylePath = stylePath;
  m_indoorRoot = indoorRoot;
  m_density = density;
  m_densityScale = densityScale;
}

void CVStyle::InitCustomFileParam(const CVString& file) {
  WriteHold hold(m_lock);
  m_customFile = file;
}

int CVStyle::InitCustomFile(const CVString& dir, const CVString& file) {
  WriteHold hold(m_lock);
  return m_customTheme ? m_customTheme->InitCustomFile(dir, file) : 0;
}

std::unique_ptr<CVStyleTheme> CVStyle::CreateStyleTheme(int n) {
  auto theme = std::make_unique<CVStyleTheme>();
  if (!theme->Init(this, n)) return nullptr;
  return theme;
}

int CVStyle::IsHaveUpdated() const {
  for (const auto& flag : m_reload) {
    if (flag.load()) return 1;
  }
  return 0;
}

// Indoor requests win over the scene set by SetMapSence. Otherwise that scene is translated by the
// table, 5 becoming 6 for example, and values outside 0 to 6 fall back to MAP.
int CVStyle::GetSenceType(EMAPSTYLE style, EMAPSCENE scene) const {
  if (style == MAPSTYLE_INDOOR || scene == MAPSCENE_INDOOR) return MapStyleSence::INDOOR;
  const int mapScene = m_mapScene.load();
  return mapScene >= 0 && mapScene < 7 ? kSenceOfMapScene[mapScene] : MapStyleSence::MAP;
}

int CVStyle::GetCurrentThemeNumber() {
  ReadHold hold(m_lock);
  const CVStyleTheme* current = m_currentTheme.load();
  return current != nullptr ? current->GetThemeNumber() : 0;
}

// Takes the write lock itself where it has work to do, so callers must not hold m_lock yet.
// Without pending work it passes through on atomic reads alone.
int CVStyle::CheckStyleInit() {
  if (!m_initialised.load()) {
    WriteHold hold(m_lock);
    // Asked again under the lock, since another thread may have finished the setup while this one
    // waited.
    if (!m_initialised.load()) {
      // Themes are about to be built from scratch, so earlier reload requests have nothing left to
      // unload.
      for (auto& flag : m_reload) flag.store(0);
      // A failed earlier attempt answered nothing, but keep its themes all
      // the same: nothing is freed while the engine lives.
      if (m_defaultTheme) m_themes.push_back(std::move(m_defaultTheme));
      if (m_customTheme) m_themes.push_back(std::move(m_customTheme));
      m_defaultTheme = CreateStyleTheme(1);
      CVStyleTheme* current = nullptr;
      if (m_defaultTheme) {
        if (m_requestedTheme.load() == 1) {
          current = m_defaultTheme.get();
          // Loads scene 0 at once.
          current->GetBackgroundDefaultClr(MapStyleSence::MAP);
        } else if (auto theme = CreateStyleTheme(m_requestedTheme.load())) {
          current = theme.get();
          m_themes.push_back(std::move(theme));
        } else {
          // The requested theme could not be built, so the request becomes 1 too; otherwise the
          // comparison below would try again at once.
          m_requestedTheme.store(1);
          current = m_defaultTheme.get();
        }
      }
      // A second, separate object of theme 1, so that loading a custom file into it leaves the
      // default theme as it was.
      m_customTheme = CreateStyleTheme(1);
      if (m_customTheme) m_customTheme->InitCustomFile(m_stylePath, m_customFile);
      m_currentTheme.store(current);
      // Stored last: a thread that sees the flag set also finds the current theme in place. After
      // a failure it stays 0 and the next call tries again.
      m_initialised.store(current != nullptr && m_defaultTheme ? 1 : 0);
    }
  }
  if (!m_initialised.load()) return 0;

  // Reading through this pointer without the lock works because a replaced theme is not freed
  // while the engine lives.
  const CVStyleTheme* seen = m_currentTheme.load();
  if (seen->GetThemeNumber() != m_requestedTheme.load()) {
    WriteHold hold(m_lock);
    CVStyleTheme* current = m_currentTheme.load();
    const int requested = m_requestedTheme.load();
    if (current->GetThemeNumber() != requested) {
      CVStyleTheme* next = nullptr;
      if (requested == 1) {
        // Theme 1 already exists, so returning to it builds nothing.
        next = m_defaultTheme.get();
      } else if (auto theme = CreateStyleTheme(requested)) {
        next = theme.get();
        m_themes.push_back(std::move(theme));
      }
      // The replaced theme stays in m_themes: its records may still be read.
      if (next != nullptr) {
        m_currentTheme.store(next);
      } else {
        // The switch failed. Taking back the request keeps every later lookup from attempting it
        // again.
        m_requestedTheme.store(current->GetThemeNumber());
      }
    }
  }

  if (IsHaveUpdated()) {
    WriteHold hold(m_lock);
    CVStyleTheme* current = m_currentTheme.load();
    for (int i = 0; i < kStyleSenceCount; ++i) {
      // Tests and clears in one step, so a request arriving during the unload stays set for the
      // next call.
      if (!m_reload[i].exchange(0)) continue;
      m_defaultTheme->UnloadSence(i);
      // The current theme may be one of the other two, which are unloaded here anyway.
      if (current != m_defaultTheme.get() && current != m_customTheme.get())
        current->UnloadSence(i);
      if (m_customTheme) m_customTheme->UnloadSence(i);
    }
  }
  return m_initialised.load();
}

int CVStyle::ResetMapStyle(int on) {
  if (!CheckStyleInit()) return 0;
  WriteHold hold(m_lock);
  m_customMode.store(on);
  CVStyleTheme* next = on && m_customTheme ? m_customTheme.get() : m_defaultTheme.get();
  m_currentTheme.store(next);
  next->EnableCustomStyle(on);
  return 1;
}

tagCOLOR4F CVStyle::GetGridBackGroundDefaultClr() {
  if (!CheckStyleInit()) return kNoGridBackground;
  ReadHold hold(m_lock);
  return m_currentTheme.load()->GetCustomBackGroundDefaultClr();
}

int CVStyle::UpdateMapStyle(int mask) {
  for (int i = 0; i < kStyleSenceCount; ++i) {
    if (mask & (1 << i)) m_reload[i].store(1);
  }
  return 0;
}

// The scene's followTheme option decides the order. With it, the current theme is asked first;
// without it, the current theme is skipped and only the custom theme, in custom mode, and the
// default theme are asked.
tagMapDisStyle* CVStyle::GetResParam(unsigned id, unsigned level, EMAPDISSTYLE kind,
                                     EMAPSTYLE style, EMAPSCENE scene) {
  if (!CheckStyleInit()) return nullptr;
  ReadHold hold(m_lock);
  const int s = GetSenceType(style, scene);
  CVStyleTheme* current = m_currentTheme.load();
  CVStyleTheme* custom = m_customMode.load() ? m_customTheme.get() : nullptr;
  int goOn = 1;
  if (s_mapStyleSenceOptions[s].followTheme) {
    tagMapDisStyle* record = current->GetResParam(id, level, kind, s, goOn, 0);
    // The theme can set goOn to 0 to forbid any fallback, which makes its null the final answer.
    if (record != nullptr || goOn == 0 || current == m_defaultTheme.get()) return record;
    if (custom != nullptr) {
      return custom == current ? nullptr : custom->GetResParam(id, level, kind, s, goOn, 0);
    }
    // The fallback uses the default theme's MAP scene, not the scene that was asked for.
    return m_defaultTheme->GetResParam(id, level, kind, MapStyleSence::MAP, goOn, 0);
  }
  if (custom != nullptr) {
    if (tagMapDisStyle* record = custom->GetResParam(id, level, kind, s, goOn, 0)) return record;
  }
  return m_defaultTheme->GetResParam(id, level, kind, s, goOn, 0);
}

tagCOLOR4F CVStyle::GetBackGroundDefaultClr(EMAPSTYLE style, EMAPSCENE scene) {
  if (!CheckStyleInit()) return kNoBackground;
  ReadHold hold(m_lock);
  return m_currentTheme.load()->GetBackgroundDefaultClr(GetSenceType(style, scene));
}

// Ask may run twice, on the current and then on the default theme, so it must tolerate a first
// call that found nothing. Answer needs a zero value meaning "not found", as int and pointers
// have.
template <class Answer, class Ask>
Answer CVStyle::AskCurrentThenDefault(Ask ask) {
  if (!CheckStyleInit()) return Answer{};
  ReadHold hold(m_lock);
  CVStyleTheme* current = m_currentTheme.load();
  if (Answer found = ask(*current)) return found;
  return current != m_defaultTheme.get() ? ask(*m_defaultTheme) : Answer{};
}

int CVStyle::GetHemDataDefaultImage(std::uint8_t*& data, int& length) {
  return AskCurrentThenDefault<int>(
      [&](CVStyleTheme& theme) { return theme.GetHemDataDefaultImage(data, length); });
}

int CVStyle::GetDomDataDefaultImage(std::uint8_t*& data, int& length) {
  return AskCurrentThenDefault<int>(
      [&](CVStyleTheme& theme) { return theme.GetDomDataDefaultImage(data, length); });
}

// Uses no engine state and so needs no lock; either output may be null.
void CVStyle::GetTextureSize(unsigned w, unsigned h, unsigned* tw, unsigned* th) {
  if (tw != nullptr) *tw = Next2Pow(w);
  if (th != nullptr) *th = Next2Pow(h);
}

// Falls back like GetResParam: a scene that follows the theme ends at the default theme's MAP
// scene, while another asks the default theme directly for its own scene.
int CVStyle::LoadIconImage(tagMapDisIconStyle* style, EMAPSCENE scene) {
  if (!CheckStyleInit()) return 0;
  ReadHold hold(m_lock);
  const int s = GetSenceType(MAPSTYLE_NORMAL, scene);
  CVStyleTheme* current = m_currentTheme.load();
  if (!s_mapStyleSenceOptions[s].followTheme) return m_defaultTheme->LoadIconImage(style, s);
  if (current->LoadIconImage(style, s)) return 1;
  return current != m_defaultTheme.get() ? m_defaultTheme->LoadIconImage(style, MapStyleSence::MAP)
                                         : 0;
}

int CVStyle::LoadImage(tagMapDisIconStyle* style) {
  return AskCurrentThenDefault<int>(
      [style](CVStyleTheme& theme) { return theme.LoadImage(style, MapStyleSence::MAP); });
}

int CVStyle::LoadIconImageEx(tagMapDisIconStyle* style) {
  return AskCurrentThenDefault<int>(
      [style](CVStyleTheme& theme) { return theme.LoadIconImageEx(style, MapStyleSence::MAP); });
}

// The record is still read after the lock is released, which works because the engine keeps its
// themes.
tagMapDisIconStyle* CVStyle::GetPointDrawParam(int n) {
  return AskCurrentThenDefault<tagMapDisIconStyle*>(
      [n](CVStyleTheme& theme) { return theme.GetPointDrawParam(n); });
}

tagLineStyle* CVStyle::GetLineDrawParam(int id) {
  return AskCurrentThenDefault<tagLineStyle*>(
      [id](CVStyleTheme& theme) { return theme.GetLineDrawParam(id); });
}

tagSurfaceStyle* CVStyle::GetSurfaceDrawParam(int id) {
  return AskCurrentThenDefault<tagSurfaceStyle*>(
      [id](CVStyleTheme& theme) { return theme.GetSurfaceDrawParam(id); });
}

tagTextStyle* CVStyle::GetTextDrawParam(int id) {
  return AskCurrentThenDefault<tagTextStyle*>(
      [id](CVStyleTheme& theme) { return theme.GetTextDrawParam(id); });
}

// Accepts 13 for the theme packs and 14 for the indoor pack, each with lParam 0. The tasks report
// their end with the same numbers and lParam 1, which is turned away here.
int CVStyle::Update(void* /*sender*/, unsigned int msgId, unsigned int wParam, int lParam) {
  if (msgId != kStyleMessage || lParam != 0 || (wParam != 13 && wParam != 14)) return 0;
  CVString stylePath;
  CVString indoorRoot;
  {
    // The paths are copied under the lock, so a later InitResParam does not disturb a queued task.
    ReadHold hold(m_lock);
    stylePath = m_stylePath;
    indoorRoot = m_indoorRoot;
  }
  // Task objects are counted references; the queue releases them.
  if (wParam == 13) {
    m_mergeQueue.PushTask(CVPtrRef<CVTask>(new CMergeResFileTask(stylePath, m_mergePoster)));
  } else {
    m_mergeQueue.PushTask(CVPtrRef<CVTask>(new CMergeIDRResFileTask(indoorRoot, m_mergePoster)));
  }
  return 1;
}

// On success out holds one reference, taken by QueryInterface, and the caller releases it.
VHRESULT IVStyleFactory::CreateInstance(const CVString& iid, void** out) {
  if (out == nullptr || !(iid == CVString(kStyleInterfaceName))) return V_E_NOINTERFACE;
  // Owned by its reference count from here on.
  auto* engine = new (std::nothrow) CVStyle();
  if (engine == nullptr) return V_E_NOINTERFACE;
  const VHRESULT result = engine->QueryInterface(iid, out);
  if (result != V_S_OK) {
    delete engine;
    *out = nullptr;
  }
  return result;
}

VHRESULT RegisterStyleComponent() {
  return _korva_framework::CVComServer::ComRegist(CVString(kStyleComponentName),
                                                  &IVStyleFactory::CreateInstance);
}

}  // namespace _korva_vi
