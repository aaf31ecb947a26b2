/*
 * Moves geometries between four shapes: the in-memory part lists, the compact text, flat double
 * arrays and bundles. Coordinates are held as integer hundredths, so the double-based paths
 * multiply by 100 on the way in and divide on the way out. Writing text runs through
 * PointListText, while reading cuts the text into segments, sets the type from the last one and
 * then lets decode_geo_diff append the parts. Writer and reader both measure a delta from the
 * point just before it, so the two sides have to change together.
 */
#include "engine/base/CComplexPt.h"

#include "engine/base/CVBundle.h"
#include "engine/base/CVCMMap.h"
#include "engine/base/CVMem.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace _korva_vi {
namespace {

// A digit's position in this table is its value. _char2num_ is the inverse and must agree with it.
constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Largest magnitude that fits the 23 bits below the sign bit 0x800000 of a four-digit delta.
constexpr std::int64_t kMaxDelta = 0x7FFFFF;

// Truncation toward zero that stays defined for values beyond the int range.
int Truncate(double v) {
  // NaN fails both range comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(v);
}

// 32-bit wrap-around difference.
std::int32_t Diff(int a, int b) {
  // Subtracting as unsigned avoids signed overflow: Diff(INT_MIN, INT_MAX) gives 1, and
  // _decode_4byte_ adds that 1 back with the same wrap-around.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// Six digits carry 36 bits, so the last one holds just the top two bits of the value. 100 is 36 +
// 1 * 64 and becomes "kBAAAA"; -1 becomes "/////D".
void AppendAbsolute(std::string& out, int x, int y) {
  out += '=';
  for (int v : {x, y}) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int k = 0; k < 6; ++k) out += kDigits[(u >> (6 * k)) & 0x3F];
  }
}

// The caller keeps both magnitudes within kMaxDelta, otherwise they would run into the sign bit. 5
// becomes "FAAA", and -5 is 0x800005, which becomes "FAAg".
void AppendDelta(std::string& out, std::int32_t dx, std::int32_t dy) {
  for (std::int32_t d : {dx, dy}) {
    const std::uint32_t v =
        d < 0 ? 0x800000u + static_cast<std::uint32_t>(-static_cast<std::int64_t>(d))
              : static_cast<std::uint32_t>(d);
    for (int k = 0; k < 4; ++k) out += kDigits[(v >> (6 * k)) & 0x3F];
  }
}

// Every type other than 1 and 2 maps to '*', so callers check the type's range before relying on
// the character.
char TypeChar(int type) { return type == 1 ? '.' : type == 2 ? '-' : '*'; }

// Reads n digits (least significant first); the digit index of a bad one.
int ReadDigits(const char* s, int n, std::uint32_t& value) {
  // On a bad digit the value keeps the sum of the digits before it, so callers use it only after a
  // return of -1.
  value = 0;
  for (int k = 0; k < n; ++k) {
    const int d = _char2num_(s[k]);
    if (d < 0) return k;
    value += static_cast<std::uint32_t>(d) << (6 * k);
  }
  return -1;
}

// strnlen stops after n characters, so checking a token costs the same however long the remaining
// text is. Null counts as too short.
bool HasChars(const char* s, size_t n) { return s != nullptr && ::strnlen(s, n) >= n; }

// Relies on the caller for a valid type. A polyline part (100, 200), (105, 195) gives
// "-=kBAAAAIDAAAAFAAAFAAg;", and a part without points gives a lone ";".
std::string PointListText(const CComplexPt& g) {
  std::string out(1, TypeChar(g.GetType()));
  for (int i = 0; i < g.GetPartSize(); ++i) {
    const CVPointArray* part = g.GetPart(i);
    for (int j = 0; j < part->GetSize(); ++j) {
      const _VPoint p = part->GetAt(j);
      if (j == 0) {
        AppendAbsolute(out, p.x, p.y);
        continue;
      }
      const _VPoint q = part->GetAt(j - 1);
      const std::int32_t dx = Diff(p.x, q.x), dy = Diff(p.y, q.y);
      // One oversized axis is enough to write the whole point in full, since a delta token always
      // carries both axes. llabs widens first, so a difference of INT_MIN has a representable
      // magnitude.
      if (std::llabs(dx) > kMaxDelta || std::llabs(dy) > kMaxDelta) {
        AppendAbsolute(out, p.x, p.y);
      } else {
        AppendDelta(out, dx, dy);
      }
    }
    out += ';';
  }
  return out;
}

