/*
 * Clips polylines and points to a rectangle, thins polylines by deviation and smooths
 * three-dimensional ones. Clipping runs segments through liang_barsky, and line_clip joins the
 * pieces by its result codes. Simplification ends in douglas_peucker_ex, where MarkKept clears
 * keep flags and the surviving points are then copied. Smoothing chains all parts into one float
 * sequence, splits it into runs, curves each run window by window and cuts the result back into
 * parts at flagged points, so the flags must survive the steps between.
 */
#include "engine/base/spatial_utils.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>
#include <vector>

namespace _korva_vi {
namespace {

// Saturates before casting, because converting a NaN or an out-of-range double to int is undefined
// in C++. The fraction is cut toward zero: -7.9 gives -7.
int Truncate(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(v);
}

// When from exceeds to, just first and last are added, as for a piece that enters and leaves the
// window within one segment.
void AppendRange(CVPointArray* out, const _VPoint& first, const CVPointArray& in, int from, int to,
                 const _VPoint* last) {
  out->Add(first);
  for (int j = from; j <= to; ++j) out->Add(in[j]);
  if (last != nullptr) out->Add(*last);
}

// The tolerance halves with each level: 8 at level 17, 4 at 18, 1 at 20.
double Tolerance(int level) { return 4.0 * std::pow(2.0, 18 - level); }

// Marks the points of in[first .. last] that Douglas-Peucker keeps. An
// explicit stack, so long lines cannot exhaust the call stack.
void MarkKept(const CVPointArray& in, int first, int last, double tol,
              std::vector<unsigned char>& keep) {
  // Squared here so the loop can compare squared distances without roots. A tolerance of 4 whole
  // units is 400 hundredths, so the limit is 160000.
  const double limit = (tol * 100) * (tol * 100);
  std::vector<std::pair<int, int>> ranges{{first, last}};
  while (!ranges.empty()) {
    const auto [i, j] = ranges.back();
    ranges.pop_back();
    if (j <= i + 1) continue;
    int best = -1;
    double bestDistance = -1;
    for (int k = i + 1; k < j; ++k) {
      MinDistResult r;
      const double d = _distance2(in[k], in[i], in[j], r);
      if (d > bestDistance) {
        bestDistance = d;
        best = k;
      }
    }
    // The farthest point stays and splits the range in two. Otherwise the points strictly between
    // i and j are cleared.
    if (bestDistance >= limit) {
      ranges.push_back({best, j});
      ranges.push_back({i, best});
    } else {
      std::fill(keep.begin() + (i + 1 - first), keep.begin() + (j - first), 0);
    }
  }
}

// ---- Bezier helpers ----

float Length2D(const tagMarkPoint& a, const tagMarkPoint& b) {
  return std::hypot(b.x - a.x, b.y - a.y);
}

bool Coincide(const tagMarkPoint& a, const tagMarkPoint& b) {
  return std::fabs(a.x - b.x) < 1e-6f && std::fabs(a.y - b.y) < 1e-6f &&
         std::fabs(a.z - b.z) < 1e-6f;
}

// Bernstein weights of n control points at t, computed directly so t = 1
// (and t = 0) give the end points exactly.
std::vector<double> Weights(int n, double t) {
  // n must be at least 1. The binomial is carried from weight to weight: for n = 3 it runs 1, 2,
  // 1, so t = 0.5 gives 0.25, 0.5, 0.25. At the ends pow(0, 0) is 1, which leaves a single weight
  // of 1.
  std::vector<double> w(static_cast<size_t>(n));
  double binomial = 1;
  for (int k = 0; k < n; ++k) {
    w[static_cast<size_t>(k)] = binomial * std::pow(1 - t, n - 1 - k) * std::pow(t, k);
    binomial = binomial * (n - 1 - k) / (k + 1);
  }
  return w;
}

// Compares with the last point only, which is enough to drop the joint that consecutive pieces
// share. The flag is merged because the final cut into parts depends on it.
void AppendDistinct(CVMarkPointArray& out, const tagMarkPoint& p) {
  if (out.GetSize() > 0 && Coincide(out[out.GetSize() - 1], p)) {
    out[out.GetSize() - 1].flag |= p.flag;
    return;
  }
  out.Add(p);
}

_VPointF3 AsF3(const tagMarkPoint& p) { return {p.x, p.y, p.z}; }

}  // namespace

bool operator==(const _VPointF3& a, const _VPointF3& b) {
  return std::fabs(a.x - b.x) < 1e-6f && std::fabs(a.y - b.y) < 1e-6f &&
         std::fabs(a.z - b.z) < 1e-6f;
}

// ---- clipping ----

int liang_barsky(const _VPoint& a, const _VPoint& b, const tagMBR& w, _VPoint* a2, _VPoint* b2) {
  if (a2 == nullptr || b2 == nullptr) return -1;
  *a2 = a;
  *b2 = b;
  const double dx = static_cast<double>(b.x) - a.x;
  const double dy = static_cast<double>(b.y) - a.y;
  // A point a + u * (dx, dy) is inside when u * p[i] <= q[i] for all four edges. For a = (0, 5), b
  // = (20, 5) and a window of x 5..10, y 0..10, the left edge gives u1 = 0.25 and the right edge
  // u2 = 0.5, so the piece runs from (5, 5) to (10, 5) with code 11.
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {static_cast<double>(a.x) - w.minX, static_cast<double>(w.maxX) - a.x,
                       static_cast<double>(a.y) - w.minY, static_cast<double>(w.maxY) - a.y};
  double u1 = 0, u2 = 1;
  for (int i = 0; i < 4; ++i) {
    if (std::fabs(p[i]) < 1e-5 && q[i] < 0) return -1;
    if (p[i] != 0) {
      const double r = q[i] / p[i];
      if (p[i] < 0) u1 = std::max(u1, r);
      if (p[i] > 0) u2 = std::min(u2, r);
    }
    if (u1 > u2) return -1;
  }
  int code = 0;
  if (u2 < 1) {
    *b2 = {Truncate(a.x + u2 * dx), Truncate(a.y + u2 * dy)};
    code += 10;
  }
  if (u1 > 0) {
    *a2 = {Truncate(a.x + u1 * dx), Truncate(a.y + u1 * dy)};
    code += 1;
  }
  return code;
}

void _get_status_(int code, int& startClipped, int& endClipped) {
  startClipped = (code == 11 || code == 1) ? 1 : 0;
  endClipped = (code == 11 || code == 10) ? 1 : 0;
}

int line_clip(const CVPointArray* in, const tagMBR& w, CVPointArray* out) {
  if (in == nullptr || out == nullptr || in->GetSize() < 2) return -1;
  out->RemoveAll();
  const int n = in->GetSize();
  // start opens the current inside piece, and in[k + 1] is the input point that follows it. Until
  // something is clipped, the piece begins at in[0] itself.
  _VPoint start = (*in)[0];
  int k = 0;
  int code = 0;
  for (int i = 1; i < n; ++i) {
    _VPoint a2, b2;
    code = liang_barsky((*in)[i - 1], (*in)[i], w, &a2, &b2);
    if (code == -1) {
      k = i;
      continue;
    }
    int entered = 0, left = 0;
    _get_status_(code, entered, left);
    if (entered) {
      // A segment that enters begins outside, so the one before it was rejected or left the
      // window, and both cases set k to i - 1. For the first segment k is still 0. Any other k
      // means the clip results contradict each other.
      if (k != i - 1) return -2;
      start = a2;
    }
    if (left) {
      AppendRange(out, start, *in, k + 1, i - 1, &b2);
      if (i == n - 1) return out->GetSize();
      k = i;
    }
  }
  // The last segment ended inside, so its piece is still open. If a five-point line enters during
  // segment 1-2, k is 1 and the output is the crossing followed by points 2, 3 and 4.
  if (code == 0 || code == 1) AppendRange(out, start, *in, k + 1, n - 1, nullptr);
  return out->GetSize();
}

int line_clip(const CComplexPt* in, const tagMBR& w, CComplexPt* out) {
  if (in == nullptr || out == nullptr) return -1;
  out->Clean();
  for (int i = 0; i < in->GetPartSize(); ++i) {
    CVPointArray clipped;
    // A part with fewer than two points fails the whole call, and out then holds the parts clipped
    // before it.
    if (line_clip(in->GetPart(i), w, &clipped) < 0) return -2;
    if (clipped.GetSize() > 0) out->AddPart(&clipped);
  }
  return out->GetPartSize();
}

int point_clip(const CComplexPt* in, const tagMBR& w, CComplexPt* out) {
  if (in == nullptr || out == nullptr) return -1;
  out->Clean();
  for (int i = 0; i < in->GetPartSize(); ++i) {
    const CVPointArray* part = in->GetPart(i);
    CVPointArray inside;
    for (int j = 0; j < part->GetSize(); ++j) {
      const _VPoint& p = (*part)[j];
      if (w.minX < p.x && p.x < w.maxX && w.minY < p.y && p.y < w.maxY) inside.Add(p);
    }
    if (inside.GetSize() > 0) out->AddPart(&inside);
  }
  return out->GetPartSize();
}

// ---- simplification ----

double level_to_precision(int level, SmoothMethod m) {
  const double l = level * std::log(2.6);
  switch (m) {
    case SMOOTH_SQUARE_LOG: return 2.6 * l * l + 100;
    case SMOOTH_LINEAR_LOG: return 65 * l + 100;
    case SMOOTH_POWER: return 4 * std::pow(2.0, level);
    default: return 100;
  }
}

// Uses the vectors a - b and a - p, so t is the fraction of the way from a to b. For a = (0, 0), b
// = (10, 0), p = (4, 3): e is 100, t is 0.4, nearest is (4, 0), cross is 30 and the result is 900
// / 100 = 9.
double _distance2(const _VPoint& p, const _VPoint& a, const _VPoint& b, MinDistResult& r) {
  const double abx = static_cast<double>(a.x) - b.x, aby = static_cast<double>(a.y) - b.y;
  const double apx = static_cast<double>(a.x) - p.x, apy = static_cast<double>(a.y) - p.y;
  const double e = abx * abx + aby * aby;
  r.query = p;
  // With integer coordinates this means a and b coincide, as the ends of a closed ring do; it also
  // prevents dividing by zero below.
  if (std::fabs(e) < 1e-5) {
    r.nearest = a;
    r.dist2 = apx * apx + apy * apy;
    return r.dist2;
  }
  const double t = (abx * apx + aby * apy) / e;
  if (t < 0 || t > 1) {
    const double bpx = static_cast<double>(b.x) - p.x, bpy = static_cast<double>(b.y) - p.y;
    const double da = apx * apx + apy * apy, db = bpx * bpx + bpy * bpy;
    r.nearest = da < db ? a : b;
    r.dist2 = std::min(da, db);
    return r.dist2;
  }
  r.nearest = {Truncate(a.x - t * abx), Truncate(a.y - t * aby)};
  const double cross = abx * apy - aby * apx;
  // Taken from the cross product and not from nearest, whose truncation would distort the
  // distance.
  r.dist2 = cross * cross / e;
  return r.dist2;
}

int douglas_peucker_ex(const CVPointArray& in, int start, int count, CVPointArray& out,
                       double tol) {
  if (count < 2 || start < 0 || start > in.GetSize() - count) return -1;
  std::vector<unsigned char> keep(static_cast<size_t>(count), 1);
  MarkKept(in, start, start + count - 1, tol, keep);
  out.RemoveAll();
  for (int k = 0; k < count; ++k) {
    if (keep[static_cast<size_t>(k)]) out.Add(in[start + k]);
  }
  return out.GetSize();
}

int douglas_peucker(const CVPointArray& in, CVPointArray& out, double tol) {
  return douglas_peucker_ex(in, 0, in.GetSize(), out, tol);
}

int smooth_dp(const CVPointArray& in, CVPointArray& out, int level) {
  return douglas_peucker(in, out, Tolerance(level));
}

int smooth_dp_ex(const CVPointArray& in, int start, int count, CVPointArray& out, int level) {
  return douglas_peucker_ex(in, start, count, out, Tolerance(level));
}

int smooth_dp(const CComplexPt* in, int level, CComplexPt* out, int ring) {
  if (in == nullptr || out == nullptr || level < 1 || level > 22) return 0;
  for (int i = 0; i < in->GetPartSize(); ++i) {
    const CVPointArray* part = in->GetPart(i);
    CVPointArray simplified;
    if (ring && part->GetSize() > 0) {
      // A closed ring repeats its first point last: leave it out of the
      // first range so that range does not collapse.
      CVPointArray rest;
      for (int j = 1; j < part->GetSize(); ++j) rest.Add((*part)[j]);
      CVPointArray kept;
      smooth_dp(rest, kept, level);
      // For a ring A B C D A the simplified range is B C D A, so A and B both stay at any level. A
      // range from A to A would measure distances to a single point.
      simplified.Add((*part)[0]);
      simplified.Append(kept);
    } else {
      smooth_dp(*part, simplified, level);
    }
    if (simplified.GetSize() > 0) out->AddPart(&simplified);
  }
  out->SetType(in->GetType());
  out->SetMBR(in->GetMBR());
  return out->GetPartSize();
}

int smooth_dp_ex(const CComplexPt* in, int start, int count, int level, CComplexPt* out) {
  if (in == nullptr || out == nullptr || count < 1 || start < 0 || level < 1 || level > 20)
    return 0;
  for (int i = 0; i < in->GetPartSize(); ++i) {
    CVPointArray simplified;
    // The same index range applies to each part. A part too short for it leaves simplified empty
    // and is dropped, so part indexes may shift.
    smooth_dp_ex(*in->GetPart(i), start, count, simplified, level);
    if (simplified.GetSize() > 0) out->AddPart(&simplified);
  }
  out->SetType(in->GetType());
  out->SetMBR(in->GetMBR());
  return out->GetPartSize();
}

// ---- Bezier smoothing ----

int BezierSmooth(const CVMarkPointArray& ctrl, const CVMarkRatioArray& ratios,
                 CVMarkPointArray& out) {
  if (ctrl.GetSize() == 0 || ratios.GetSize() == 0) return 0;
  const int n = ctrl.GetSize();
  out.SetSize(0, -1);
  out.SetSize(ratios.GetSize(), -1);
  for (int r = 0; r < ratios.GetSize(); ++r) {
    const double t = ratios[r].t;
    if (std::fabs(1 - t) < 1e-5) {
      const tagMarkPoint& last = ctrl[n - 1];
      out[r].x = last.x;
      out[r].y = last.y;
      out[r].z = last.z;
      break;
    }
    const std::vector<double> w = Weights(n, t);
    double x = 0, y = 0, z = 0;
    for (int k = 0; k < n; ++k) {
      x += w[static_cast<size_t>(k)] * ctrl[k].x;
      y += w[static_cast<size_t>(k)] * ctrl[k].y;
      z += w[static_cast<size_t>(k)] * ctrl[k].z;
    }
    out[r] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), ratios[r].mark};
  }
  return 1;
}

