#include "engine/model/CQVMTDouglas.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace _korva_vi {

namespace {

// Float coordinates are compared as truncated integers; values beyond the
// int range (or NaN) are pinned instead of invoking undefined conversion.
int TruncToInt(float v) {
  if (!(v > static_cast<float>(INT_MIN))) return v != v ? 0 : INT_MIN;
  if (!(v < static_cast<float>(INT_MAX))) return INT_MAX;
  return static_cast<int>(v);
}

int ClampToInt(double d) {
  return d >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(d);
}

int Coord(const std::int16_t* p) { return *p; }
int Coord(const float* p) { return TruncToInt(*p); }

bool OnTileGrid(int v) { return v % 256 == 0; }

// The scan over one range: the greatest truncated squared distance of an
// interior point from the chord, and the first index where it occurs.
template <class T>
void FarthestPoint(const T* points, int stride, int first, int last, int& maxDistance, int& at) {
  const T* a = points + first * stride;
  const T* b = points + last * stride;
  maxDistance = -1;
  at = first + 1;
  for (int i = first + 1; i < last; ++i) {
    const T* p = points + i * stride;
    const int d = ClampToInt(CQVMTDouglas::GetOGProjDis2(Coord(p), Coord(p + 1), Coord(a),
                                                         Coord(a + 1), Coord(b), Coord(b + 1)));
    if (d > maxDistance) {
      maxDistance = d;
      at = i;
    }
  }
}

std::uint32_t PackRange(int first, int last) {
  return static_cast<std::uint32_t>(first) << 16 | static_cast<std::uint32_t>(last);
}

// The recursion of the classic algorithm, run over an explicit stack so a
// long line cannot exhaust the thread's stack. `dropRange` handles a range
// within the tolerance and answers whether it counts as a change.
template <class T, class DropRange>
int Thin(const T* points, int stride, int first, int last, double tolerance, std::uint32_t* stack,
         DropRange dropRange) {
  int answer = 0;
  int depth = 0;
  stack[depth++] = PackRange(first, last);
  while (depth > 0) {
    const std::uint32_t range = stack[--depth];
    const int lo = static_cast<int>(range >> 16);
    const int hi = static_cast<int>(range & 0xFFFF);
    if (lo + 1 >= hi) continue;
    int maxDistance = 0;
    int at = 0;
    FarthestPoint(points, stride, lo, hi, maxDistance, at);
    if (maxDistance < tolerance) {
      if (dropRange(lo, hi)) answer = 1;
      continue;
    }
    stack[depth++] = PackRange(at, hi);
    stack[depth++] = PackRange(lo, at);
  }
  return answer;
}

// Marks (one byte per point) followed by the work stack, from the scratch.
struct Workspace {
  std::uint8_t* marks = nullptr;
  std::uint32_t* stack = nullptr;
};

bool TakeWorkspace(CQVDBBuffer* scratch, unsigned count, Workspace& ws) {
  const unsigned marksBytes = (count + 3u) & ~3u;
  auto* base =
      static_cast<std::uint8_t*>(scratch->Allocate(marksBytes + count * sizeof(std::uint32_t)));
  if (base == nullptr) return false;
  ws.marks = base;
  ws.stack = reinterpret_cast<std::uint32_t*>(base + marksBytes);
  std::memset(ws.marks, 1, count);
  return true;
}

template <class T>
void Compact(T* points, int stride, const std::uint8_t* marks, std::uint32_t& byteLength,
             std::uint16_t& count) {
  unsigned kept = 0;
  for (unsigned i = 0; i < count; ++i) {
    if (marks[i] == 0) continue;
    if (kept != i) std::memmove(points + kept * stride, points + i * stride, stride * sizeof(T));
    ++kept;
  }
  count = static_cast<std::uint16_t>(kept);
  byteLength = kept * stride * sizeof(T);
}

// Common refusals; on success sets the stride (values per point).
template <class T>
bool Usable(const T* points, std::uint32_t byteLength, std::uint16_t count, int tolerance,
            const CQVDBBuffer* scratch, int& stride) {
  if (points == nullptr || scratch == nullptr || byteLength == 0 || count <= 2 || tolerance <= 0)
    return false;
  stride = byteLength / (2 * sizeof(T)) == count ? 2 : 3;
  // A length that cannot hold the points would send the scan past the line.
  return byteLength >= static_cast<std::uint64_t>(count) * stride * sizeof(T);
}

int FloatDouglasPeucker(float* points, std::uint32_t& byteLength, std::uint16_t& count, int stride,
                        double tolerance, CQVDBBuffer* scratch, const int* keptIndexes,
                        int keptCount) {
  Workspace ws;
  if (!TakeWorkspace(scratch, count, ws)) return 0;
  if (CQVMTDouglas::Douglas(points, stride, ws.marks, 0, count - 1, tolerance, ws.stack) == 0)
    return 0;
  for (int i = 0; keptIndexes != nullptr && i < keptCount; ++i) {
    if (keptIndexes[i] >= 0 && keptIndexes[i] < count) ws.marks[keptIndexes[i]] = 1;
  }
  Compact(points, stride, ws.marks, byteLength, count);
  return 1;
}

}  // namespace

