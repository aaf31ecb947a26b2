// Small types shared by the map controller's interface, the layers and the
// style engine. They live at the bottom (beside the map status) because the
// controller's interface, which sits here, names them.
#pragma once

#include <cstdint>

#include "engine/base/CVBundle.h"

namespace _korva_vi {

// The map's travel-mode scene as the map controller sets it; 7 asks for the
// indoor base map, 8 is passed by callers without a scene.
enum EMAPSCENE : std::int32_t {
  MAPSCENE_NORMAL = 0,
  MAPSCENE_INDOOR = 7,
  MAPSCENE_NONE = 8,
};

}  // namespace _korva_vi

namespace _korva_framework {

using _korva_vi::EMAPSCENE;

// Bits of a layer's data update type.
enum EEXTENSIONUPDATATYPE : std::uint32_t {
  UPDATA_TYPE_NONE = 0,
  UPDATA_TYPE_STATUS_CHANGE = 0x2,  // reload whenever the status changes
  UPDATA_TYPE_STATUS_SETTLE = 0x4,  // reload once the status stayed still for the interval
  UPDATA_TYPE_PERIODIC = 0x8,       // reload every interval
};

// The map style mode (1 the default day map) and the map control mode (1 for
// the life of a controller).
using EMAPSTYLEMODE = int;
using EMAPCONTROLMODE = int;

// A layer named across the controller's interface: its address. All bits set
// stand for every layer where an operation allows it.
using LayerHandle = std::uint64_t;
inline constexpr LayerHandle kAllLayers = ~LayerHandle{0};

// The data callback a caller hands to a layer through the controller: the
// layer calls it with its data bundle, its own handle and an out pointer.
using LayerDataCallBack = int (*)(_korva_vi::CVBundle* bundle, LayerHandle layer, void** out);

}  // namespace _korva_framework