CVPointF3Array BezierSmooth(const CVPointF3Array& ctrl, const CVArray<float, float>& ts) {
  CVPointF3Array out;
  const int n = ctrl.GetSize();
  if (n == 0) return out;
  for (int r = 0; r < ts.GetSize(); ++r) {
    const std::vector<double> w = Weights(n, ts[r]);
    double x = 0, y = 0, z = 0;
    for (int k = 0; k < n; ++k) {
      x += w[static_cast<size_t>(k)] * ctrl[k].x;
      y += w[static_cast<size_t>(k)] * ctrl[k].y;
      z += w[static_cast<size_t>(k)] * ctrl[k].z;
    }
    out.Add(_VPointF3{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
  }
  return out;
}

// ratios must arrive with each control point's cumulative length in len; t is filled in here as
// its share of the total. The last control point is added unchanged, so the curve ends exactly on
// it.
int GetBezierInsertPoint(CVMarkPointArray& ctrl, CVMarkRatioArray& ratios, CVMarkPointArray& out) {
  const int n = ctrl.GetSize();
  if (n < 3 || ratios.GetSize() != n) return 0;
  const float total = ratios[n - 1].len;
  if (!(total > 0)) return 0;
  for (int k = 0; k < n; ++k) ratios[k].t = ratios[k].len / total;
  CVMarkRatioArray params;
  for (int k = 0; k + 1 < n; ++k) {
    params.Add({ratios[k].t, ratios[k].len, ctrl[k].flag});
    const float gap = ratios[k + 1].len - ratios[k].len;
    const float dt = ratios[k + 1].t - ratios[k].t;
    // A gap of 12 gets one extra point in its middle, and a gap of 24 gets two, at its thirds.
    // Gaps up to 7.5 or over 30 get none.
    if (gap > 7.5f && gap <= 15) {
      params.Add({ratios[k].t + dt / 2, 0, 0});
    } else if (gap > 15 && gap <= 30) {
      params.Add({ratios[k].t + dt / 3, 0, 0});
      params.Add({ratios[k].t + 2 * dt / 3, 0, 0});
    }
  }
  if (!BezierSmooth(ctrl, params, out)) return 0;
  out.Add(ctrl[n - 1]);
  return 1;
}

void InsertPonit(const tagMarkPoint& from, const tagMarkPoint& to, float d, tagMarkPoint& out) {
  out = {to.x, to.y, 0, 0};
  if (std::fabs(to.y - from.y) < 0.1f) {
    out.x = to.x + (from.x >= to.x ? d : -d);
    out.y = from.y;
  } else if (std::fabs(to.x - from.x) < 0.1f) {
    out.x = from.x;
    out.y = to.y + (from.y >= to.y ? d : -d);
  } else {
    const float len = std::hypot(from.x - to.x, from.y - to.y);
    out.x = to.x + d * (from.x - to.x) / len;
    out.y = to.y + d * (from.y - to.y) / len;
  }
}

int CacluateTwoLineCosAngle(_VPointF3& a, _VPointF3& b, _VPointF3& c, float& cos, float scale) {
  const float bax = a.x - b.x, bay = a.y - b.y, bcx = c.x - b.x, bcy = c.y - b.y;
  const float la = std::hypot(bax, bay), lc = std::hypot(bcx, bcy);
  // An arm this short gives no dependable direction. The cosine of 0 reads as a right angle, so
  // BezierSmooth does not split there.
  if (la * scale < 2 || lc * scale < 2) {
    cos = 0;
    return 0;
  }
  cos = (bax * bcx + bay * bcy) / (la * lc);
  return 1;
}

// Collects control points in a window and turns them into a curve when a long segment follows or
// the window is full. A segment over 30 scaled units stays straight in its middle: at 60 units,
// the curve before it ends 15 past its start, the next one begins 15 before its end, and the 30
// between are a plain line.
int BerzierSoomth(CVMarkPointArray& run, CVMarkPointArray& out, float scale) {
  const int n = run.GetSize();
  if (n < 3 || !(scale > 0)) return 0;
  const float step = 15 / scale;  // 15 scaled units
  CVMarkPointArray window;
  CVMarkRatioArray lengths;
  float cumulative = 0;

  const auto push = [&](const tagMarkPoint& p, float len) {
    window.Add(p);
    lengths.Add({0, len, p.flag});
    cumulative = len;
  };
  const auto restart = [&](const tagMarkPoint& p) {
    window.RemoveAll();
    lengths.RemoveAll();
    push(p, 0);
  };
  // Smooths what the window holds (short windows go out as they are).
  const auto flush = [&]() -> bool {
    if (window.GetSize() >= 3) {
      CVMarkPointArray smoothed;
      if (!GetBezierInsertPoint(window, lengths, smoothed)) return false;
      for (int i = 0; i < smoothed.GetSize(); ++i) AppendDistinct(out, smoothed[i]);
    } else {
      for (int i = 0; i < window.GetSize(); ++i) AppendDistinct(out, window[i]);
    }
    return true;
  };

  push(run[0], 0);
  for (int i = 1; i < n; ++i) {
    const tagMarkPoint p = run[i];
    const tagMarkPoint last = window[window.GetSize() - 1];
    const float segment = Length2D(last, p) * scale;
    if (segment < 1e-5f) {
      // A repeated point adds no length and is dropped, but its flag moves to the point already
      // held.
      window[window.GetSize() - 1].flag |= p.flag;
      lengths[lengths.GetSize() - 1].mark |= p.flag;
      continue;
    }
    float len = cumulative + segment;
    if (segment > 30) {
      tagMarkPoint before;
      InsertPonit(last, p, step, before);
      if (Coincide(before, last) || Coincide(before, p)) return 0;
      if (window.GetSize() == 1) {
        // Nothing waits to be smoothed, so the lone point goes out as it is and a new window
        // starts at before, 15 scaled units ahead of p.
        AppendDistinct(out, window[0]);
        restart(before);
        len = 15;
      } else {
        push(before, len - 15);
      }
    }
    push(p, len);
    if (i == n - 1) break;

    const tagMarkPoint& next = run[i + 1];
    // Looks ahead so the curve can run 15 scaled units into the long segment; the next window then
    // starts from after, not from p.
    if (Length2D(p, next) * scale > 30) {
      tagMarkPoint after;
      InsertPonit(next, p, step, after);
      if (Coincide(after, p) || Coincide(after, next)) return 0;
      push(after, cumulative + 15);
      if (!flush()) return 0;
      if (i + 1 == n - 1) {
        AppendDistinct(out, next);
        return 1;
      }
      restart(after);
    } else if (window.GetSize() >= 50) {
      // Limits the control points per curve. The next window begins at p, where this one ended, so
      // the pieces join.
      if (!flush()) return 0;
      restart(p);
    }
  }
  return flush() ? 1 : 0;
}

int BezierSmooth(CVComplexPt3DArray& in, CVComplexPt3DArray& out, float scale) {
  if (in.GetSize() == 0) return 0;
  // 1-2: every part of every geometry in one chained sequence, relative to
  // the very first point; later parts start where the previous one ended.
  bool haveOrigin = false;
  _VPoint3 origin{0, 0, 0};
  CVMarkPointArray points;
  bool firstPart = true;
  for (int g = 0; g < in.GetSize(); ++g) {
    for (int i = 0; i < in[g].GetPartSize(); ++i) {
      const CVPoint3Array* part = in[g].GetPart(i);
      if (part->GetSize() == 0) return 0;
      for (int j = firstPart ? 0 : 1; j < part->GetSize(); ++j) {
        const _VPoint3 p = (*part)[j];
        if (!haveOrigin) {
          origin = p;
          haveOrigin = true;
        }
        // Offsets from the origin keep the floats precise: near 1200000000 a float moves in steps
        // of 128, while whole numbers up to 16777216 are exact.
        points.Add({static_cast<float>(p.x - origin.x), static_cast<float>(p.y - origin.y),
                    static_cast<float>(p.z - origin.z), j == part->GetSize() - 1 ? 1 : 0});
        if (points.GetSize() > 10000) return 0;
      }
      firstPart = false;
    }
  }
  if (points.GetSize() == 0) return 0;

  // 3: runs between nearly straight points or reversals.
  CVMarkPointArray smoothed;
  int runStart = 0;
  const auto emitRun = [&](int from, int to) -> bool {
    CVMarkPointArray run;
    for (int k = from; k <= to; ++k) run.Add(points[k]);
    CVMarkPointArray result;
    if (run.GetSize() < 3) {
      result.Copy(run);
    } else if (!BerzierSoomth(run, result, scale)) {
      return false;
    }
    for (int k = 0; k < result.GetSize(); ++k) AppendDistinct(smoothed, result[k]);
    return true;
  };
  for (int k = 1; k + 1 < points.GetSize(); ++k) {
    _VPointF3 a = AsF3(points[k - 1]), b = AsF3(points[k]), c = AsF3(points[k + 1]);
    float cos = 0;
    CacluateTwoLineCosAngle(a, b, c, cos, scale);
    // Within about 20 degrees of straight or of doubling back. Ending the run here keeps the point
    // in place, since a curve passes through its end points but generally not through those
    // between. For (0, 0), (10, 0), (20, 1) at scale 1 the cosine is about -0.995, so the middle
    // point splits.
    if (std::fabs(cos) > 0.94f) {
      if (!emitRun(runStart, k)) return 0;
      runStart = k;
    }
  }
  if (!emitRun(runStart, points.GetSize() - 1)) return 0;

  // 4: back to integers, cut into parts at the flagged points.
  std::vector<CVPoint3Array> parts(1);
  for (int k = 0; k < smoothed.GetSize(); ++k) {
    const tagMarkPoint& m = smoothed[k];
    const _VPoint3 p{static_cast<int>(std::lround(m.x + static_cast<double>(origin.x))),
                     static_cast<int>(std::lround(m.y + static_cast<double>(origin.y))),
                     static_cast<int>(std::lround(m.z + static_cast<double>(origin.z)))};
    parts.back().Add(p);
    if (m.flag) {
      parts.emplace_back();
      parts.back().Add(p);
    }
  }
  // 5: as many parts per geometry as it had.
  size_t next = 0;
  for (int g = 0; g < in.GetSize(); ++g) {
    CComplexPt3D rebuilt;
    rebuilt.SetType(in[g].GetType());
    rebuilt.SetMBR(in[g].GetMBR());
    for (int i = 0; i < in[g].GetPartSize(); ++i) {
      // The last entry of parts is the remainder opened by the final flag, not a part: three flags
      // give four entries, of which 0 to 2 may be used. On failure, out keeps the geometries
      // already added.
      if (next + 1 >= parts.size()) return 0;
      rebuilt.AddPart(&parts[next++]);
    }
    out.Add(rebuilt);
  }
  return 1;
}

}  // namespace _korva_vi
