// CVStyleTheme: one theme of the style engine, a directory "<style path>mode_N/"
// of style files, holding up to eight scenes that load lazily the first time
// a lookup needs them. A scene without an answer passes the question along
// the fixed chain of basic scenes (scene table, StyleSence.h).
//
// Threads: lookups run on any thread under the style engine's read lock and
// may load a scene; scene creation is serialised by the theme's mutex and a
// scene is published only once it is complete. Init, UnloadSence, UnInit,
// InitCustomFile and EnableCustomStyle run under the engine's write lock (or
// before the theme is shared). An unloaded scene is retired, not freed, so
// that records handed out from it stay readable until the theme is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/CVMutex.h"
#include "engine/base/CVString.h"
#include "engine/render/StyleSence.h"

namespace _korva_vi {

class CVStyle;

class CVStyleTheme {
 public:
  CVStyleTheme();
  ~CVStyleTheme();
  CVStyleTheme(const CVStyleTheme&) = delete;
  CVStyleTheme& operator=(const CVStyleTheme&) = delete;

  // Unloads everything, takes the theme number and directory; 1 when the
  // directory exists.
  int Init(CVStyle* engine, int n);
  static int IsExists(const CVString& stylePath, int n);
  static CVString ThemeDirectory(const CVString& stylePath, int n);

  int GetThemeNumber() const { return m_number; }
  const CVString& GetDirectory() const { return m_dir; }

  // Makes sure the scene is loaded; 1 when it is available. A scene that
  // failed is not tried again until it is unloaded.
  int CheckLoad(int type);
  // The loaded scene, or null.
  CVStyleSence* GetSence(int type) const;
  int IsFailed(int type) const;
  void UnloadSence(int type);
  void UnInit();

  // Chain walks from scene `type`.
  tagMapDisStyle* GetResParam(unsigned id, unsigned level, int kind, int type, int& goOn,
                              int defaultRecord);
  int LoadIconImage(tagMapDisIconStyle* style, int type);
  int LoadIconImageEx(tagMapDisIconStyle* style, int type);
  int LoadImage(tagMapDisIconStyle* style, int type);
  tagCOLOR4F GetBackgroundDefaultClr(int type);
  // Scene 0's background (custom when that applies); (1, 1, 0, 1) when scene
  // 0 is unavailable or has no style.
  tagCOLOR4F GetCustomBackGroundDefaultClr();

  // Scene 0.
  int GetHemDataDefaultImage(std::uint8_t*& data, int& length);
  int GetDomDataDefaultImage(std::uint8_t*& data, int& length);
  tagMapDisIconStyle* GetPointDrawParam(int n);
  tagLineStyle* GetLineDrawParam(int id);
  tagSurfaceStyle* GetSurfaceDrawParam(int id);
  tagTextStyle* GetTextDrawParam(int id);

  // Remembers the custom style files and loads them into scene 0; the load
  // result (0 when scene 0 is unavailable).
  int InitCustomFile(const CVString& dir, const CVString& file);
  // Remembers the switch and passes it to scene 0.
  void EnableCustomStyle(int on);
  int IsCustomStyleEnabled() const { return m_customSwitch; }

 private:
  template <class Fn>
  int WalkChain(int type, Fn&& fn);

  int m_number = 0;
  CVStyle* m_engine = nullptr;
  CVString m_dir;
  // Published scenes; written under m_mutex (creation) or the engine's
  // write lock (unloading), read by lookups without either.
  std::atomic<CVStyleSence*> m_scenes[kStyleSenceCount] = {};
  std::atomic<int> m_failed[kStyleSenceCount] = {};
  // Recursive; guards scene creation, m_owned and m_retired.
  CVMutex m_mutex;
  std::unique_ptr<CVStyleSence> m_owned[kStyleSenceCount];
  std::vector<std::unique_ptr<CVStyleSence>> m_retired;
  // Engine write lock (or before the theme is shared); read by CheckLoad.
  CVString m_customDir;
  CVString m_customFile;
  int m_customSwitch = 0;
};

}  // namespace _korva_vi
