// Multipart geometries (points, polylines, polygons whose parts are rings) in
// hundredths of a coordinate unit, and their compact text form: a point or a
// bounding box followed by a delta-encoded point list written with the 64
// digits of the base64 alphabet, least significant digit first.
//
//   absolute point  "=" + 6 digits of x + 6 digits of y (32-bit two's complement)
//   delta           4 digits of dx + 4 digits of dy (24-bit sign and magnitude,
//                   |d| <= 8388607; larger steps are written as absolute points)
//   point form      "." + absolute point + ";"                       (type 1)
//   multipart form  "." + min + ";|." + max + ";|" + type character + parts,
//                   each part its first point in full, then deltas, then ";"
//   type character  "." point, "-" polyline, "*" polygon
//
// Readers of the text take it from other modules and the network: they never
// read past its end and fail with a code on any malformed token. A geometry
// that failed to parse may hold what was read before the failure and must not
// be used. Not thread-safe: holders serialise access.
#pragma once

#include "engine/base/CVArray.h"
#include "engine/base/CVPoint.h"
#include "engine/base/CVString.h"

namespace _korva_vi {

class CVBundle;

enum EVECTORTYPE {
  EVECTOR_NONE = 0,
  EVECTOR_POINT = 1,
  EVECTOR_POLYLINE = 2,
  EVECTOR_POLYGON = 3,
};

using CVPointArray = CVArray<_VPoint, const _VPoint&>;
using CVPoint3Array = CVArray<_VPoint3, const _VPoint3&>;

// The owned part list both geometry classes keep; each part is a counted
// one-element allocation of the engine allocator.
template <class POINT>
class CGeoParts {
 public:
  using Part = CVArray<POINT, const POINT&>;
  CGeoParts() = default;
  CGeoParts(const CGeoParts&) = delete;
  CGeoParts& operator=(const CGeoParts&) = delete;
  ~CGeoParts() { Clean(); }

  void Clean();
  // Appends a deep copy (an empty part for null); 1, or 0 when memory runs out.
  int Add(const Part* points);
  int CopyFrom(const CGeoParts& other);
  Part* Get(int i) const { return i >= 0 && i < m_parts.GetSize() ? m_parts[i] : nullptr; }
  int Size() const { return m_parts.GetSize(); }
  // Appends p to part i: 1, or 0 when there is no such part.
  int AddPt(int i, const POINT& p) {
    Part* part = Get(i);
    if (part == nullptr) return 0;
    part->Add(p);
    return 1;
  }
  // Point j of part i, or a zero point when either is out of range.
  POINT GetPt(int i, int j) const {
    const Part* part = Get(i);
    return part != nullptr && j >= 0 && j < part->GetSize() ? part->GetAt(j) : POINT{};
  }
  int ContentSize(int i) const {
    const Part* part = Get(i);
    return part == nullptr ? 0 : part->GetSize();
  }

 private:
  CVArray<Part*, Part*> m_parts;
};

class CComplexPt {
 public:
  CComplexPt();
  explicit CComplexPt(_VPoint p);
  CComplexPt(const CComplexPt& other);
  CComplexPt& operator=(const CComplexPt& other);
  virtual ~CComplexPt();

  // Frees every part; type and bounds become 0.
  void Clean();
  // Appends a deep copy of pts. 1, or 0 for null or when memory runs out.
  int AddPart(CVPointArray* pts);
  // The part, or null when i is out of range.
  CVPointArray* GetPart(int i) const { return m_parts.Get(i); }
  int AddPartPt(int i, _VPoint& p) { return m_parts.AddPt(i, p); }
  // Appends (x * 100, y * 100), truncated toward zero.
  int AddPartDPt(int i, _VDPoint& p);
  // (0, 0) when either index is out of range.
  _VPoint GetPartPt(int i, int j) const { return m_parts.GetPt(i, j); }
  _VDPoint GetPartDPt(int i, int j) const;
  int GetPartSize() const { return m_parts.Size(); }
  int GetPartContentSize(int i) const { return m_parts.ContentSize(i); }
  EVECTORTYPE GetType() const { return m_eType; }
  void SetType(EVECTORTYPE type) { m_eType = type; }
  tagMBR GetMBR() const { return m_mbr; }
  void SetMBR(tagMBR mbr) { m_mbr = mbr; }