// Copying char by char into 16-bit units is enough because the text holds ASCII characters only.
// The assignment gets no length, hence the closing 0.
void AssignAscii(CVString& out, const std::string& text) {
  std::vector<unsigned short> units(text.begin(), text.end());
  units.push_back(0);
  out = units.data();
}

}  // namespace

// ---- part lists ----

template <class POINT>
void CGeoParts<POINT>::Clean() {
  // The list holds raw owning pointers, so the parts are freed before the list forgets them.
  for (int i = 0; i < m_parts.GetSize(); ++i) VDelete(m_parts[i]);
  m_parts.SetSize(0, -1);
}

template <class POINT>
int CGeoParts<POINT>::Add(const Part* points) {
  Part* part = VNew<Part>(1, __FILE__, __LINE__);
  if (part == nullptr) return 0;
  if (points != nullptr && points->GetSize() > 0) {
    part->Copy(*points);
    // A differing size is how a failed copy is noticed; the half-made part is freed and the list
    // stays as it was.
    if (part->GetSize() != points->GetSize()) {
      VDelete(part);
      return 0;
    }
  }
  const int before = m_parts.GetSize();
  m_parts.SetAtGrow(before, part);
  // The list owns the part only once it has grown by one. Until then a failure has to free the
  // part here.
  if (m_parts.GetSize() != before + 1) {
    VDelete(part);
    return 0;
  }
  return 1;
}

template <class POINT>
int CGeoParts<POINT>::CopyFrom(const CGeoParts& other) {
  // Copying a list onto itself would empty it at this point, which is why the assignment operators
  // test for self-assignment first. A failed Add leaves the parts copied so far.
  Clean();
  for (int i = 0; i < other.Size(); ++i) {
    if (!Add(other.Get(i))) return 0;
  }
  return 1;
}

// The member templates are defined in this source file, so other sources can link against them
// only for the point types instantiated here.
template class CGeoParts<_VPoint>;
template class CGeoParts<_VPoint3>;

// ---- CComplexPt ----

CComplexPt::CComplexPt() : m_eType(EVECTOR_NONE), m_mbr{0, 0, 0, 0} {}

CComplexPt::CComplexPt(_VPoint p) : m_eType(EVECTOR_POINT), m_mbr{p.x, p.y, p.x, p.y} {
  CVPointArray part;
  part.Add(p);
  m_parts.Add(&part);
}

CComplexPt::CComplexPt(const CComplexPt& other) : m_eType(other.m_eType), m_mbr(other.m_mbr) {
  m_parts.CopyFrom(other.m_parts);
}

CComplexPt& CComplexPt::operator=(const CComplexPt& other) {
  if (this == &other) return *this;
  Clean();
  m_eType = other.m_eType;
  m_mbr = other.m_mbr;
  m_parts.CopyFrom(other.m_parts);
  return *this;
}

CComplexPt::~CComplexPt() { Clean(); }

void CComplexPt::Clean() {
  m_parts.Clean();
  m_eType = EVECTOR_NONE;
  m_mbr = {0, 0, 0, 0};
}

int CComplexPt::AddPart(CVPointArray* pts) { return pts == nullptr ? 0 : m_parts.Add(pts); }

// 12.345 is stored as 1234 and -12.345 as -1234. The bounds are not widened by an added point;
// they change through SetMBR.
int CComplexPt::AddPartDPt(int i, _VDPoint& p) {
  _VPoint q{Truncate(p.x * 100), Truncate(p.y * 100)};
  return AddPartPt(i, q);
}

_VDPoint CComplexPt::GetPartDPt(int i, int j) const {
  const _VPoint p = GetPartPt(i, j);
  return {p.x / 100.0, p.y / 100.0};
}