double CQVMTDouglas::GetOGProjDis2(int px, int py, int ax, int ay, int bx, int by) {
  // Differences are exact in 64 bits; their products stay exact in double for
  // every coordinate range the vector data uses.
  const double dx = static_cast<double>(static_cast<std::int64_t>(bx) - ax);
  const double dy = static_cast<double>(static_cast<std::int64_t>(by) - ay);
  const double ex = static_cast<double>(static_cast<std::int64_t>(px) - ax);
  const double ey = static_cast<double>(static_cast<std::int64_t>(py) - ay);
  const double toA = ex * ex + ey * ey;
  const double length2 = dx * dx + dy * dy;
  if (length2 == 0) return toA;
  const double t = (ex * dx + ey * dy) / length2;
  if (t < 0 || t > 1) {
    const double fx = static_cast<double>(static_cast<std::int64_t>(px) - bx);
    const double fy = static_cast<double>(static_cast<std::int64_t>(py) - by);
    const double toB = fx * fx + fy * fy;
    return toA < toB ? toA : toB;
  }
  // (A - B) x (P - A) = -(d x e); the sign vanishes in the square.
  const double cross = dx * ey - dy * ex;
  return cross * cross / length2;
}

int CQVMTDouglas::Douglas(const std::int16_t* points, int stride, std::uint8_t* marks, int first,
                          int last, double tolerance, std::uint32_t* stack) {
  return Thin(points, stride, first, last, tolerance, stack, [marks](int lo, int hi) {
    std::memset(marks + lo + 1, 0, hi - lo - 1);
    return true;
  });
}

int CQVMTDouglas::Douglas(const float* points, int stride, std::uint8_t* marks, int first, int last,
                          double tolerance, std::uint32_t* stack) {
  if (tolerance < 2) return 1;
  return Thin(points, stride, first, last, tolerance, stack,
              [points, stride, marks](int lo, int hi) {
                bool dropped = false;
                for (int i = lo + 1; i < hi; ++i) {
                  const float* p = points + i * stride;
                  if (OnTileGrid(TruncToInt(p[0])) || OnTileGrid(TruncToInt(p[1]))) continue;
                  marks[i] = 0;
                  dropped = true;
                }
                return dropped;
              });
}

int CQVMTDouglas::DouglasPeucker(std::int16_t* points, std::uint32_t& byteLength,
                                 std::uint16_t& count, int tolerance, CQVDBBuffer* scratch) {
  int stride = 0;
  if (!Usable(points, byteLength, count, tolerance, scratch, stride)) return 0;
  Workspace ws;
  if (!TakeWorkspace(scratch, count, ws)) return 0;
  if (Douglas(points, stride, ws.marks, 0, count - 1, tolerance, ws.stack) == 0) return 0;
  Compact(points, stride, ws.marks, byteLength, count);
  return 1;
}

int CQVMTDouglas::DouglasPeucker(float* points, std::uint32_t& byteLength, std::uint16_t& count,
                                 int tolerance, CQVDBBuffer* scratch) {
  int stride = 0;
  if (tolerance < 4 || !Usable(points, byteLength, count, tolerance, scratch, stride)) return 0;
  const double doubled = 2.0 * tolerance;
  const double squared = stride == 2 ? tolerance : doubled * doubled;
  return FloatDouglasPeucker(points, byteLength, count, stride, squared, scratch, nullptr, 0);
}

int CQVMTDouglas::DouglasPeucker(float* points, std::uint32_t& byteLength, std::uint16_t& count,
                                 int tolerance, CQVDBBuffer* scratch, const int* keptIndexes,
                                 int keptCount) {
  int stride = 0;
  if (keptCount < 0 || !Usable(points, byteLength, count, tolerance, scratch, stride)) return 0;
  return FloatDouglasPeucker(points, byteLength, count, stride, tolerance, scratch, keptIndexes,
                             keptCount);
}

}  // namespace _korva_vi
