// Conversions the map SDK needs here and there: the engine's compact
// geometry strings to and from points, longitude/latitude pairs of the
// various coordinate systems into kr09 Mercator or kr09ll, excluding a file
// from backup, and the digest-and-base64 text of engine strings.
// Pure apart from the backup mark; any thread.
#pragma once

#include <string>
#include <vector>

#include "engine/base/CVPoint.h"
#include "engine/base/CVString.h"
#include "mapsdk/view/QRVGeometry.h"

// The input coordinate systems of the conversions.
enum QRVInputCoordinateType : int {
  kQRVInputKr09ll = 0,
  kQRVInputMercator = 1,
  kQRVInputWGS84 = 2,
  kQRVInputGCJ02 = 3,
};

class QRAppTools {
 public:
  QRAppTools() = delete;

  // A geometry of at most one part with fewer than two points: its point
  // into `point`; false for missing arguments, a parse failure, more points,
  // or a point at (0, 0).
  static bool TransGeoToPoint(const std::string* geo, QRPoint* point);
  // A one-point geometry of (x * 100, y * 100), truncated, into `outputGeo`.
  static bool TransPointToGeo(QRPoint point, _korva_vi::CVString* outputGeo);
  // Every point of every part, in order, appended; true when the text parsed
  // (also with no points).
  static bool TransGeoToPoints(const std::string* geo, std::vector<QRPoint>* points);
  // One list per part (empty parts too), appended.
  static bool TransGeoToPointsArray(const std::string* geo,
                                    std::vector<std::vector<QRPoint>>* pointsArray);

  // The pair (longitude, latitude) of an input type to kr09 Mercator: 0
  // kr09ll, 2 WGS-84, 3 GCJ-02; any other type answers the pair unchanged.
  static _korva_vi::_VDPoint CoordinateEncrypt(double longitude, double latitude, int coorType);
  // The pair to kr09ll: 1 kr09 Mercator, 2 WGS-84, 3 GCJ-02; any other type
  // answers the pair unchanged, as (latitude, longitude).
  static korva::Coordinate Korva09LLEncrypt(double longitude, double latitude, int coorType);

  // Excludes a file or folder from backup; false for a missing path, nothing
  // there (quietly: a folder not made yet is no fault), or when the mark
  // cannot be stored (logged).
  static bool addSkipBackupAttributeToItemAtURL(const std::string* path);

  // Base64 of the string's narrow text (engine code page) followed by
  // characters 5 to 14 of that text's MD5 hex digest; false when the text
  // cannot be converted or is empty (no digest).
  static bool Md5AndBase64Encode(const _korva_vi::CVString& input, _korva_vi::CVString* output);
};
