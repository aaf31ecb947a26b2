// The compact geometry text, written and read per point, against the limit:
// a minimal codec of the same text written here for comparison (one pass, one
// output buffer, no validation beyond what the reader must do). Both sides
// must produce the same text and the same points.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/common/compare.h"
#include "bench/engine_base/documents.h"
#include "engine/base/CComplexPt.h"

namespace {

using namespace _korva_vi;

// Times one polyline of 10,000 points through CComplexPt and through a small hand-written codec,
// one pair for writing and one for reading. The initialiser at the end builds the points, their
// bounding box and the expected text from refWrite; the benchmark bodies keep copies, since they
// run after it has returned. Results are checked before each engine loop and before the minimal
// reader's. A digit's place in kDigits is its six-bit value, which digit() must mirror.
constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Four six-bit digits hold 24 bits: 0x800000 marks a negative step, which leaves 23 bits, up to
// 8,388,607, for its size.
constexpr std::int64_t kMaxDelta = 0x7FFFFF;
constexpr int kPoints = 10000;

struct Point {
  int x, y;
  // Lets the read-back check compare whole vectors of points.
  bool operator==(const Point&) const = default;
};

// Writes '=' and then x and y as six digits each, lowest six bits first, 13 units in total. The
// unsigned cast keeps a negative value's bit pattern. For 65 the digits are 1, 1, 0, 0, 0, 0,
// written BBAAAA.
template <class Out>
void absolute(Out& out, int x, int y) {
  out += '=';
  for (int v : {x, y}) {
    for (int k = 0; k < 6; ++k) out += kDigits[(static_cast<std::uint32_t>(v) >> (6 * k)) & 0x3F];
  }
}

// The same text as the engine's writer, straight into the UTF-16 result.
std::u16string refWrite(const std::vector<Point>& pts, const Point& lo, const Point& hi) {
  std::u16string out;
  out.reserve(64 + pts.size() * 8);
  out += '.';
  absolute(out, lo.x, lo.y);
  out += u";|.";
  absolute(out, hi.x, hi.y);
  out += u";|-";
  for (std::size_t j = 0; j < pts.size(); ++j) {
    // Unsigned subtraction wraps without undefined behaviour, and the reader adds modulo 2^32, so
    // the point comes back exactly. The 64-bit result leaves llabs room for the most negative
    // 32-bit step.
    const std::int64_t dx =
        j == 0 ? 0 : static_cast<std::int32_t>(static_cast<std::uint32_t>(pts[j].x) - pts[j - 1].x);
    const std::int64_t dy =
        j == 0 ? 0 : static_cast<std::int32_t>(static_cast<std::uint32_t>(pts[j].y) - pts[j - 1].y);
    // The first point has nothing to be relative to, and one axis that is too long sends both
    // through the absolute form.
    if (j == 0 || std::llabs(dx) > kMaxDelta || std::llabs(dy) > kMaxDelta) {
      absolute(out, pts[j].x, pts[j].y);
      continue;
    }
    for (std::int64_t d : {dx, dy}) {
      // A step of -1 becomes 0x800001, with digits 1, 0, 0, 32 from the low end, written BAAg; +1
      // is BAAA.
      const auto v = static_cast<std::uint32_t>(d < 0 ? 0x800000 - d : d);
      for (int k = 0; k < 4; ++k) out += kDigits[(v >> (6 * k)) & 0x3F];
    }
  }
  out += ';';
  return out;
}

int digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  return c == '+' ? 62 : c == '/' ? 63 : -1;
}

// Reads n digits, lowest first. On failure p stays at the first digit and v must not be used.
bool digits(const char*& p, const char* end, int n, std::uint32_t& v) {
  if (end - p < n) return false;
  v = 0;
  for (int k = 0; k < n; ++k) {
    const int d = digit(p[k]);
    if (d < 0) return false;
    v |= static_cast<std::uint32_t>(d) << (6 * k);
  }
  p += n;
  return true;
}

// Reads the polyline text back into parts of points; false on any bad token.
bool refRead(const std::string& text, std::vector<std::vector<Point>>& parts) {
  parts.clear();
  const char* p = text.data();
  const char* end = p + text.size();
  // The header has fixed offsets: '.' and a 13-unit token put the first mark at 14, three more
  // units and a second token put ";|-" at 30, and the points start at 33. The box corners are
  // skipped unread.
  if (text.size() < 34 || text.compare(14, 3, ";|.") != 0 || text.compare(30, 3, ";|-") != 0)
    return false;
  p += 33;
  std::vector<Point> part;
  // The running position carries over from one part to the next; it is unsigned so that sums wrap
  // as the writer's differences do.
  std::uint32_t x = 0, y = 0;
  while (p < end) {
    // The first unit tells the tokens apart, because neither ';' nor '=' is a digit.
    if (*p == ';') {
      parts.push_back(std::move(part));
      // A moved-from vector has no specified contents, so it is cleared before the next part uses
      // it.
      part.clear();
      ++p;
    } else if (*p == '=') {
      ++p;
      if (!digits(p, end, 6, x) || !digits(p, end, 6, y)) return false;
      part.push_back({static_cast<int>(x), static_cast<int>(y)});
    } else {
      std::uint32_t dx = 0, dy = 0;
      if (!digits(p, end, 4, dx) || !digits(p, end, 4, dy)) return false;
      // Turns sign and size into an addend modulo 2^32: 0x800001 gives 0xFFFFFFFF, so adding it
      // takes 1 away.
      auto signedDelta = [](std::uint32_t v) { return v <= 0x800000u ? v : 0u - (v - 0x800000u); };
      x += signedDelta(dx);
      y += signedDelta(dy);
      part.push_back({static_cast<int>(x), static_cast<int>(y)});
    }
  }
  return !parts.empty();
}

