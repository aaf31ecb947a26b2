/*
 * Geometry text passes through a CComplexPt, a list of parts that each hold points: the readers
 * parse the text into one and copy points out through a shared helper, and the writer fills one
 * and serialises it. The coordinate conversions chain the engine's pairwise functions, going
 * through kr09ll on the way from WGS-84 or GCJ-02 to Mercator. No call keeps state for another, so
 * they can be used in any order.
 */
#include "mapsdk/view/QRAppTools.h"

#include "common/coord/coord_transform.h"
#include "engine/base/CComplexPt.h"
#include "engine/system/CVCommonMemCacheEngine.h"
#include "platform/base/log.h"
#include "platform/base/paths.h"

using _korva_vi::_VDPoint;
using _korva_vi::CComplexPt;
using _korva_vi::CVString;

namespace {

bool parse(const std::string* geo, CComplexPt& complex) {
  return geo != nullptr && complex.JsonToComplexPt(geo->c_str()) == 1;
}

QRPoint pointAt(const CComplexPt& complex, int part, int index) {
  _VDPoint p = complex.GetPartDPt(part, index);
  return {p.x, p.y};
}

}  // namespace

bool QRAppTools::TransGeoToPoint(const std::string* geo, QRPoint* point) {
  if (point == nullptr) return false;
  CComplexPt complex;
  if (!parse(geo, complex)) return false;
  if (complex.GetPartSize() > 1 || complex.GetPartContentSize(0) >= 2) return false;
  *point = pointAt(complex, 0, 0);
  // The point is written before this test, so a geometry at (0, 0) overwrites the caller's value
  // even though the answer is false.
  return point->x != 0 || point->y != 0;
}

bool QRAppTools::TransPointToGeo(QRPoint point, CVString* outputGeo) {
  if (outputGeo == nullptr) return false;
  CComplexPt complex;
  complex.SetType(_korva_vi::EVECTOR_POINT);
  _korva_vi::CVPointArray part;
  // An empty part goes in first, because AddPartDPt below addresses part 0.
  complex.AddPart(&part);
  _VDPoint p{point.x, point.y};
  complex.AddPartDPt(0, p);
  // The writer's negative answers are failures.
  return complex.ComplexPtToJson(outputGeo) > 0;
}

bool QRAppTools::TransGeoToPoints(const std::string* geo, std::vector<QRPoint>* points) {
  if (points == nullptr) return false;
  CComplexPt complex;
  if (!parse(geo, complex)) return false;
  for (int part = 0; part < complex.GetPartSize(); ++part) {
    for (int i = 0; i < complex.GetPartContentSize(part); ++i) {
      points->push_back(pointAt(complex, part, i));
    }
  }
  return true;
}

bool QRAppTools::TransGeoToPointsArray(const std::string* geo,
                                       std::vector<std::vector<QRPoint>>* pointsArray) {
  if (pointsArray == nullptr) return false;
  CComplexPt complex;
  if (!parse(geo, complex)) return false;
  for (int part = 0; part < complex.GetPartSize(); ++part) {
    // A fresh list for each part keeps empty parts in place, so later parts do not shift to a
    // lower index.
    std::vector<QRPoint> points;
    for (int i = 0; i < complex.GetPartContentSize(part); ++i) {
      points.push_back(pointAt(complex, part, i));
    }
    pointsArray->push_back(std::move(points));
  }
  return true;
}

_VDPoint QRAppTools::CoordinateEncrypt(double longitude, double latitude, int coorType) {
  _VDPoint in{longitude, latitude};
  switch (coorType) {
    case kQRVInputKr09ll: return _korva_vi::ll2mc(in);
    case kQRVInputWGS84: {
      // ll2mc expects kr09ll, so WGS-84 needs both shifts first, in this order: to GCJ-02, then to
      // kr09ll.
      _VDPoint gcj{}, kr{};
      _korva_vi::wgsll_to_gcjll(in, &gcj);
      _korva_vi::gcjll_to_krll(gcj, &kr);
      return _korva_vi::ll2mc(kr);
    }
    case kQRVInputGCJ02: {
      _VDPoint kr{};
      _korva_vi::kr_encrypt(in, &kr);
      return _korva_vi::ll2mc(kr);
    }
    // kQRVInputMercator ends here too: its pair is already projected, and ll2mc would read it as
    // degrees.
    default: return in;
  }
}

korva::Coordinate QRAppTools::Korva09LLEncrypt(double longitude, double latitude, int coorType) {
  _VDPoint in{longitude, latitude};
  _VDPoint out = in;
  switch (coorType) {
    case kQRVInputMercator: out = _korva_vi::mc2ll(in); break;
    case kQRVInputWGS84: {
      _VDPoint gcj{};
      _korva_vi::wgsll_to_gcjll(in, &gcj);
      _korva_vi::gcjll_to_krll(gcj, &out);
      break;
    }
    case kQRVInputGCJ02: _korva_vi::kr_encrypt(in, &out); break;
    default: break;
  }
  // The engine point has longitude in x and latitude in y, while Coordinate takes latitude first:
  // a kr09ll input of longitude 116.4 and latitude 39.9 comes back as {39.9, 116.4}.
  return {out.y, out.x};
}

bool QRAppTools::addSkipBackupAttributeToItemAtURL(const std::string* path) {
  if (path == nullptr || path->empty()) return false;
  // A folder the engine has not made yet is nothing to mark, not an error.
  if (!korva::paths::fileExists(*path)) return false;
  auto marked = korva::paths::excludeFromBackup(*path);
  if (!marked) {
    korva::log::error("mapsdk", "Error excluding " +
                                    std::filesystem::path(*path).filename().string() +
                                    " from backup " + marked.error());
    return false;
  }
  return true;
}

bool QRAppTools::Md5AndBase64Encode(const CVString& input, CVString* output) {
  // Null is tested first because the output is dereferenced for the call.
  return output != nullptr && _korva_framework::Md5AndBase64Encode(input, *output) != 0;
}
