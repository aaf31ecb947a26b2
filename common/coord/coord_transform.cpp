/*
 * Converts points between the three longitude/latitude systems and the Mercator grid, and supplies
 * the planar and spherical geometry those conversions rest on. Forward offsets run through
 * fadedOffset, which computes a full target point and moves the input part of the way to it, by a
 * weight taken from the border polygon. The way back from kr09 tries cheap exits first, then a
 * closed formula inside the border, and falls back to a sampled search of the forward function in
 * the fade zone. The encryptor keeps per-thread state between calls; the remaining functions
 * depend on their arguments and constant tables alone.
 */
#include "common/coord/coord_transform.h"

#include <algorithm>
#include <cmath>

#include "common/coord/china_border.h"

namespace _korva_vi {

namespace {

// One count is 1/1024 of an arc second, since 3600 * 1024 = 3686400, or about 3 cm of latitude.
constexpr double kUnitsPerDegree = 3686400.0;
// Degree factor of the kr09 offset and the fade distances, as stored.
constexpr double kDeg = 0.0174532925194;
// Pi rounded to single precision, as the engine's angle helpers use it.
constexpr double kPiF = 3.1415927410125732;
// In metres, so the distance functions that multiply by it return metres.
constexpr double kEarthRadius = 6370996.81;
// Serves both as a tolerance in degrees and as a limit for cross products, which are in square
// degrees; changing it moves both kinds of test.
constexpr double kEps = 1e-10;

// Zero counts as positive, so convert never multiplies a result by zero.
double sign(double v) { return v < 0 ? -1.0 : 1.0; }

// Positive when p lies to the right of the direction from start to end, zero on the line. For the
// segment (0,0)-(0,1) and p = (1,0) it gives 1 * 1 - 0 * 0 = 1.
double cross(const Segment& s, const _VDPoint& p) {
  return (s.end.y - s.start.y) * (p.x - s.start.x) - (p.y - s.start.y) * (s.end.x - s.start.x);
}

// The limits are inclusive and exact. For a horizontal segment this means p.y must equal the
// segment's y to the last bit, which the ray test in the polygon version of intersect relies on.
bool inBox(const _VDPoint& p, const Segment& s) {
  return p.x >= std::min(s.start.x, s.end.x) && p.x <= std::max(s.start.x, s.end.x) &&
         p.y >= std::min(s.start.y, s.end.y) && p.y <= std::max(s.start.y, s.end.y);
}

// A point on a limit counts as inside, so it still goes through the polygon test.
bool outsideBox(const _VDPoint& p, const Mbr& box) {
  return p.x < box.minx || p.x > box.maxx || p.y > box.maxy || p.y < box.miny;
}

using OffsetFn = _VDPoint (*)(const _VDPoint&);

// A refused GCJ-02 point leaves the target at (0, 0).
_VDPoint gcjTarget(const _VDPoint& in) {
  _VDPoint t{0, 0};
  if (GcjEncryptor::encrypt(in, &t) != 0) t = {0, 0};
  return t;
}

// kr_encrypt can fail here only for a null target, so its answer is not needed.
_VDPoint krTarget(const _VDPoint& in) {
  _VDPoint t{0, 0};
  kr_encrypt(in, &t);
  return t;
}

// Share of the full offset a point gets: 1 inside or on the border, fading
// linearly to 0 at `band` metres outside it.
double fadeWeight(const _VDPoint& in, const double* xs, const double* ys, double band) {
  // Nonzero covers both 1 (on the border) and 3 (inside), so the weight does not jump at the
  // border line.
  if (intersect(in, xs, ys, china_border::kVertexCount) != 0) return 1.0;
  // Starting at band makes the weight 0 when no edge is near. With a band of 20000, a point 5000 m
  // outside gets (20000 - 5000) / 20000 = 0.75 of the offset.
  double d = band;
  for (unsigned i = 0; i < china_border::kVertexCount; ++i) {
    unsigned j = (i + 1) % china_border::kVertexCount;
    Segment edge{{xs[i], ys[i]}, {xs[j], ys[j]}};
    Mbr widened{std::min(xs[i], xs[j]) - 0.5, std::min(ys[i], ys[j]) - 0.5,
                std::max(xs[i], xs[j]) + 0.5, std::max(ys[i], ys[j]) + 0.5};
    // Skips the trigonometry of distance for edges whose box, widened by half a degree, does not
    // hold the point. The margin has to be looked at again if a band grows, since half a degree of
    // longitude gets shorter towards the north.
    if (widened.contains(in) != 0) d = std::min(d, distance(in, edge));
  }
  return d < band ? (band - d) / band : 0.0;
}

// The box, the polygon and the input must belong to the same system, because the border is tested
// before the offset is applied. The box check comes first as it spares distant points the walk
// over the polygon.
int fadedOffset(const _VDPoint& in, _VDPoint* out, const Mbr& box, const double* xs,
                const double* ys, double band, OffsetFn offset) {
  if (out == nullptr) return 0;
  if (outsideBox(in, box)) {
    *out = in;
    return 0;
  }
  double c = fadeWeight(in, xs, ys, band);
  // The offset is evaluated in full even where c is 0; the next step interpolates between the
  // input (c = 0) and this target (c = 1).
  _VDPoint t = offset(in);
  *out = {in.x + c * (t.x - in.x), in.y + c * (t.y - in.y)};
  return 0;
}

// One latitude band of a piecewise conversion, used for both directions.
struct MercatorRow {
  // Exclusive lower bound of the band, compared with |y|: degrees in kLlToMc, Mercator units in
  // kMcToLl.
  double limit;
  // c[0] and c[1] are the linear terms for x, c[2] to c[8] the polynomial for y by rising power,
  // and c[9] the divisor that scales |y| before the polynomial.
  double c[10];
};

// Rows must stay in falling order of limit, because band takes the first one that fits.
const MercatorRow kLlToMc[6] = {
    {75,
     {-0.0015702102444, 111320.7020616939, 1704480524535203.0, -1.033898737604234e+16,
      2.611266785660388e+16, -3.51496691766537e+16, 2.659570071840392e+16, -1.072501245418824e+16,
      1800819912950474.0, 82.5}},
    {60,
     {0.0008277824516172526, 111320.7020463578, 647795574.6671607, -4082003173.641316,
      10774905663.51142, -15171875531.51559, 12053065338.62167, -5124939663.577472,
      913311935.9512032, 67.5}},
    {45,
     {0.00337398766765, 111320.7020202162, 4481351.045890365, -23393751.19931662, 79682215.47186455,
      -115964993.2797253, 97236711.15602145, -43661946.33752821, 8477230.501135234, 52.5}},
    {30,
     {0.00220636496208, 111320.7020209128, 51751.86112841131, 3796837.749470245, 992013.7397791013,
      -1221952.21711287, 1340652.697009075, -620943.6990984312, 144416.9293806241, 37.5}},
    {15,
     {-0.0003441963504368392, 111320.7020576856, 278.2353980772752, 2485758.690035394,
      6070.750963243378, 54821.18345352118, 9540.606633304236, -2710.55326746645, 1405.483844121726,
      22.5}},
    {0,
     {-0.0003218135878613132, 111320.7020701615, 0.00369383431289, 823725.6402795718,
      0.46104986909093, 2351.343141331292, 1.58060784298199, 8.77738589078284, 0.37238884252424,
      7.45}},
};

// Same row layout and order as kLlToMc, but the limits are Mercator y values and the results are
// degrees.
const MercatorRow kMcToLl[6] = {
    {12890594.86,
     {1.410526172116255e-08, 8.98305509648872e-06, -1.9939833816331, 200.9824383106796,
      -187.2403703815547, 91.6087516669843, -23.38765649603339, 2.57121317296198, -0.03801003308653,
      17337981.2}},
    {8362377.87,
     {-7.435856389565537e-09, 8.983055097726239e-06, -0.78625201886289, 96.32687599759846,
      -1.85204757529826, -59.36935905485877, 47.40033549296737, -16.50741931063887,
      2.28786674699375, 10260144.86}},
    {5591021.0,
     {-3.030883460898826e-08, 8.98305509983578e-06, 0.30071316287616, 59.74293618442277,
      7.357984074871, -25.38371002664745, 13.45380521110908, -3.29883767235584, 0.32710905363475,
      6856817.37}},
    {3481989.83,
     {-1.981981304930552e-08, 8.983055099779535e-06, 0.03278182852591, 40.31678527705744,
      0.65659298677277, -4.44255534477492, 0.85341911805263, 0.12923347998204, -0.04625736007561,
      4482777.06}},
    {1678043.12,
     {3.09191371068437e-09, 8.983055096812155e-06, 6.995724062e-05, 23.10934304144901,
      -0.00023663490511, -0.6321817810242, -0.00663494467273, 0.03430082397953, -0.00466043876332,
      2555164.4}},
    {0,
     {2.890871144776878e-09, 8.983055095805407e-06, -3.068298e-08, 7.47137025468032,
      -3.53937994e-06, -0.02145144861037, -1.234426596e-05, 0.00010322952773, -3.23890364e-06,
      826088.5}},
};

// A value equal to a limit belongs to the lower band: latitude 60 fails 60 < 60 and gets the row
// with limit 45. The last row also catches 0, which no limit lies below.
const MercatorRow& band(const MercatorRow (&rows)[6], double a) {
  for (const MercatorRow& row : rows) {
    if (row.limit < a) return row;
  }
  return rows[5];
}

// Works on absolute values and puts the signs back at the end, so the hemispheres mirror each
// other. The row must have been chosen from the same |p.y|, as the coefficients fit just their own
// band.
_VDPoint convert(const _VDPoint& p, const double* c) {
  double t = std::fabs(p.y) / c[9];
  double x = sign(p.x) * (c[0] + c[1] * std::fabs(p.x));
  double y = c[2] + c[3] * t + c[4] * t * t + c[5] * t * t * t + c[6] * t * t * t * t +
             c[7] * t * t * t * t * t + c[8] * t * t * t * t * t * t;
  return {x, sign(p.y) * y};
}

}  // namespace

// ---- GCJ-02 core -----------------------------------------------------------

thread_local double GcjEncryptor::casm_rr = 0;
// Time of the last accepted reference point; elapsed time is measured from here.
thread_local unsigned GcjEncryptor::casm_t1 = 0;
// Time passed to the latest call that got past the height and flag checks.
thread_local unsigned GcjEncryptor::casm_t2 = 0;
// Earlier point of the speed check, in counts, paired with casm_y1.
thread_local double GcjEncryptor::casm_x1 = 0;
thread_local double GcjEncryptor::casm_y1 = 0;
// Later point of the speed check, in counts, paired with casm_y2. It changes in IniCasm and when a
// speed check runs, not on each call.
thread_local double GcjEncryptor::casm_x2 = 0;
thread_local double GcjEncryptor::casm_y2 = 0;
// Arms the speed check, which runs only while this is exactly 3.
thread_local double GcjEncryptor::casm_f = 0;
// This and the next three hold the last input and output of encrypt in counts; iox and ioy keep
// their old values when a point is refused.
thread_local int GcjEncryptor::iix = 0;
thread_local int GcjEncryptor::iiy = 0;
thread_local int GcjEncryptor::iox = 0;
thread_local int GcjEncryptor::ioy = 0;

// Truncates to whole counts on the way in and on the way out, so results lie on the count grid:
// 116.5 degrees becomes 429465600. A refusal leaves out untouched.
int GcjEncryptor::encrypt(const _VDPoint& in, _VDPoint* out) {
  if (out == nullptr) return -1;
  int x = static_cast<int>(in.x * kUnitsPerDegree);
  int y = static_cast<int>(in.y * kUnitsPerDegree);
  iix = x;
  iiy = y;
  unsigned ox = 0;
  unsigned oy = 0;
  if (wgtochina_lb(1, static_cast<unsigned>(x), static_cast<unsigned>(y), 1, 0, 0, &ox, &oy) != 0)
    return -2;
  iox = static_cast<int>(ox);
  ioy = static_cast<int>(oy);
  *out = {ox / kUnitsPerDegree, oy / kUnitsPerDegree};
  return 0;
}

// The outputs are written on each path, zeros on refusal, and must not be null. A flag of 0 starts
// a new track and returns the position without an offset; other flags apply it.
int GcjEncryptor::wgtochina_lb(int flag, unsigned lng, unsigned lat, int height, int /*week*/,
                               unsigned time, unsigned* outLng, unsigned* outLat) {
  constexpr int kRefused = -27137;
  if (height > 5000) {
    *outLng = 0;
    *outLat = 0;
    return kRefused;
  }
  if (flag == 0) {
    IniCasm(time, lng, lat);
    *outLng = lng;
    *outLat = lat;
    return 0;
  }
  casm_t2 = time;
  // The subtraction is unsigned, so it wraps when the clock does and t is never negative. The
  // branch for t <= 0 therefore means the same time as the reference.
  double t = static_cast<double>(static_cast<unsigned>(time - casm_t1)) / 1000.0;
  if (t <= 0) {
    casm_t1 = time;
    casm_x1 = casm_x2;
    casm_y1 = casm_y2;
    casm_f += 3;
  } else if (t > 120) {
    // The speed is in counts per unit of t. At t = 200 a move of more than 3185 * 200 = 637000
    // counts is refused. That return leaves casm_f at 0, so the next call with t above 120 skips
    // the check and arms it again by adding 3.
    if (casm_f == 3) {
      casm_f = 0;
      casm_x2 = lng;
      casm_y2 = lat;
      double speed = std::sqrt((casm_x2 - casm_x1) * (casm_x2 - casm_x1) +
                               (casm_y2 - casm_y1) * (casm_y2 - casm_y1)) /
                     t;
      if (speed > 3185) {
        *outLng = 0;
        *outLat = 0;
        return kRefused;
      }
    }
    casm_t1 = time;
    casm_x1 = casm_x2;
    casm_y1 = casm_y2;
    casm_f += 3;
  }
  // The offset formulas take degrees relative to 105 east, 35 north.
  double x = lng / kUnitsPerDegree - 105;
  double y = lat / kUnitsPerDegree - 35;
  double phi = (lat / kUnitsPerDegree) * 0.0174532925199433;
  double timeSine = yj_sin2(time * 0.0174532925199433);
  // Offsets in metres. At the centre point with height 1 and time 0 the formulas give 300 and
  // -100, so dx = 300.501 and dy = -99.499.
  double dx = Transform_yj5(x, y) + height * 0.001 + timeSine + 0.5;
  double dy = Transform_yjy5(x, y) + height * 0.001 + timeSine + 0.5;
  double s = yj_sin2(phi);
  double w = 1 - 0.00669342 * s * s;
  // Metres become degrees through the ellipsoid's radius at this latitude: across the meridian
  // 6378245 / sqrt(w), shortened by the cosine, and along it 6335552.7273521 / w^1.5, where the
  // numerator is 6378245 * (1 - 0.00669342).
  double lngDeg =
      (dx * 180) / (std::cos(phi) * (6378245 / std::sqrt(w)) * 3.1415926) + lng / kUnitsPerDegree;
  double latDeg =
      (dy * 180) / ((6335552.7273521 / (w * std::sqrt(w))) * 3.1415926) + lat / kUnitsPerDegree;
  *outLng = static_cast<unsigned>(static_cast<int>(lngDeg * kUnitsPerDegree));
  *outLat = static_cast<unsigned>(static_cast<int>(latDeg * kUnitsPerDegree));
  return 0;
}

// Eastward metres for a point relative to the centre. The nested square root is sqrt(|x|), which
// keeps the term real west of the centre. The sines depend on x alone, with periods of 1/3, 1, 2,
// 6, 24 and 60 degrees.
double GcjEncryptor::Transform_yj5(double x, double y) {
  double r = 300 + x + 2 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * std::sqrt(std::sqrt(x * x));
  r += 0.6667 * (20 * yj_sin2(18.849555921538762 * x) + 20 * yj_sin2(6.283185307179588 * x));
  r += 0.6667 * (20 * yj_sin2(3.141592653589794 * x) + 40 * yj_sin2(1.047197551196598 * x));
  r += 0.6667 * (150 * yj_sin2(0.2617993877991495 * x) + 300 * yj_sin2(0.1047197551196598 * x));
  return r;
}

// Northward counterpart of Transform_yj5. The first pair of sines and the root still take x, while
// the other four sines take y.
double GcjEncryptor::Transform_yjy5(double x, double y) {
  double r = -100 + 2 * x + 3 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * std::sqrt(std::sqrt(x * x));
  r += 0.6667 * (20 * yj_sin2(18.849555921538762 * x) + 20 * yj_sin2(6.283185307179588 * x));
  r += 0.6667 * (20 * yj_sin2(3.141592653589794 * y) + 40 * yj_sin2(1.047197551196598 * y));
  r += 0.6667 * (160 * yj_sin2(0.2617993877991495 * y) + 320 * yj_sin2(0.1047197551196598 * y));
  return r;
}

// The same step from metres to degrees of longitude as in wgtochina_lb, but with the latitude in
// degrees.
double GcjEncryptor::Transform_jy5(double lat, double dx) {
  double s = yj_sin2(lat * 0.0174532925199433);
  double w = 1 - 0.00669342 * s * s;
  return dx * 180 / (std::cos(lat * 0.0174532925199433) * 6378245 / std::sqrt(w) * 3.1415926);
}

// The matching step for latitude, along the meridian.
double GcjEncryptor::Transform_jyj5(double lat, double dy) {
  double s = yj_sin2(lat * 0.0174532925199433);
  double w = 1 - 0.00669342 * s * s;
  return dy * 180 / (6335552.7273521 / (std::sqrt(w) * w) * 3.1415926);
}

// Sine by a series up to the 11th power, after folding the angle into 0 to pi. For a = -4, r
// becomes 4 - pi = 0.858 and the sign flips back to positive, giving 0.757. The series is cut
// short and ends near -0.00045 at pi, so putting std::sin here would shift converted points.
double GcjEncryptor::yj_sin2(double a) {
  double r = std::fabs(a);
  r = r - std::trunc(r / 6.28318530717959) * 6.28318530717959;
  bool negative = a < 0;
  if (r > 3.141592653589793) {
    r -= 3.141592653589793;
    negative = !negative;
  }
  double r2 = r * r;
  double r3 = r2 * r;
  double r5 = r3 * r2;
  double r7 = r5 * r2;
  double r9 = r7 * r2;
  double r11 = r9 * r2;
  double v = r - r3 * 0.166666666666667 + r5 * 0.00833333333333333 - r7 * 0.000198412698412698 +
             r9 * 2.75573192239859e-6 - r11 * 2.50521083854417e-8;
  return negative ? -v : v;
}

// Multiplies and adds, then keeps the remainder modulo 2, halved, so the result lies in 0 to 1
// with 1 excluded. A sum of 7.5 would give (7.5 - 6) / 2 = 0.75. The result is also the next
// state.
double GcjEncryptor::random_yj() {
  casm_rr = casm_rr * 314159269 + 453806245;
  casm_rr = (casm_rr - 2 * std::trunc(casm_rr / 2)) / 2;
  return casm_rr;
}

double GcjEncryptor::r_yj() { return 0; }

// Puts both points at the start position and arms the speed check with casm_f = 3. The generator
// is seeded with time modulo 0.357, or 0.3 when time is 0.
void GcjEncryptor::IniCasm(unsigned time, unsigned lng, unsigned lat) {
  casm_t1 = time;
  casm_t2 = time;
  casm_rr = time == 0 ? 0.3 : time - std::trunc(time / 0.357) * 0.357;
  casm_x1 = lng;
  casm_x2 = lng;
  casm_y1 = lat;
  casm_y2 = lat;
  casm_f = 3;
}

// ---- kr09 offset -------------------------------------------------------------

double _get_delta_r_(double v) { return 2e-5 * std::sin(v * 3000 * kDeg); }
// Like _get_delta_r_, it repeats every 0.12 degrees, since 3000 * 0.12 = 360. This one is an angle
// in radians, the other a radius in degrees.
double _get_delta_t_(double v) { return 3e-6 * std::cos(v * 3000 * kDeg); }

// Treats longitude and latitude as plane coordinates in polar form. The radius is disturbed by the
// latitude and the angle by the longitude, then a constant shift is added.
int kr_encrypt(const _VDPoint& in, _VDPoint* out) {
  if (out == nullptr) return 0;
  double z = std::sqrt(in.x * in.x + in.y * in.y) + _get_delta_r_(in.y);
  double theta = std::atan2(in.y, in.x) + _get_delta_t_(in.x);
  *out = {z * std::cos(theta) + 0.0065, z * std::sin(theta) + 0.006};
  return 1;
}

// Undoes the shift first, then the polar disturbance. The disturbance is evaluated at the
// shifted-back point, not at the unknown original, so this is a close inverse and not an exact
// one.
int kr_decrypt(const _VDPoint& in, _VDPoint* out) {
  if (out == nullptr) return 0;
  double x = in.x - 0.0065;
  double y = in.y - 0.006;
  double z = std::sqrt(x * x + y * y) - _get_delta_r_(y);
  double theta = std::atan2(y, x) - _get_delta_t_(x);
  *out = {z * std::cos(theta), z * std::sin(theta)};
  return 1;
}

// ---- conversions with the border -----------------------------------------------

int wgsll_to_gcjll(const _VDPoint& in, _VDPoint* out) {
  return fadedOffset(in, out, china_border::kWgsBox, china_border::kWgsX, china_border::kWgsY,
                     20000, &gcjTarget);
}

// Uses the GCJ-02 polygon and a fade band twice as wide as that of wgsll_to_gcjll.
int gcjll_to_krll(const _VDPoint& in, _VDPoint* out) {
  return fadedOffset(in, out, china_border::kGcjBox, china_border::kGcjX, china_border::kGcjY,
                     40000, &krTarget);
}

// The second step tests the intermediate point against the GCJ-02 border, so the two fades are
// weighted separately.
int wgsll_to_krll(const _VDPoint& in, _VDPoint* out) {
  if (out == nullptr) return 0;
  _VDPoint gcj{};
  wgsll_to_gcjll(in, &gcj);
  return gcjll_to_krll(gcj, out);
}

// The order of the tests matters: each exit removes cases the later, costlier ones need not
// handle, and the search is left for points outside the polygon that the fade still moves.
int krll_to_gcjll(const _VDPoint& in, _VDPoint* out) {
  if (out == nullptr) return -1;
  if (outsideBox(in, china_border::kKrBox)) {
    *out = in;
    return 0;
  }
  _VDPoint t{};
  gcjll_to_krll(in, &t);
  // If the forward conversion leaves the point where it is, the point is its own inverse.
  if (std::fabs(in.x - t.x) < kEps && std::fabs(in.y - t.y) < kEps) {
    *out = in;
    return 0;
  }
  if (intersect(in, china_border::kKrX, china_border::kKrY, china_border::kVertexCount) != 0) {
    kr_decrypt(in, out);
    return 0;
  }
  // Samples 0.03 degrees to each side in steps of 0.001, that is 61 * 61 = 3721 forward
  // conversions, so this is by far the slowest path.
  if (decrypt_pt(in, &gcjll_to_krll, 0.001, 0.03, out) != 0) {
    *out = in;
    return -1;
  }
  return 0;
}

// ---- searched inverse -------------------------------------------------------------

namespace {
// Truncates towards zero. The 64-bit type is needed because 180 degrees is 18000000000 counts.
std::int64_t units(double degrees) { return static_cast<std::int64_t>(degrees * 1e8); }
}  // namespace

// Tabulates f on a square grid around q, both edges included. step must not be 0 and f must be
// callable.
std::vector<pairpoint_t> load_geo_dict(const _VDPoint& q, ForwardFn f, double step, double radius) {
  // Adding 0.5 rounds the quotient, so 0.06 / 0.001 gives 60 even if the division lands just below
  // it.
  int n = static_cast<int>(2 * radius / step + 0.5);
  std::vector<pairpoint_t> dict;
  // Must precede reserve, where a negative count would turn into a huge unsigned size.
  if (n < 0) return dict;
  dict.reserve(static_cast<std::size_t>(n + 1) * static_cast<std::size_t>(n + 1));
  for (int i = 0; i <= n; ++i) {
    for (int j = 0; j <= n; ++j) {
      _VDPoint s{q.x - radius + i * step, q.y - radius + j * step};
      _VDPoint image{};
      f(s, &image);
      dict.push_back({units(s.x), units(s.y), units(image.x), units(image.y)});
    }
  }
  return dict;
}

// Compares the images, not the sample positions, with q. The window is a square with inclusive
// sides, and the indices come back in table order.
std::vector<std::size_t> get_near_points(const std::vector<pairpoint_t>& dict, const _VDPoint& q,
                                         double radius) {
  std::int64_t qx = units(q.x);
  std::int64_t qy = units(q.y);
  std::int64_t r = units(radius);
  std::vector<std::size_t> near;
  for (std::size_t i = 0; i < dict.size(); ++i) {
    if (dict[i].fx >= qx - r && dict[i].fx <= qx + r && dict[i].fy >= qy - r &&
        dict[i].fy <= qy + r) {
      near.push_back(i);
    }
  }
  return near;
}

int decrypt_pt(const _VDPoint& q, ForwardFn f, double step, double radius, _VDPoint* out) {
  if (out == nullptr) return -1;
  std::vector<pairpoint_t> dict = load_geo_dict(q, f, step, radius);
  std::vector<std::size_t> near = get_near_points(dict, q, radius);
  if (near.empty()) return -1;
  double qx = static_cast<double>(units(q.x));
  double qy = static_cast<double>(units(q.y));
  double sumX = 0;
  double sumY = 0;
  double weights = 0;
  for (std::size_t index : near) {
    const pairpoint_t& p = dict[index];
    double l = std::hypot(static_cast<double>(p.fx) - qx, static_cast<double>(p.fy) - qy);
    // The coordinates are whole counts, so below 1 means an exact hit. Returning here also keeps
    // the divisions by l away from zero.
    if (l < 1) {
      *out = {p.sx / 1e8, p.sy / 1e8};
      return 0;
    }
    sumX += static_cast<double>(p.sx - p.fx) / l;
    sumY += static_cast<double>(p.sy - p.fy) / l;
    weights += 1 / l;
  }
  *out = {q.x + (sumX / weights) / 1e8, q.y + (sumY / weights) / 1e8};
  return 0;
}

// ---- predicates and distances -------------------------------------------------------

int Mbr::contains(const _VDPoint& p) const {
  if (p.x > minx && p.x < maxx && p.y > miny && p.y < maxy) return 3;
  if (std::fabs(p.x - minx) <= kEps || std::fabs(p.x - maxx) <= kEps ||
      std::fabs(p.y - miny) <= kEps || std::fabs(p.y - maxy) <= kEps) {
    return 2;
  }
  return 0;
}

// The tolerance is inclusive and applies to each axis on its own in the point version.
bool equal(double a, double b) { return std::fabs(a - b) <= kEps; }
bool equal(_VDPoint a, _VDPoint b) { return equal(a.x, b.x) && equal(a.y, b.y); }

// The box test limits the infinite line of cross to the segment, ends included.
bool intersect(const _VDPoint& p, const Segment& s) {
  return inBox(p, s) && std::fabs(cross(s, p)) <= kEps;
}

int intersect(const Segment& a, const Segment& b) {
  // Besides being cheap, this is what separates collinear segments with a gap: their cross
  // products are zero and would otherwise end in the answer 3.
  if (std::min(a.start.x, a.end.x) > std::max(b.start.x, b.end.x) ||
      std::min(b.start.x, b.end.x) > std::max(a.start.x, a.end.x) ||
      std::min(a.start.y, a.end.y) > std::max(b.start.y, b.end.y) ||
      std::min(b.start.y, b.end.y) > std::max(a.start.y, a.end.y)) {
    return 0;
  }
  double d1 = cross(b, a.start);
  double d2 = cross(b, a.end);
  // Both ends of a strictly on one side of b's line rule out a meeting.
  if (d1 * d2 > 0) return 0;
  if (std::fabs(d1) <= kEps && intersect(a.start, b) && !intersect(a.end, b)) return 1;
  if (std::fabs(d2) <= kEps && intersect(a.end, b) && !intersect(a.start, b)) return 1;
  double e1 = cross(a, b.start);
  double e2 = cross(a, b.end);
  if (e1 * e2 > 0) return 0;
  // Neither end of b on a's line is a proper crossing, one end is a touch, both mean collinear.
  // The diagonals (0,0)-(2,2) and (0,2)-(2,0) give e1 = -4 and e2 = 4, hence 2.
  if (std::fabs(e1) > kEps) return std::fabs(e2) > kEps ? 2 : 1;
  return std::fabs(e2) > kEps ? 1 : 3;
}

// Casts a ray eastwards and counts crossings; an odd count means inside. The vertices may run in
// either direction, and the last joins the first. The far end at x = 1000 must lie beyond the
// polygon and p.
int intersect(const _VDPoint& p, const double* xs, const double* ys, unsigned n) {
  if (n == 0) return 0;
  Segment ray{p, {1000, p.y}};
  unsigned count = 0;
  for (unsigned i = 0; i < n; ++i) {
    unsigned j = (i + 1) % n;
    Segment edge{{xs[i], ys[i]}, {xs[j], ys[j]}};
    // Has to come before horizontal edges are skipped, or a point on such an edge would not be
    // reported as on the border.
    if (intersect(p, edge)) return 1;
    if (ys[i] == ys[j]) continue;
    double upper = std::max(ys[i], ys[j]);
    // A vertex on the ray counts just for edges whose upper end it is. A border passing through it
    // adds 1, a peak adds 2 and a valley 0, so the parity stays right.
    if (intersect(edge.start, ray)) {
      if (std::fabs(edge.start.y - upper) <= kEps) ++count;
    } else if (intersect(edge.end, ray)) {
      if (std::fabs(edge.end.y - upper) <= kEps) ++count;
    } else if (intersect(edge, ray) == 2) {
      ++count;
    }
  }
  return count % 2 == 1 ? 3 : 0;
}

// The haversine form keeps its precision for points close together, where the arc cosine in
// distance loses digits.
double distance_ex(const _VDPoint& a, const _VDPoint& b) {
  double latA = a.y * kDeg;
  double latB = b.y * kDeg;
  double sLat = std::sin((latA - latB) / 2);
  double sLng = std::sin((a.x * kDeg - b.x * kDeg) / 2);
  return 2 * std::asin(std::sqrt(sLat * sLat + std::cos(latA) * std::cos(latB) * sLng * sLng)) *
         kEarthRadius;
}

// The foot lies on the infinite line and may fall beyond the ends. It is computed in plain
// degrees, without scaling longitude by latitude. For p = (1,1) and (0,0)-(2,0), u = 0.5 and the
// foot is (1,0).
_VDPoint project(const _VDPoint& p, const Segment& s) {
  double dx = s.end.x - s.start.x;
  double dy = s.end.y - s.start.y;
  // A segment without length would divide by zero below.
  if (std::fabs(dx) <= kEps && std::fabs(dy) <= kEps) return s.start;
  double u = ((p.x - s.start.x) * dx + (p.y - s.start.y) * dy) / (dx * dx + dy * dy);
  return {s.start.x + u * dx, s.start.y + u * dy};
}

// The foot counts if it lies within the segment; otherwise the nearer end does.
double distance(const _VDPoint& p, const Segment& s) {
  _VDPoint foot = project(p, s);
  if (inBox(foot, s)) return distance_ex(p, foot);
  return std::min(distance_ex(p, s.start), distance_ex(p, s.end));
}

double distance(const _VDPoint& a, const _VDPoint& b) {
  double latA = a.y * kDeg;
  double latB = b.y * kDeg;
  double c = std::cos(latA) * std::cos(latB) * std::cos(a.x * kDeg - b.x * kDeg) +
             std::sin(latA) * std::sin(latB);
  // Rounding can push c just past 1 for equal points, and acos would then return NaN.
  return std::acos(std::clamp(c, -1.0, 1.0)) * kEarthRadius;
}

// ---- Mercator -------------------------------------------------------------------------

_VDPoint ll2mc(const _VDPoint& ll) {
  // The floor affects the choice of row alone; convert still receives the original latitude.
  double a = std::max(std::fabs(ll.y), 1e-7);
  return convert(ll, band(kLlToMc, a).c);
}

_VDPoint mc2ll(const _VDPoint& mc) {
  constexpr double kLimit = 20037508.342;
  _VDPoint p{std::clamp(mc.x, -kLimit, kLimit), mc.y};
  // Moves y off the equator while keeping its side: 0 becomes 1e-6 and -5e-7 becomes -1e-6, so the
  // last row matches by its limit of 0.
  if (p.y >= 0 && p.y < 1e-6) p.y = 1e-6;
  if (p.y > -1e-6 && p.y < 0) p.y = -1e-6;
  p.y = std::clamp(p.y, -kLimit, kLimit);
  return convert(p, band(kMcToLl, std::fabs(p.y)).c);
}

// ---- distances and angles ----------------------------------------------------------------

double getDistance(double lng1, double lng2, double lat1, double lat2) {
  constexpr double kEpsilon = 2.220446049250313e-16;  // 2^-52
  double x =
      std::cos(lng2 - lng1) * std::cos(lat2) * std::cos(lat1) + std::sin(lat2) * std::sin(lat1);
  // Snaps values at or slightly past the ends to exactly 1 or -1, so acos stays in its domain and
  // equal points give 0.
  if (1 - x < kEpsilon) x = 1;
  if (1 + x < kEpsilon) x = -1;
  return std::acos(x) * kEarthRadius;
}

double getDistanceByMC(_VDPoint a, _VDPoint b) {
  _VDPoint la = mc2ll(a);
  _VDPoint lb = mc2ll(b);
  return getDistance(toRadians(la.x), toRadians(lb.x), toRadians(la.y), toRadians(lb.y));
}

// Longitude wraps but latitude is cut off at 74 degrees, so two points at latitudes 80 and 85 on
// one meridian are 0 m apart.
double getDistanceByLL(_VDPoint a, _VDPoint b) {
  a.x = getLoop(a.x, -180, 180);
  b.x = getLoop(b.x, -180, 180);
  a.y = getRange(a.y, -74, 74);
  b.y = getRange(b.y, -74, 74);
  return getDistance(toRadians(a.x), toRadians(b.x), toRadians(a.y), toRadians(b.y));
}

double toRadians(double v) { return v * kPiF / 180; }
double toDegrees(double v) { return v * 180 / kPiF; }
double getRange(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

// Both ends are kept as they are: with -180 and 180, the value 190 becomes -170 while 180 stays
// 180.
double getLoop(double v, double lo, double hi) {
  // A non-finite value or an empty range would never leave the loops.
  if (!std::isfinite(v) || !(hi > lo)) return v;
  while (v > hi) v -= hi - lo;
  while (v < lo) v += hi - lo;
  return v;
}

// Changes the angle in place. 360 is left as 360 and not turned into 0.
void Geo_RestrictAngle360(double& a) {
  if (!std::isfinite(a)) return;
  while (a < 0) a += 360;
  while (a > 360) a -= 360;
}

// Heading in degrees clockwise from the positive y axis, as dx is the first argument of atan2. A
// target straight towards negative x gives -90, which becomes 270. z takes part in the equality
// test alone.
double Geo_VectorAngle(_VDPoint3& from, _VDPoint3& to) {
  if (from.x == to.x && from.y == to.y && from.z == to.z) return 0;
  double a = toDegrees(std::atan2(to.x - from.x, to.y - from.y));
  Geo_RestrictAngle360(a);
  return a;
}

}  // namespace _korva_vi