// A road-like walk in hundredths of a unit; every 1,000th step jumps far
// enough to need an absolute token.
std::vector<Point> walk() {
  korva::bench::Lcg rng(5);
  std::vector<Point> pts;
  Point p{1295000000, 485000000};
  for (int i = 0; i < kPoints; ++i) {
    if (i % 1000 == 999) {
      // This is beyond kMaxDelta and happens 10 times, at i = 999 up to 9,999. With the first
      // point that makes 11 absolute tokens and a text of 80,089 units.
      p.x -= 9000000;
    } else {
      // Each step lies between -30,000 and 30,000, so 10,000 of them move a coordinate by at most
      // 300,000,000, which stays within int from these starts.
      p.x += static_cast<int>(rng.below(60001)) - 30000;
      p.y += static_cast<int>(rng.below(60001)) - 30000;
    }
    pts.push_back(p);
  }
  return pts;
}

std::string narrow(const CVString& s) {
  std::string out;
  for (int i = 0; i < s.GetLength(); ++i) out += static_cast<char>(s[i]);
  return out;
}

const bool registered = [] {
  const std::vector<Point> pts = walk();
  Point lo = pts[0], hi = pts[0];
  for (const Point& p : pts) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
  }
  auto makeGeometry = [pts, lo, hi](CComplexPt& g) {
    CVPointArray part;
    for (const Point& p : pts) part.Add(_VPoint{p.x, p.y});
    g.SetType(EVECTOR_POLYLINE);
    g.SetMBR(tagMBR{lo.x, lo.y, hi.x, hi.y});
    g.AddPart(&part);
  };
  const std::u16string refText = refWrite(pts, lo, hi);
  const std::string text(refText.begin(), refText.end());
  const std::string input =
      "polyline of 10,000 points (" + std::to_string(text.size() / 1024) + " KiB text)";
  const auto perPoint = [](auto* b) { b->Unit(benchmark::kMicrosecond); };

  korva::bench::both(korva::bench::compare(
                         "geometry_write", input, "minimal codec",
                         [makeGeometry, text](benchmark::State& state) {
                           CComplexPt g;
                           makeGeometry(g);
                           CVString out;
                           if (g.ComplexPtToJson(&out) <= 0 || narrow(out) != text) {
                             return state.SkipWithError("the two writers disagree");
                           }
                           for (auto _ : state) {
                             g.ComplexPtToJson(&out);
                             benchmark::DoNotOptimize(out.GetBuffer());
                           }
                           state.SetItemsProcessed(state.iterations() * kPoints);
                         },
                         [pts, lo, hi](benchmark::State& state) {
                           for (auto _ : state) {
                             std::u16string out = refWrite(pts, lo, hi);
                             benchmark::DoNotOptimize(out.data());
                           }
                           state.SetItemsProcessed(state.iterations() * kPoints);
                         }),
                     perPoint);

  korva::bench::both(
      korva::bench::compare(
          "geometry_read", input, "minimal codec",
          [text, pts](benchmark::State& state) {
            CComplexPt g;
            if (g.JsonToComplexPt(text.c_str()) != 1 || g.GetPartContentSize(0) != kPoints ||
                g.GetPartPt(0, kPoints - 1).x != pts.back().x) {
              return state.SkipWithError("the engine did not read the text back");
            }
            for (auto _ : state) {
              g.JsonToComplexPt(text.c_str());
              benchmark::DoNotOptimize(g.GetPart(0));
            }
            state.SetItemsProcessed(state.iterations() * kPoints);
          },
          [text, pts](benchmark::State& state) {
            std::vector<std::vector<Point>> parts;
            if (!refRead(text, parts) || parts.size() != 1 || parts[0] != pts) {
              return state.SkipWithError("the minimal reader did not read the text back");
            }
            for (auto _ : state) {
              refRead(text, parts);
              benchmark::DoNotOptimize(parts.data());
            }
            state.SetItemsProcessed(state.iterations() * kPoints);
          }),
      perPoint);
  return true;
}();

}  // namespace