int CComplexPt::ComplexPtToJson(CVString* out) const {
  if (out == nullptr) return -1;
  std::string text(1, '.');
  // The point form carries no bounds, so m_mbr is not written for this type.
  if (m_eType == EVECTOR_POINT) {
    if (GetPartSize() != 1 || GetPartContentSize(0) != 1) return -2;
    const _VPoint p = GetPartPt(0, 0);
    AppendAbsolute(text, p.x, p.y);
    text += ';';
    AssignAscii(*out, text);
    return static_cast<int>(text.size());
  }
  if (m_eType != EVECTOR_POLYLINE && m_eType != EVECTOR_POLYGON) return -5;
  if (GetPartSize() == 0) return -3;
  // Each bounds segment is '.', a 13-character token and ';', 15 characters, then '|'.
  // JsonToComplexPt depends on that fixed distance of 16, so the point list starts at offset 32.
  AppendAbsolute(text, m_mbr.minX, m_mbr.minY);
  text += ";|.";
  AppendAbsolute(text, m_mbr.maxX, m_mbr.maxY);
  text += ";|";
  text += PointListText(*this);
  AssignAscii(*out, text);
  // The length of the string shows whether the assignment took the whole text.
  if (out->GetLength() != static_cast<int>(text.size())) return -4;
  return static_cast<int>(text.size());
}

int CComplexPt::JsonToComplexPt(const char* text) {
  if (text == nullptr) return 0;
  Clean();
  std::vector<const char*> segments{text};
  // '|' is no digit of the alphabet, so it cannot occur inside a well-formed token. The segments
  // are not terminated: each pointer runs on to the end of the whole text.
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '|') segments.push_back(p + 1);
  }
  if (segments.size() == 1) {
    // 14 is the leading character plus one absolute token.
    if (!HasChars(text, 14)) return 0;
    _VPoint p{0, 0};
    if (_decode_6byte_(text + 1, p) != 0) return 0;
    CVPointArray part;
    part.Add(p);
    if (!m_parts.Add(&part)) return 0;
    // The bounds stay at the zeros set by Clean, unlike in the constructor that takes a point.
    m_eType = EVECTOR_POINT;
    return 1;
  }
  if (segments.size() != 3) return 0;
  // 16 is '.', 13 token characters, ';' and '|'. Checking the distances keeps each bounds token
  // inside its own segment, since _decode_6byte_ alone would accept one that runs across a '|'.
  if (segments[1] - segments[0] != 16 || segments[2] - segments[1] != 16) return 0;
  _VPoint lo{0, 0}, hi{0, 0};
  if (_decode_6byte_(segments[0] + 1, lo) != 0) return 0;
  m_mbr.minX = lo.x;
  m_mbr.minY = lo.y;
  if (_decode_6byte_(segments[1] + 1, hi) != 0) return 0;
  m_mbr.maxX = hi.x;
  m_mbr.maxY = hi.y;
  // The type has to be set before the call below, which compares it with the same character. An
  // unknown character gives EVECTOR_NONE, which decode_geo_diff turns down.
  m_eType = static_cast<EVECTORTYPE>(decode_type_(segments[2]));
  return decode_geo_diff(segments[2], this);
}

int CComplexPt::JsonToComplexPt(CVString* text) {
  if (text == nullptr || text->IsEmpty()) return 0;
  // The first call has no buffer and just measures; the second one fills the buffer.
  const int bytes = CVCMMap::WideCharToMultiByte(0, text->GetBuffer(), text->GetLength(), nullptr,
                                                 0, nullptr, nullptr);
  if (bytes <= 0) return 0;
  // The extra zero byte terminates the text, because the conversion is given an explicit length.
  std::vector<char> narrow(static_cast<size_t>(bytes) + 1, '\0');
  CVCMMap::WideCharToMultiByte(0, text->GetBuffer(), text->GetLength(), narrow.data(), bytes,
                               nullptr, nullptr);
  return JsonToComplexPt(narrow.data());
}

