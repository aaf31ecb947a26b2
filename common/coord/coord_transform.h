// Conversions between WGS-84, GCJ-02 and kr09 longitude/latitude and the kr09
// Mercator grid, the China border model that decides where the offsets apply,
// and the distances and angles that go with them.
//
// One source serves both deliverables: the map engine and the trace SDK each
// link their own static copy (symbols stay hidden inside the trace SDK, so the
// encryptor's state is not shared between them). Pure arithmetic: no I/O, no
// allocation beyond the searched inverse's sample table, never throws.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/CVPoint.h"

namespace _korva_vi {

struct Segment {
  _VDPoint start;
  _VDPoint end;
};

struct Mbr {
  double minx;
  double miny;
  double maxx;
  double maxy;
  // 3 strictly inside, 2 when x or y lies within 1e-10 of a box limit, else 0.
  int contains(const _VDPoint& p) const;
};

// One sample of the searched inverse, in counts of 1e-8 degree.
struct pairpoint_t {
  std::int64_t sx;
  std::int64_t sy;
  std::int64_t fx;
  std::int64_t fy;
};

// The GCJ-02 offset. Its state is per thread: the values every caller
// passes (flag 1, height 1, time 0) never let it reach a result, and keeping
// it per thread lets gathering and fence work convert at the same time.
class GcjEncryptor {
 public:
  // 0 on success, -1 when out is null, -2 when the core refuses the point.
  static int encrypt(const _VDPoint& in, _VDPoint* out);
  // Core on units of 1/3686400 degree; 0 or -27137 (height or speed refused).
  static int wgtochina_lb(int flag, unsigned lng, unsigned lat, int height, int week, unsigned time,
                          unsigned* outLng, unsigned* outLat);
  static double Transform_yj5(double x, double y);
  static double Transform_yjy5(double x, double y);
  static double Transform_jy5(double lat, double dx);
  static double Transform_jyj5(double lat, double dy);
  static double yj_sin2(double a);
  static double random_yj();
  static double r_yj();
  static void IniCasm(unsigned time, unsigned lng, unsigned lat);

  static thread_local double casm_rr;
  static thread_local unsigned casm_t1;
  static thread_local unsigned casm_t2;
  static thread_local double casm_x1;
  static thread_local double casm_y1;
  static thread_local double casm_x2;
  static thread_local double casm_y2;
  static thread_local double casm_f;
  static thread_local int iix;
  static thread_local int iiy;
  static thread_local int iox;
  static thread_local int ioy;
};

// Forward conversions with the fade outside the border; always 0.
int wgsll_to_gcjll(const _VDPoint& in, _VDPoint* out);
int gcjll_to_krll(const _VDPoint& in, _VDPoint* out);
int wgsll_to_krll(const _VDPoint& in, _VDPoint* out);
// 0 on success. Near the border the inverse is searched; when the search
// finds nothing, out is the input and the answer is -1.
int krll_to_gcjll(const _VDPoint& in, _VDPoint* out);

// Offsets without a border test: 0 when out is null, else 1.
int kr_encrypt(const _VDPoint& in, _VDPoint* out);
int kr_decrypt(const _VDPoint& in, _VDPoint* out);
double _get_delta_r_(double v);
double _get_delta_t_(double v);

_VDPoint ll2mc(const _VDPoint& ll);
_VDPoint mc2ll(const _VDPoint& mc);

// Great-circle metres from radians.
double getDistance(double lng1, double lng2, double lat1, double lat2);
double getDistanceByMC(_VDPoint a, _VDPoint b);
double getDistanceByLL(_VDPoint a, _VDPoint b);

double distance(const _VDPoint& a, const _VDPoint& b);
double distance_ex(const _VDPoint& a, const _VDPoint& b);
double distance(const _VDPoint& p, const Segment& s);
_VDPoint project(const _VDPoint& p, const Segment& s);

bool equal(double a, double b);
bool equal(_VDPoint a, _VDPoint b);
// Point on segment.
bool intersect(const _VDPoint& p, const Segment& s);
// 0 none, 1 touching, 2 proper crossing, 3 collinear.
int intersect(const Segment& a, const Segment& b);
// Point against a closed polygon: 0 outside, 1 on the border, 3 inside.
int intersect(const _VDPoint& p, const double* xs, const double* ys, unsigned n);

// The searched inverse of f around q.
using ForwardFn = int (*)(const _VDPoint&, _VDPoint*);
std::vector<pairpoint_t> load_geo_dict(const _VDPoint& q, ForwardFn f, double step, double radius);
std::vector<std::size_t> get_near_points(const std::vector<pairpoint_t>& dict, const _VDPoint& q,
                                         double radius);
// 0 with the result in out, -1 when no sample maps near q (out untouched).
int decrypt_pt(const _VDPoint& q, ForwardFn f, double step, double radius, _VDPoint* out);

double toRadians(double v);
double toDegrees(double v);
double getRange(double v, double lo, double hi);
double getLoop(double v, double lo, double hi);
void Geo_RestrictAngle360(double& a);
double Geo_VectorAngle(_VDPoint3& from, _VDPoint3& to);

}  // namespace _korva_vi
