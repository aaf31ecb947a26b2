// The ground-image layer (tag "ground"): application images pinned to the
// map, either stretched over a map rectangle or drawn at a map point with a
// size that follows the zoom level. The map view hands each image and its
// placement over as a bundle ("imgindex", "imgdata", "alpha", "w", "h",
// "level", "id", "x", "y", "distancex", "distancey", "center"); the layer
// keeps the pixels, registers them in its image group and draws them as
// textured quads.
//
// Images. "imgdata" is a handle to w x h premultiplied RGBA bytes allocated
// with CVMem; the layer takes it over and frees it. The kept image holds the
// pixels un-premultiplied (each channel clamped to 255), its alpha scaled by
// "alpha" (clamped to [0, 1]), in a zeroed buffer of the power-of-two texture
// size. "w" and "h" must lie in 1..4096, else the image is refused (the
// pixels freed, the overlay kept without image). Index 0 is never drawn; a
// second image under a kept index is freed and the overlay shares the kept
// one.
//
// Group keys carry a generation: "<index>_<n>", n rising with every new
// image, so a data set releases exactly the registration it made and a
// replaced image never inherits an older set's references.
//
// Threads. AddGroundData, UpdateGroundData and RemoveGroundData run on the
// main thread (the map view's), Req on the data thread, Draw on the main
// thread. The ground list and the kept images are written only on the main
// thread, under the data control's buffer lock; the data thread reads them
// under that lock, the main thread reads them without it. GL textures are
// made and deleted only on the main thread: a data set released on the data
// thread only drops group references.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/base/CVBundle.h"
#include "engine/map/LayerComponent.h"
#include "engine/render/BaseLayer.h"
#include "engine/render/CBaseLayerData.h"
#include "engine/render/StyleRecords.h"

namespace _korva_framework {

inline constexpr const char* kGroundLayerComponent = "korva_map_vgroundlayer_0";
inline constexpr const char* kGroundLayerInterface = "korva_map_vgroundlayer_control";

// One placed image.
struct tagGroundDrawParam {
  double x = 0;                 // "x": map x of the anchor (left edge)
  double y = 0;                 // "y": map y of the anchor (bottom edge)
  double distanceX = 0;         // "distancex": width of the covered map rectangle
  double distanceY = 0;         // "distancey": its height
  int center = 0;               // "center": 1 drawn at the point, 0 stretched over the rectangle
  CVString key;                 // the image's group key, set by the data set that registered it
  std::int64_t imageIndex = 0;  // "imgindex"
  int id = 0;                   // "id"
  float level = 0;              // "level": the level at which one image pixel is one screen unit
  // The kept image (owned by the layer); for reading on the thread that
  // holds the layer's buffer lock or on the main thread.
  const _korva_vi::tagImageRes* image = nullptr;
};

class CGroundLayer;

// A ground layer's data set: a copy of the ground list whose images are
// registered in the layer's image group.
class CGroundData final : public CBaseLayerData {
 public:
  CGroundData() = default;
  ~CGroundData() override;

  // Copies `list`; every record whose image is kept with pixels is
  // registered under the image's key, which the copy then carries. Data
  // thread, buffer lock held.
  void SetData(const std::vector<tagGroundDrawParam>& list, const CMapStatus& status);
  const std::vector<tagGroundDrawParam>& GetData() const { return m_params; }
  // Releases each registration the copy made and empties it (no GL work).
  void Release() override;

 private:
  CGroundLayer* Layer() const;
  std::vector<tagGroundDrawParam> m_params;
};

// What the controller reaches a ground layer through. The interface's own
// answers: no interface (0x80004001), nothing done, 0.
class IVGroundlayerInterface : public CBaseLayer {
 public:
  VHRESULT QueryInterface(const CVString& iid, void** out) override;
  void Draw(const CMapStatus&, DRAW_TYPE) override {}
  int Req(const CMapStatus&) override { return 0; }
  void SetFocus(unsigned int, int, const CVBundle&) override {}
  int GetNearlyObjID(CVBundle*, const _korva_vi::CVPoint&, unsigned int) override { return 0; }
  void ClearLayer() override {}

  virtual int AddGroundData(const CVBundle& bundle);
  virtual int RemoveGroundData(const CVBundle& bundle);
  virtual int UpdateGroundData(const CVBundle& bundle);

 protected:
  // Group entries taken out of the image group whose textures still have to
  // go on the main thread. Main thread; guarded by m_retiredLock.
  std::mutex m_retiredLock;
  std::map<CVString, std::unique_ptr<tagImageTextrueRes>> m_retiredTextures;
};

class CGroundLayer final : public LayerComponent<CGroundLayer, IVGroundlayerInterface> {
 public:
  static constexpr const char* kInterfaceName = kGroundLayerInterface;

  CGroundLayer();
  ~CGroundLayer() override;

  // Main thread. 1 when taken; Remove and Update answer 0 for an unknown id.
  int AddGroundData(const CVBundle& bundle) override;
  int RemoveGroundData(const CVBundle& bundle) override;
  int UpdateGroundData(const CVBundle& bundle) override;

  // Data thread: on any load code, the ready set is refilled from the ground
  // list and published.
  int Req(const CMapStatus& status) override;
  // Main thread: draws the shown set, then deletes retired textures.
  void Draw(const CMapStatus& status, DRAW_TYPE type) override;
  // The swap flag of the last Draw: 1 while newer data waits to be shown.
  int DrawAfter() override { return m_swapWaiting; }
  // Releases both data sets. Main thread.
  void ClearLayer() override;
  // Keeps a non-null callback (it is never called).
  void SetDataCallBackFunc(LayerDataCallBack callback) override;

  // The kept image of an index and its group key (null / empty when none).
  // Under the buffer lock, or on the main thread.
  const _korva_vi::tagImageRes* GetImgRes(std::int64_t index) const;
  CVString GetImgKey(std::int64_t index) const;
  // Retired textures waiting for the next draw. Main thread.
  std::size_t RetiredCount();

 private:
  struct KeptImage {
    _korva_vi::tagImageRes image;
    CVString key;
  };

  // Fills `param` from the bundle, keeping its image; buffer lock held.
  void BuildParam(const CVBundle& bundle, tagGroundDrawParam& param);
  void InitImgRes(const CVBundle& bundle, tagGroundDrawParam& param);
  // Forgets the kept image of `index` and retires its group entry.
  void ReleaseImgRes(std::int64_t index);
  void DeleteUnusedTextrue();
  void DrawPicture(const tagGroundDrawParam& param, const CMapStatus& status);
  std::vector<tagGroundDrawParam>::iterator FindById(int id);

  std::map<std::int64_t, std::unique_ptr<KeptImage>> m_images;  // see the header comment
  std::uint64_t m_generation = 0;                               // like m_images
  CGroundData m_sets[2];
  std::vector<tagGroundDrawParam> m_groundList;  // like m_images
  int m_swapWaiting = 0;                         // main thread
};

class IVGroundLayerFactory {
 public:
  // A new ground layer for kGroundLayerInterface (one reference); else
  // V_E_NOINTERFACE.
  static VHRESULT CreateInstance(const CVString& iid, void** out);
};

}  // namespace _korva_framework