int CComplexPt::ComplexPtToDoubleArr(CVArray<double, double>* a) const {
  if (a == nullptr) return -1;
  a->RemoveAll();
  if (m_eType == EVECTOR_POLYLINE || m_eType == EVECTOR_POLYGON) {
    if (GetPartSize() == 0) return -3;
    // Four bounds and the type form a header of five values, which DoubleArrToComplexPt expects
    // before the coordinate pairs.
    for (int v : {m_mbr.minX, m_mbr.minY, m_mbr.maxX, m_mbr.maxY}) a->Add(v / 100.0);
    a->Add(static_cast<double>(m_eType));
    const CVPointArray* part = GetPart(0);
    for (int j = 0; j < part->GetSize(); ++j) {
      const _VPoint p = part->GetAt(j);
      if (j == 0) {
        a->Add(p.x / 100.0);
        a->Add(p.y / 100.0);
      } else {
        const _VPoint q = part->GetAt(j - 1);
        a->Add(p.x / 100.0 - q.x / 100.0);
        a->Add(p.y / 100.0 - q.y / 100.0);
      }
    }
  } else if (m_eType == EVECTOR_POINT) {
    if (GetPartSize() != 1 || GetPartContentSize(0) != 1) return -2;
    const _VPoint p = GetPartPt(0, 0);
    a->Add(p.x / 100.0);
    a->Add(p.y / 100.0);
  }
  // For a type that is neither point, line nor polygon the array stays empty and the result is 0.
  return a->GetSize();
}

int CComplexPt::DoubleArrToComplexPt(CVArray<double, double>* a) {
  if (a == nullptr) return 0;
  Clean();
  const int n = a->GetSize();
  // The count alone tells the two layouts apart: two values are a point, whereas a header of five
  // plus coordinate pairs is an odd count of at least 7.
  if (n == 2) {
    CVPointArray part;
    part.Add(_VPoint{Truncate((*a)[0] * 100), Truncate((*a)[1] * 100)});
    if (!m_parts.Add(&part)) return 0;
    m_eType = EVECTOR_POINT;
    return 1;
  }
  if (n <= 5 || n % 2 == 0) return 0;
  m_mbr = {Truncate((*a)[0] * 100), Truncate((*a)[1] * 100), Truncate((*a)[2] * 100),
           Truncate((*a)[3] * 100)};
  m_eType = static_cast<EVECTORTYPE>(Truncate((*a)[4]));
  CVPointArray part;
  double x = 0, y = 0;
  // The sum stays in double and is truncated per point, so fractions add up. Steps of 0.004 give
  // 0.4, 0.8 and 1.2, stored as 0, 0 and 1; truncating each step first would stay at 0.
  for (int k = 5; k + 1 < n; k += 2) {
    x += (*a)[k] * 100;
    y += (*a)[k + 1] * 100;
    part.Add(_VPoint{Truncate(x), Truncate(y)});
  }
  return m_parts.Add(&part);
}

int CComplexPt::SGeoToComplexPt(CVBundle* b) {
  if (b == nullptr) return 0;
  Clean();
  const CVString boundKey("bound"), typeKey("type"), elementsKey("elements"), pointsKey("points");
  // The bounds are optional and stay 0 when the array is absent or has fewer than four values.
  if (const CVArray<double, double>* bound = b->GetDoubleArray(boundKey);
      bound != nullptr && bound->GetSize() >= 4) {
    m_mbr = {Truncate((*bound)[0] * 100), Truncate((*bound)[1] * 100), Truncate((*bound)[2] * 100),
             Truncate((*bound)[3] * 100)};
  }
  if (!b->ContainsKey(typeKey)) return 0;
  m_eType = static_cast<EVECTORTYPE>(b->GetInt(typeKey));
  if (!b->ContainsKey(elementsKey)) return 0;
  if (const CVBundleArray* elements = b->GetBundleArray(elementsKey); elements != nullptr) {
    for (int e = 0; e < elements->GetSize(); ++e) {
      const CVArray<double, double>* points = (*elements)[e].GetDoubleArray(pointsKey);
      // A skipped element adds no part, so part numbers can be lower than element numbers. An
      // empty points array still adds an empty part.
      if (points == nullptr) continue;
      // A first pair in full, then steps: the parts hold absolute points.
      CVPointArray part;
      double x = 0, y = 0;
      // An odd value at the end has no partner and is ignored: five values give two points.
      for (int k = 0; k + 1 < points->GetSize(); k += 2) {
        x += (*points)[k] * 100;
        y += (*points)[k + 1] * 100;
        part.Add(_VPoint{Truncate(x), Truncate(y)});
      }
      // The ends are compared after truncation to hundredths. A ring (0, 0), (100, 0), (100, 100)
      // gets a fourth point (0, 0), while a ring of one point already counts as closed.
      if (m_eType == EVECTOR_POLYGON && part.GetSize() > 0 &&
          !(part[part.GetSize() - 1] == part[0])) {
        part.Add(part[0]);
      }
      if (!m_parts.Add(&part)) return 0;
    }
  }
  return 1;
}

