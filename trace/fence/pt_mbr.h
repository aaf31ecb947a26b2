// Bounding boxes of circles given by a centre and a radius in metres, in
// longitude/latitude degrees or in kr09 Mercator metres. Pure arithmetic.
#pragma once

namespace maps {

struct dpoint_t {
  double x;
  double y;
};

namespace utility {

// 0 with both corners written; -1 (nothing written) for a centre out of
// range, a distance that is not above 0, or a null corner.
int pt_mbr(const dpoint_t& center, double distance, dpoint_t* lowerLeft, dpoint_t* upperRight);
// The same on Mercator points; either corner may be null.
int pt_mbr_mc(const dpoint_t& center, double distance, dpoint_t* lowerLeft, dpoint_t* upperRight);

}  // namespace utility
}  // namespace maps
