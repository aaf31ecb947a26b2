// CVStyle: the process's style engine. It chooses a theme (and within it a
// scene per request), keeps a second instance of theme 1 for the custom map
// style, merges downloaded resource packs on its own serial queue and reloads
// scenes when asked.
//
// Locking: one read-write lock guards the theme pointers, the themes' scenes
// and the processing of reload flags. Lookups (records, images, colours,
// default images, extension styles) hold it for reading and may run on many
// threads at once; the first initialisation, theme switches, reload
// processing, ResetMapStyle and InitCustomFile hold it for writing. Flags set
// without the lock (requested theme, map scene, reload flags, custom mode) are
// atomics. Nothing is freed while the engine lives: replaced themes and
// unloaded scenes are retired, so records handed out stay valid until the
// engine is destroyed.
//
// Messages: the engine observes 65289 on the message bus (main queue):
// (13, 0) queues a style pack merge, (14, 0) an indoor pack merge; the merge
// tasks post (13, 1) / (14, 1) when done.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "engine/render/IVStyleInterface.h"
#include "engine/render/ResPackFile.h"
#include "engine/render/StyleTheme.h"
#include "engine/system/CVMsg.h"
#include "engine/system/CVRWLock.h"
#include "engine/system/CVSerialQueue.h"

namespace _korva_vi {

class CVStyle final : public IVStyleInterface, public vi_map::CVMsgObserver {
 public:
  // Attaches to the message bus for 65289. Reference count 0: QueryInterface
  // or AddRef takes the first reference.
  CVStyle();
  ~CVStyle() override;
  CVStyle(const CVStyle&) = delete;
  CVStyle& operator=(const CVStyle&) = delete;

  _korva_framework::VHRESULT QueryInterface(const CVString& iid, void** out) override;
  int Release() override;
  int AddRef() override;

  int SetTheme(int n) override;
  void SetMapSence(EMAPSCENE scene) override;
  void InitResParam(const CVString& stylePath, const CVString& indoorRoot, int density,
                    unsigned unused, float densityScale) override;
  void InitCustomFileParam(const CVString& file) override;
  int InitCustomFile(const CVString& dir, const CVString& file) override;
  int ResetMapStyle(int on) override;
  tagCOLOR4F GetGridBackGroundDefaultClr() override;
  int UpdateMapStyle(int mask) override;
  tagMapDisStyle* GetResParam(unsigned id, unsigned level, EMAPDISSTYLE kind, EMAPSTYLE style,
                              EMAPSCENE scene) override;
  tagCOLOR4F GetBackGroundDefaultClr(EMAPSTYLE style, EMAPSCENE scene) override;
  int GetHemDataDefaultImage(std::uint8_t*& data, int& length) override;
  int GetDomDataDefaultImage(std::uint8_t*& data, int& length) override;
  void GetTextureSize(unsigned w, unsigned h, unsigned* tw, unsigned* th) override;
  int LoadIconImage(tagMapDisIconStyle* style, EMAPSCENE scene) override;
  int LoadImage(tagMapDisIconStyle* style) override;
  int LoadIconImageEx(tagMapDisIconStyle* style) override;
  tagMapDisIconStyle* GetPointDrawParam(int n) override;
  tagLineStyle* GetLineDrawParam(int id) override;
  tagSurfaceStyle* GetSurfaceDrawParam(int id) override;
  tagTextStyle* GetTextDrawParam(int id) override;
  int CheckStyleInit() override;

  // Message bus (main queue): 65289 (13, 0) and (14, 0) queue merges; 1 then.
  int Update(void* sender, unsigned int msgId, unsigned int wParam, int lParam) override;

  // A created and initialised theme n, or null when its directory is missing.
  std::unique_ptr<CVStyleTheme> CreateStyleTheme(int n);
  int IsHaveUpdated() const;
  // The scene index of a request (0 to 7).
  int GetSenceType(EMAPSTYLE style, EMAPSCENE scene) const;

  // For the themes, under either lock of the engine: the values InitResParam
  // stored.
  const CVString& GetStylePath() const { return m_stylePath; }
  const CVString& GetIndoorRoot() const { return m_indoorRoot; }
  int GetDensity() const { return m_density; }
  float GetDensityScale() const { return m_densityScale; }

  // Tests: who posts the merge tasks' messages (the message bus by default),
  // the current theme's number, and whether the merge queue is idle.
  void SetMergePoster(ResPackMessagePoster poster) { m_mergePoster = std::move(poster); }
  int GetCurrentThemeNumber();
  int GetCustomMode() const { return m_customMode.load(); }
  bool IsMergeBusy() { return m_mergeQueue.IsBusy(); }
  // Tests, on one thread: the theme instances.
  CVStyleTheme* GetDefaultTheme() const { return m_defaultTheme.get(); }
  CVStyleTheme* GetCustomTheme() const { return m_customTheme.get(); }

  static constexpr unsigned int kStyleMessage = 65289;

 private:
  // Under the read lock: the current theme's answer, else the default
  // theme's when that is another instance; Answer{} without styles.
  template <class Answer, class Ask>
  Answer AskCurrentThenDefault(Ask ask);

  // Written by InitResParam / InitCustomFileParam under the write lock (every
  // map controller passes its start values); read under either lock.
  int m_density = 0;
  float m_densityScale = 1.0f;
  CVString m_stylePath;
  CVString m_indoorRoot;
  std::atomic<int> m_mapScene{0};
  std::atomic<int> m_requestedTheme{1};
  // Written under the write lock; read under the read lock (and, for the
  // quick checks of CheckStyleInit, through the atomics without it).
  std::unique_ptr<CVStyleTheme> m_defaultTheme;
  std::atomic<CVStyleTheme*> m_currentTheme{nullptr};
  CVRWLock m_lock;
  std::atomic<int> m_reload[kStyleSenceCount] = {};
  CVString m_customFile;  // as m_density
  std::unique_ptr<CVStyleTheme> m_customTheme;
  std::atomic<int> m_customMode{0};
  std::atomic<int> m_refCount{0};
  std::atomic<int> m_initialised{0};
  // Themes created by switches: the one in use and every one replaced.
  // Write lock.
  std::vector<std::unique_ptr<CVStyleTheme>> m_themes;
  ResPackMessagePoster m_mergePoster;
  // Last member: destroyed first, so a running merge finishes while the
  // rest of the engine is still whole.
  CVSerialQueue m_mergeQueue;
};

}  // namespace _korva_vi