CComplexPt CComplexPt::Mid(int part, int first, int last) const {
  CComplexPt result;
  const CVPointArray* source = GetPart(part);
  // Positions count from 1, so last may equal the size. Mid(0, 2, 4) on a part of five points
  // takes indexes 1, 2 and 3.
  if (source == nullptr || first < 1 || last > source->GetSize()) return result;
  CVPointArray points;
  tagMBR box{0, 0, 0, 0};
  for (int j = first; j <= last; ++j) {
    const _VPoint p = source->GetAt(j - 1);
    // The first point sets the box. Growing it from the initial zeros would pull the origin into
    // the bounds.
    if (points.GetSize() == 0) {
      box = {p.x, p.y, p.x, p.y};
    } else {
      box = {std::min(box.minX, p.x), std::min(box.minY, p.y), std::max(box.maxX, p.x),
             std::max(box.maxY, p.y)};
    }
    points.Add(p);
  }
  result.m_eType = EVECTOR_POLYLINE;
  result.m_mbr = box;
  result.m_parts.Add(&points);
  return result;
}

// ---- CComplexPt3D ----

CComplexPt3D::CComplexPt3D() : m_eType(EVECTOR_NONE), m_mbr{0, 0, 0, 0} {}

CComplexPt3D::CComplexPt3D(_VPoint3 p) : m_eType(EVECTOR_POINT), m_mbr{p.x, p.y, p.x, p.y} {
  CVPoint3Array part;
  part.Add(p);
  m_parts.Add(&part);
}

CComplexPt3D::CComplexPt3D(const CComplexPt3D& other) : m_eType(other.m_eType), m_mbr(other.m_mbr) {
  m_parts.CopyFrom(other.m_parts);
}

CComplexPt3D& CComplexPt3D::operator=(const CComplexPt3D& other) {
  if (this == &other) return *this;
  Clean();
  m_eType = other.m_eType;
  m_mbr = other.m_mbr;
  m_parts.CopyFrom(other.m_parts);
  return *this;
}

// No self-assignment test is needed, since the source is of an unrelated class. The bounds keep
// g's hundredths while the points are divided by 100: 1250 stays 1250 in the bounds but becomes 12
// in a point.
CComplexPt3D& CComplexPt3D::operator=(const CComplexPt& g) {
  Clean();
  m_eType = g.GetType();
  m_mbr = g.GetMBR();
  for (int i = 0; i < g.GetPartSize(); ++i) AddPart(g.GetPart(i));
  return *this;
}

CComplexPt3D::~CComplexPt3D() { Clean(); }

void CComplexPt3D::Clean() {
  m_parts.Clean();
  m_eType = EVECTOR_NONE;
  m_mbr = {0, 0, 0, 0};
}

int CComplexPt3D::AddPart(CVPoint3Array* pts) { return pts == nullptr ? 0 : m_parts.Add(pts); }

int CComplexPt3D::AddPart(CVPointArray* pts) {
  if (pts == nullptr) return 0;
  CVPoint3Array converted;
  for (int j = 0; j < pts->GetSize(); ++j) {
    const _VPoint p = pts->GetAt(j);
    // Integer division drops the hundredths toward zero, so -1250 becomes -12.
    converted.Add(_VPoint3{p.x / 100, p.y / 100, 0});
  }
  return m_parts.Add(&converted);
}

int CComplexPt3D::AddPartDPt(int i, _VDPoint3& p) {
  _VPoint3 q{Truncate(p.x * 100), Truncate(p.y * 100), Truncate(p.z * 100)};
  return AddPartPt(i, q);
}

_VDPoint3 CComplexPt3D::GetPartDPt(int i, int j) const {
  const _VPoint3 p = GetPartPt(i, j);
  return {p.x / 100.0, p.y / 100.0, p.z / 100.0};
}

