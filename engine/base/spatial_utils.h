// Geometry tools of the engine: clipping of polylines and points to a
// rectangular window (Liang-Barsky), Douglas-Peucker simplification with a
// tolerance derived from the zoom level, and Bezier smoothing of
// three-dimensional polylines. Points are in hundredths of a map unit
// (CComplexPt); windows are tagMBR boxes. Pure functions on their arguments:
// no shared state, no locking.
#pragma once

#include "engine/base/CComplexPt.h"

namespace _korva_vi {

struct MinDistResult {
  double dist2;     // squared distance
  _VPoint query;    // the point measured
  _VPoint nearest;  // nearest point of the segment, truncated toward zero
};

// Methods arrive as plain numbers; the fixed underlying type keeps one that
// names no method a valid value, which level_to_precision answers with its
// default.
enum SmoothMethod : int {
  SMOOTH_SQUARE_LOG = 0,
  SMOOTH_LINEAR_LOG = 1,
  SMOOTH_POWER = 2,
};

// One point of the Bezier smoothing, relative to the first input point;
// flag marks the last point of an input part.
struct tagMarkPoint {
  float x, y, z;
  int flag;
};

// A curve parameter: t in 0..1, the cumulative scaled length, and the mark
// copied to the evaluated point.
struct tagMarkRatio {
  float t;
  float len;
  int mark;
};

// Equal when x, y and z each differ by less than 1e-6.
bool operator==(const _VPointF3& a, const _VPointF3& b);

using CVMarkPointArray = CVArray<tagMarkPoint, const tagMarkPoint&>;
using CVMarkRatioArray = CVArray<tagMarkRatio, const tagMarkRatio&>;
using CVPointF3Array = CVArray<_VPointF3, const _VPointF3&>;
using CVComplexPt3DArray = CVArray<CComplexPt3D, const CComplexPt3D&>;

// Clips segment a->b to w into a2, b2: -1 outside, 0 inside unchanged, 1 start
// moved, 10 end moved, 11 both. A segment on the window's edge is inside.
int liang_barsky(const _VPoint& a, const _VPoint& b, const tagMBR& w, _VPoint* a2, _VPoint* b2);
// 11 -> (1, 1), 10 -> (0, 1), 1 -> (1, 0), anything else -> (0, 0).
void _get_status_(int code, int& startClipped, int& endClipped);
// The inside parts of a polyline, concatenated into out: out's point count,
// -1 for null arguments or fewer than 2 points, -2 for an inconsistent clip.
int line_clip(const CVPointArray* in, const tagMBR& w, CVPointArray* out);
// Every part clipped; out is cleaned first and keeps type and bounds 0. Its
// part count, -1 for null arguments, -2 when a part cannot be clipped.
int line_clip(const CComplexPt* in, const tagMBR& w, CComplexPt* out);
// The points strictly inside w, part by part; out's part count or -1.
int point_clip(const CComplexPt* in, const tagMBR& w, CComplexPt* out);

double level_to_precision(int level, SmoothMethod m);
// Squared distance from p to segment ab, also stored in r.
double _distance2(const _VPoint& p, const _VPoint& a, const _VPoint& b, MinDistResult& r);
// Keeps the points that deviate at least tol whole units (points are in
// hundredths): the kept count, or -1 for fewer than 2 points.
int douglas_peucker(const CVPointArray& in, CVPointArray& out, double tol);
// The same over in[start .. start + count - 1]; -1 when count < 2 or the
// range does not lie inside in.
int douglas_peucker_ex(const CVPointArray& in, int start, int count, CVPointArray& out, double tol);
// With tol = 4 * 2^(18 - level).
int smooth_dp(const CVPointArray& in, CVPointArray& out, int level);
int smooth_dp_ex(const CVPointArray& in, int start, int count, CVPointArray& out, int level);
// Every part simplified and appended to out (which is not cleaned); out takes
// in's type and bounds. ring keeps a closed ring's first point out of the
// first range. Out's part count, or 0 for a level outside 1..22 or null.
int smooth_dp(const CComplexPt* in, int level, CComplexPt* out, int ring);
// Each part's range start .. start + count - 1; 0 for count < 1, start < 0,
// a level outside 1..20 or null.
int smooth_dp_ex(const CComplexPt* in, int start, int count, int level, CComplexPt* out);

// Smooths three-dimensional polylines, appending to out a geometry of the
// same type, bounds and part count for each input one. 1, or 0 for empty
// input, more than 10000 points or a failed run.
int BezierSmooth(CVComplexPt3DArray& in, CVComplexPt3DArray& out, float scale);
// The steps of the smoothing.
int BerzierSoomth(CVMarkPointArray& run, CVMarkPointArray& out, float scale);
int GetBezierInsertPoint(CVMarkPointArray& ctrl, CVMarkRatioArray& ratios, CVMarkPointArray& out);
int BezierSmooth(const CVMarkPointArray& ctrl, const CVMarkRatioArray& ratios,
                 CVMarkPointArray& out);
void InsertPonit(const tagMarkPoint& from, const tagMarkPoint& to, float d, tagMarkPoint& out);
// The cosine at b between b->a and b->c in the x-y plane: 1, or 0 (cos = 0)
// when either length times scale is below 2.
int CacluateTwoLineCosAngle(_VPointF3& a, _VPointF3& b, _VPointF3& c, float& cos, float scale);
// The Bezier curve of ctrl at every t of ts.
CVPointF3Array BezierSmooth(const CVPointF3Array& ctrl, const CVArray<float, float>& ts);

}  // namespace _korva_vi