  // Writes the compact text into out; its length, or -1 no output, -2 a
  // point geometry that is not one part of one point, -3 a line or polygon
  // without parts, -4 encoding failed, -5 another type.
  int ComplexPtToJson(CVString* out) const;
  // Parses the compact text: 1, or 0 (or -1 for a point list shorter than 2
  // characters) on failure.
  int JsonToComplexPt(const char* text);
  // The same for UTF-16 text converted through code page 0.
  int JsonToComplexPt(CVString* text);

  // Flat doubles: [minX, minY, maxX, maxY, type, x0, y0, dx1, dy1, ...] in
  // whole units for lines and polygons (first part only), [x, y] for points.
  int DoubleArrToComplexPt(CVArray<double, double>* a);
  int ComplexPtToDoubleArr(CVArray<double, double>* a) const;
  // From a bundle with "bound" (min x, min y, max x, max y), "type" and
  // "elements" (bundles whose "points" are a first x, y then x, y steps);
  // polygon rings are closed when their last point differs from the first.
  int SGeoToComplexPt(CVBundle* b);
  // A polyline of points first..last (counted from 1) of one part, with the
  // bounds of those points; an empty geometry when the range is not valid.
  CComplexPt Mid(int part, int first, int last) const;

 private:
  EVECTORTYPE m_eType;
  tagMBR m_mbr;
  CGeoParts<_VPoint> m_parts;
};

class CComplexPt3D {
 public:
  CComplexPt3D();
  explicit CComplexPt3D(_VPoint3 p);
  CComplexPt3D(const CComplexPt3D& other);
  CComplexPt3D& operator=(const CComplexPt3D& other);
  // Cleans, copies g's type and bounds unchanged and adds every part of g
  // converted as AddPart(CVPointArray*) does.
  CComplexPt3D& operator=(const CComplexPt& g);
  virtual ~CComplexPt3D();

  void Clean();
  int AddPart(CVPoint3Array* pts);
  // Appends a part of (x / 100, y / 100, 0), truncated toward zero.
  int AddPart(CVPointArray* pts);
  CVPoint3Array* GetPart(int i) const { return m_parts.Get(i); }
  int AddPartPt(int i, _VPoint3& p) { return m_parts.AddPt(i, p); }
  int AddPartDPt(int i, _VDPoint3& p);
  _VPoint3 GetPartPt(int i, int j) const { return m_parts.GetPt(i, j); }
  _VDPoint3 GetPartDPt(int i, int j) const;
  int GetPartSize() const { return m_parts.Size(); }
  int GetPartContentSize(int i) const { return m_parts.ContentSize(i); }
  EVECTORTYPE GetType() const { return m_eType; }
  void SetType(EVECTORTYPE type) { m_eType = type; }
  tagMBR GetMBR() const { return m_mbr; }
  void SetMBR(tagMBR mbr) { m_mbr = mbr; }

 private:
  EVECTORTYPE m_eType;
  tagMBR m_mbr;
  CGeoParts<_VPoint3> m_parts;
};

// The point-list text (type character and parts) of g into out: its length,
// or -1 null geometry, -2 null output, -3 a type outside 1..3.
int encode_geo_diff(CComplexPt* g, CVString* out);
// Adds the parts of a point-list text to g, whose type must match the text's
// type character: 1, 0 on a mismatch or malformed token, -1 for null g or a
// text shorter than 2 characters.
int decode_geo_diff(const char* s, CComplexPt* g);
// Appends the 13-character absolute point token.
void _encode_6byte_(int x, int y, CVString& out);
// Decodes an absolute point token (s[0] is not examined): 0, -1 when s is
// shorter than 13 characters, -10 - i / -20 - i for a bad digit i of x / y.
int _decode_6byte_(const char* s, _VPoint& p);
// Adds a delta token to p: 0, -1 when shorter than 8 characters, or the
// same digit codes.
int _decode_4byte_(const char* s, _VPoint& p);
// The value of a base64 digit, -1 for any other character.
int _char2num_(char c);
// The type of a type character: 1, 2, 3, or 0.
int decode_type_(const char* s);

}  // namespace _korva_vi
