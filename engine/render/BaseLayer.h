// CBaseLayer: the base of every map layer. The map controller creates a layer
// by name, configures it, asks it on the data thread to load what a map status
// needs (Req) and on the main thread to draw (Draw). The base owns what every
// layer shares: its data buffers (CDataControl), the decision whether a new
// status needs a reload (IsNeedLoad), the engines it draws with, and its two
// keyed, reference-counted resource groups: images and textures in one,
// vertex buffers in the other.
//
// Resource groups. Tiles and labels that need the same image, text or vertex
// data share one GL object through a name. Whoever adds a name releases it
// once when done; an entry at count 0 keeps its GL object until
// ReleaseImageRes, so a holder that comes back before then gets it again
// without GL work. Counts never go below 0.
//
// Threads. The data thread runs the load check and Req and uses the group
// operations that make no GL call (AddImageToGroup, AddTextrueToGroup,
// GetImageFromGroup and the release operations). The GL operations
// (AttachImageToGroup, AttachTextrueToGroup, AddVBOToGroup, GetVBOFromGroup,
// ReleaseImageRes, ResetImageRes) and Draw run on the main thread, where the
// layer's GL context is current. Every group operation holds the group lock
// for its whole body, GL calls and text rendering included, so the lock is a
// plain mutex rather than a spin lock. An entry handed out stays valid while
// its caller holds a reference to the name.
//
// The load-check fields are used by the data thread and by the controller's
// update requests, which hold the controller's data lock; they have no lock
// of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/base/CComplexPt.h"
#include "engine/base/CVBundle.h"
#include "engine/base/CVPoint.h"
#include "engine/base/CVString.h"
#include "engine/gfx/gl_object.h"
#include "engine/render/CDataControl.h"
#include "engine/render/CTextureDataLoader.h"
#include "engine/render/IVStyleInterface.h"
#include "engine/render/StyleRecords.h"
#include "engine/render/status/CMapStatus.h"
#include "engine/render/status/IVMapbaseInterface.h"
#include "engine/render/status/MapTypes.h"
#include "engine/system/IVInterface.h"

namespace _korva_vi {
class IVMapDataengineInterface;
namespace vi_map {
class CVQGL;
}
}  // namespace _korva_vi

namespace _korva_framework {

using _korva_vi::CVBundle;
using _korva_vi::tagImageRes;
using _korva_vi::tagMapDisStyle;

// How a layer is asked to draw (the controller's draw pass passes it through).
enum DRAW_TYPE : int {
  DRAW_TYPE_NORMAL = 0,
};

// The entry of both resource groups. Sizes are pixels, or points for text
// textures. `gl` is a texture in the image group and a buffer in the
// vertex-buffer group, empty when none exists.
struct tagImageTextrueRes {
  int imageWidth = 0;
  int imageHeight = 0;
  int textureWidth = 0;
  int textureHeight = 0;
  _korva_vi::vi_map::CVGLName gl;
  // Free for the entry's users; emptied when the layer's GL resources are reset.
  std::vector<std::uint16_t> values;
  int refCount = 0;

  unsigned GlName() const { return gl.get(); }
};

// Level record of an element; the layers neither set nor read its fields.
struct tag_DiffLevel {
  int level = 0;
  int value = 0;
};

// The attributes of a clicked or shown geo element. The quoted names are the
// hit-bundle keys the map view fills them from.
class Attribute {
 public:
  Attribute() = default;
  Attribute(const Attribute& other);
  // Replaces every field except `text2`, which keeps its own value.
  Attribute& operator=(const Attribute& other);
  virtual ~Attribute() = default;

  CVString uid;        // "ud"
  int index = 0;       // "in"
  int direction = -1;  // "dir"
  int type = 0;        // "ty"
  int value0 = 0;
  int offset = 0;  // "of"
  int values1[5] = {};
  CVString text;  // "tx"
  CVString text2;
  _korva_vi::CVPoint point;  // the first point of the element's "geo" geometry
  CVBundle extra;
  CVString text3;
  int values2[9] = {};
  std::vector<tag_DiffLevel> levels;
};

class CGeoElement {
 public:
  virtual ~CGeoElement() = default;
  Attribute attribute;
  _korva_vi::CComplexPt geometry;
};

class CGeoElement3D {
 public:
  CGeoElement3D() = default;
  CGeoElement3D(const CGeoElement3D&) = default;
  CGeoElement3D& operator=(const CGeoElement3D&) = default;
  // The attribute copied, the geometry converted to three dimensions.
  CGeoElement3D& operator=(const CGeoElement& other);
  virtual ~CGeoElement3D() = default;