// ---- the text format ----

int encode_geo_diff(CComplexPt* g, CVString* out) {
  if (g == nullptr) return -1;
  if (out == nullptr) return -2;
  // TypeChar would write '*' for any type beyond the known ones, so those are refused here.
  if (g->GetType() < EVECTOR_POINT || g->GetType() > EVECTOR_POLYGON) return -3;
  const std::string text = PointListText(*g);
  AssignAscii(*out, text);
  return static_cast<int>(text.size());
}

int decode_geo_diff(const char* s, CComplexPt* g) {
  if (g == nullptr || !HasChars(s, 2)) return -1;
  const int type = g->GetType();
  if (type < EVECTOR_POINT || type > EVECTOR_POLYGON || s[0] != TypeChar(type)) return 0;
  // The running point carries over from part to part. PointListText starts every non-empty part
  // with an absolute token, which resets it.
  _VPoint current{0, 0};
  CVPointArray part;
  for (const char* p = s + 1; *p != '\0';) {
    if (*p == ';') {
      // AddPart makes a deep copy, so the same array can be emptied and reused for the next part.
      // Parts added before a later failure stay in g.
      if (!g->AddPart(&part)) return 0;
      part.RemoveAll();
      ++p;
      continue;
    }
    // '=' is not a digit, so this one character tells an absolute token from a delta.
    if (*p == '=') {
      if (_decode_6byte_(p, current) != 0) return 0;
      // The decoder has already found 13 characters here, so the step cannot jump over the
      // terminator; the same holds for the 8 below.
      p += 13;
    } else {
      if (_decode_4byte_(p, current) != 0) return 0;
      p += 8;
    }
    part.Add(current);
  }
  return 1;
}

void _encode_6byte_(int x, int y, CVString& out) {
  std::string token;
  AppendAbsolute(token, x, y);
  std::vector<unsigned short> units(token.begin(), token.end());
  units.push_back(0);
  out += units.data();
}

int _decode_6byte_(const char* s, _VPoint& p) {
  if (!HasChars(s, 13)) return -1;
  std::uint32_t x = 0, y = 0;
  int bad = ReadDigits(s + 1, 6, x);
  // Digit indexes run from 0 to 5, which keeps the codes for x and y apart: -12 is the third digit
  // of x, -23 the fourth of y.
  if (bad >= 0) return -10 - bad;
  bad = ReadDigits(s + 7, 6, y);
  if (bad >= 0) return -20 - bad;
  // Both values are stored only after both have been read, so a failure leaves p unchanged.
  p.x = static_cast<int>(x);
  p.y = static_cast<int>(y);
  return 0;
}

int _decode_4byte_(const char* s, _VPoint& p) {
  if (!HasChars(s, 8)) return -1;
  std::uint32_t vx = 0, vy = 0;
  int bad = ReadDigits(s, 4, vx);
  if (bad >= 0) return -10 - bad;
  bad = ReadDigits(s + 4, 4, vy);
  if (bad >= 0) return -20 - bad;
  // Undoes the sign and magnitude form as a 32-bit two's complement step: 0x800005 becomes -5.
  // Exactly 0x800000 counts as plus 8388608, a value that PointListText does not produce.
  const auto delta = [](std::uint32_t v) -> std::uint32_t {
    return v <= 0x800000u ? v
                          : static_cast<std::uint32_t>(-static_cast<std::int64_t>(v - 0x800000u));
  };
  // Added as unsigned so that a step across the int limits wraps as it did in Diff.
  p.x = static_cast<int>(static_cast<std::uint32_t>(p.x) + delta(vx));
  p.y = static_cast<int>(static_cast<std::uint32_t>(p.y) + delta(vy));
  return 0;
}

int _char2num_(char c) {
  // The three ranges follow the order of kDigits: 'k' is 10 + 26 = 36.
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int decode_type_(const char* s) {
  if (s == nullptr) return 0;
  switch (s[0]) {
    case '.': return EVECTOR_POINT;
    case '-': return EVECTOR_POLYLINE;
    case '*': return EVECTOR_POLYGON;
    default: return EVECTOR_NONE;
  }
}

}  // namespace _korva_vi
