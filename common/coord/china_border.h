// The three China border polygons (one per input system) and their quick
// bounding boxes. The WGS-84 vertices are the reference; the GCJ-02 and kr09
// vertices are derived from them by gen_china_borders (see coord/README.md)
// and must only change by rerunning it.
#pragma once

#include "common/coord/coord_transform.h"

namespace _korva_vi::china_border {

inline constexpr unsigned kVertexCount = 95;

extern const double kWgsX[kVertexCount];
extern const double kWgsY[kVertexCount];
extern const double kGcjX[kVertexCount];
extern const double kGcjY[kVertexCount];
extern const double kKrX[kVertexCount];
extern const double kKrY[kVertexCount];

inline constexpr Mbr kWgsBox{72.685732, 0.193351, 136.10888, 54.392257};
inline constexpr Mbr kGcjBox{72.6892532, 0.1939743381, 136.1168614, 54.392257};
inline constexpr Mbr kKrBox{72.69566833, 0.1999420909, 136.1232863, 54.39791217};

}  // namespace _korva_vi::china_border