  Attribute attribute;
  CVString name1;
  CVString name2;
  _korva_vi::CComplexPt3D geometry;
};

class CDataset3D {
 public:
  virtual ~CDataset3D() = default;
  // Empties every element's geometry, then the list.
  void Clear();

  std::int64_t header0 = 0;
  std::int64_t header1 = 0;
  std::vector<CGeoElement3D> elements;
};

class CLayerObjID {
 public:
  virtual ~CLayerObjID() = default;
  std::int64_t value64 = 0;
  int value32 = 0;
  CGeoElement3D element;
  int value1 = 0;
  int value2 = 0;
};

class CBaseLayer : public IVInterface {
 public:
  // Load codes of IsNeedLoad beyond the update-type bits.
  static constexpr int kLoadRequested = 1;
  static constexpr int kLoadSwapPending = 16;

  CBaseLayer();
  // Frees every group entry (their GL names are dropped through their owner:
  // deleted when this thread has the context current, else queued for it).
  virtual ~CBaseLayer();
  CBaseLayer(const CBaseLayer&) = delete;
  CBaseLayer& operator=(const CBaseLayer&) = delete;

  // The base answers no interface and keeps no count; layers do both.
  VHRESULT QueryInterface(const CVString& iid, void** out) override;
  int Release() override { return 0; }
  int AddRef() override { return 0; }

  // Main thread.
  virtual void Draw(const CMapStatus& status, DRAW_TYPE type) = 0;
  // Data thread, for shown layers; non-zero when new data became ready.
  virtual int Req(const CMapStatus& status) = 0;
  // The load check (data thread); returns the load code. See the .cpp.
  virtual int IsNeedLoad(const CMapStatus& status);
  // The same decision without changing anything; 1 when a load is due.
  virtual int IsNeedLoadPrejudge(const CMapStatus& status) const;
  virtual void SetFocus(unsigned int id, int focus, const CVBundle& bundle) = 0;
  // Hit test at a screen point; main thread.
  virtual int GetNearlyObjID(CVBundle* result, const _korva_vi::CVPoint& point,
                             unsigned int value) = 0;
  virtual int GetNearlyObjID(CVBundle* result, const _korva_vi::CVPoint& point, unsigned int value,
                             const _korva_vi::CVPoint& second);
  virtual void ClearLayer() = 0;
  virtual void MouseEvent(int event, int x, int y);
  virtual void Show(int shown);
  virtual void SetDataCallBackFunc(LayerDataCallBack callback);
  virtual void SetStyleMode(EMAPSTYLEMODE mode);
  virtual void SetSceneMode(EMAPSCENE scene);
  virtual EMAPSTYLEMODE GetStyleMode() const;
  virtual void SetTag(const CVString& tag);
  virtual CVString GetTag() const;
  virtual void SetQGL(_korva_vi::vi_map::CVQGL* gl);
  // The GL context the layer and its draw objects draw with (null before
  // SetQGL).
  _korva_vi::vi_map::CVQGL* GetQGL() const { return m_gl; }
  // Also gives the controller to the data control, which posts render
  // requests through it.
  virtual void SetMapControl(IVMapbaseInterface* control);
  // The controller the layer draws for (null before SetMapControl).
  IVMapbaseInterface* GetMapControl() const { return m_mapControl; }
  // 1 when `buffer` was filled by AddVBOToGroup with exactly `size` bytes. The
  // source name and line of the caller are ignored.
  virtual int IsVBOBufferSizeValid(unsigned buffer, int size, const char* file, int line);
  // Main thread, around the layer's draw: the texture loader collects its
  // finished pixels, and DrawAfter answers 1 when a texture asked for in the
  // frame was not ready. Without a loader these do nothing and answer 0.
  virtual void DrawBefore();
  virtual int DrawAfter();
  // Non-zero when buildings are drawn with their heights (the base-map grid
  // layer's switch); the base draws them flat. Main thread.
  virtual int GetDrawHouseHeightEnable() const { return 0; }

  void SetDataUpdataType(std::uint32_t type, unsigned interval);
  void AttachSytleMan(_korva_vi::IVStyleInterface* style);
  // The style engine the layer's draw objects look their styles up in.
  _korva_vi::IVStyleInterface* GetStyleMan() const { return m_style; }
  void SetDataEngine(_korva_vi::IVMapDataengineInterface* engine) { m_dataEngine = engine; }

