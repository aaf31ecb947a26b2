// IVStyleInterface: the style engine as every layer and draw object sees it.
// One instance serves the whole process; it is created through the component
// registry ("korva_map_style_0", interface "korva_map_style_engine").
//
// Records and images handed out stay owned by the engine and are read in
// place; they remain valid until the engine is destroyed, also across theme
// switches and style reloads. A record's image may be read only after one of
// the image loaders answered 1 for it.
//
// Threads: every call may run on any thread (the data thread and the main
// thread look styles up at the same time); see CVStyle for the locking.
#pragma once

#include <cstdint>

#include "engine/base/CVString.h"
#include "engine/render/StyleRecords.h"
#include "engine/render/status/MapTypes.h"
#include "engine/system/IVInterface.h"

namespace _korva_vi {

// The map style of a request; 16 is the indoor base map.
enum EMAPSTYLE : std::int32_t {
  MAPSTYLE_NORMAL = 0,
  MAPSTYLE_INDOOR = 16,
};

inline constexpr const char* kStyleComponentName = "korva_map_style_0";
inline constexpr const char* kStyleInterfaceName = "korva_map_style_engine";

class IVStyleInterface : public _korva_framework::IVInterface {
 public:
  virtual int SetTheme(int n) = 0;
  virtual void SetMapSence(EMAPSCENE scene) = 0;
  virtual void InitResParam(const CVString& stylePath, const CVString& indoorRoot, int density,
                            unsigned unused, float densityScale) = 0;
  virtual void InitCustomFileParam(const CVString& file) = 0;
  virtual int InitCustomFile(const CVString& dir, const CVString& file) = 0;
  virtual int ResetMapStyle(int on) = 0;
  virtual tagCOLOR4F GetGridBackGroundDefaultClr() = 0;
  virtual int UpdateMapStyle(int mask) = 0;
  virtual tagMapDisStyle* GetResParam(unsigned id, unsigned level, EMAPDISSTYLE kind,
                                      EMAPSTYLE style, EMAPSCENE scene) = 0;
  virtual tagCOLOR4F GetBackGroundDefaultClr(EMAPSTYLE style, EMAPSCENE scene) = 0;
  // The caller frees data with delete[].
  virtual int GetHemDataDefaultImage(std::uint8_t*& data, int& length) = 0;
  virtual int GetDomDataDefaultImage(std::uint8_t*& data, int& length) = 0;
  virtual void GetTextureSize(unsigned w, unsigned h, unsigned* tw, unsigned* th) = 0;
  virtual int LoadIconImage(tagMapDisIconStyle* style, EMAPSCENE scene) = 0;
  virtual int LoadImage(tagMapDisIconStyle* style) = 0;
  virtual int LoadIconImageEx(tagMapDisIconStyle* style) = 0;
  virtual tagMapDisIconStyle* GetPointDrawParam(int n) = 0;
  virtual tagLineStyle* GetLineDrawParam(int id) = 0;
  virtual tagSurfaceStyle* GetSurfaceDrawParam(int id) = 0;
  virtual tagTextStyle* GetTextDrawParam(int id) = 0;
  virtual int CheckStyleInit() = 0;

 protected:
  ~IVStyleInterface() = default;
};

class IVStyleFactory {
 public:
  // Creates the engine for kStyleInterfaceName; V_E_NOINTERFACE for another
  // name, a null out or no memory.
  static _korva_framework::VHRESULT CreateInstance(const CVString& iid, void** out);
};

// Registers the factory under kStyleComponentName; the registry's result.
_korva_framework::VHRESULT RegisterStyleComponent();

}  // namespace _korva_vi