  // --- Image and texture group ---
  // Registers `name` with an image's sizes; no GL work. Null without an image
  // or name. Any thread.
  tagImageTextrueRes* AddImageToGroup(const CVString& name, const tagImageRes* image);
  // Makes the texture of a registered name from the image's pixels. Null when
  // the image, its pixels or the name are missing or no texture could be made.
  // Main thread.
  tagImageTextrueRes* AttachImageToGroup(const CVString& name, const tagImageRes* image);
  // The entry while it is referenced, else null. Any thread.
  tagImageTextrueRes* GetImageFromGroup(const CVString& name);
  // The image size of a referenced entry, read under the group lock, for a
  // thread that may meet the main thread making the entry's texture (which
  // rewrites the size). False when the name has no referenced entry. Any
  // thread.
  bool ImageSizeFromGroup(const CVString& name, int& width, int& height) const;
  // Reserves an entry and its size for an icon or text before its texture
  // exists. Data thread.
  tagImageTextrueRes* AddTextrueToGroup(const CVString& name, tagMapDisStyle* style,
                                        const unsigned short* text, EMAPSCENE scene);
  // Makes the texture of an icon or text entry. Text entries end up measured
  // in points (sizes divided by the DPI scale). Main thread.
  tagImageTextrueRes* AttachTextrueToGroup(const CVString& name, tagMapDisStyle* style,
                                           const unsigned short* text, EMAPSCENE scene);
  // Drops one reference; the entry and its texture stay. Any thread.
  void ReleaseTextrueFromGroup(const CVString& name);
  // Drops one reference and takes the entry out of the group, for a layer
  // that retires it (its texture goes when the caller drops it, on the main
  // thread). Later releases of the name find nothing. Null when the group
  // has no such entry. Any thread.
  std::unique_ptr<tagImageTextrueRes> TakeImageFromGroup(const CVString& name);

  // --- Vertex-buffer group (main thread, except the release) ---
  // The buffer of `name`, made from `bytes` when the name has none; 0 when
  // size is 0 or GL fails.
  unsigned AddVBOToGroup(const CVString& name, const void* bytes, int size);
  unsigned GetVBOFromGroup(const CVString& name);
  void ReleaseVBOFromGroup(const CVString& name);

  // Frees every unreferenced entry of both groups with its GL object. Main thread.
  void ReleaseImageRes();
  // After the GL context was lost or rebuilt: every entry drops its GL object
  // and keeps its count, sizes and name, so the next draw re-creates them.
  // Main thread.
  void ResetImageRes();

  // Every name of one group with its reference count, in name order (tests
  // and diagnostics). Any thread.
  enum class ResourceGroup { kImages, kBuffers };
  std::vector<std::pair<CVString, int>> GroupCounts(ResourceGroup group) const;

  // The layer's data buffers.
  CDataControl& GetDataControl() { return m_dataControl; }

  // The load state (0 nothing pending, 1 forced by the controller, 2, 4, 8
  // the cause of the last check); derived layers and the controller set it.
  // Atomic: a layer's Draw may clear it on the main thread while its Req
  // reads it on the data thread.
  std::atomic<int> m_loadState{0};
  int m_shown = 1;
  int m_clickable = 0;

 protected:
  // Estimated size of a text texture before it is rendered: a backslash
  // separates lines; see the .cpp.
  static void EstimateTextSize(const unsigned short* text, int length, int fontSize, int& width,
                               int& height);

  CDataControl m_dataControl;
  std::uint32_t m_updateType = 0;
  CMapStatus m_lastStatus;
  unsigned m_updateInterval = 0;
  std::uint32_t m_lastLoadTick = 0;  // 0: no settle timer pending
  _korva_vi::IVStyleInterface* m_style = nullptr;
  _korva_vi::IVMapDataengineInterface* m_dataEngine = nullptr;
  CVString m_tag;
  EMAPSTYLEMODE m_styleMode = 1;
  EMAPSCENE m_scene = _korva_vi::MAPSCENE_NORMAL;
  _korva_vi::vi_map::CVQGL* m_gl = nullptr;
  IVMapbaseInterface* m_mapControl = nullptr;
  LayerDataCallBack m_dataCallBack = nullptr;
  // Made by the layers that draw labels or icons; main thread only.
  std::unique_ptr<CTextureDataLoader> m_textureLoader;

 private:
  using Group = std::map<CVString, std::unique_ptr<tagImageTextrueRes>>;
  static tagImageTextrueRes* Find(Group& group, const CVString& name);
  tagImageTextrueRes* CreateTextureFromPixels(tagImageTextrueRes* entry, const tagImageRes& image);
  tagImageTextrueRes* CreateTextureFromData(tagImageTextrueRes* entry, int imageWidth,
                                            int imageHeight, int textureWidth, int textureHeight,
                                            int bits, const std::vector<unsigned char>& pixels,
                                            bool mipmap);

  mutable std::mutex m_groupLock;
  Group m_images;                         // guarded by m_groupLock
  Group m_buffers;                        // guarded by m_groupLock
  std::map<unsigned, int> m_bufferSizes;  // guarded by m_groupLock
};

}  // namespace _korva_framework
