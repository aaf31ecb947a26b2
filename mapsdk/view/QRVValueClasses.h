// Small value objects the map SDK hands to the application and between its
// own parts: map status, user location, location-view parameters, tapped
// POIs, indoor-map info, route nodes, address parts, tapped map objects and
// traffic events, ground-image records. Properties and their defaults only;
// copying copies the values (held images are shared, being immutable).
// Main thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/view/QRVAnnotation.h"
#include "mapsdk/view/QRVGeometry.h"
#include "platform/location/location.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image.h"
#include "platform/ui/layer.h"

// A field of QRVMapStatus holding this value is "not set": the map view
// leaves that part of the map unchanged.
inline constexpr double kQRVMapStatusUnset = -100000;

class QRVMapStatus {
 public:
  float fLevel = static_cast<float>(kQRVMapStatusUnset);
  float fRotation = static_cast<float>(kQRVMapStatusUnset);
  float fOverlooking = static_cast<float>(kQRVMapStatusUnset);
  korva::ui::Point targetScreenPt{kQRVMapStatusUnset, kQRVMapStatusUnset};
  korva::Coordinate targetGeoPt{kQRVMapStatusUnset, kQRVMapStatusUnset};

  // The visible map rectangle when the status was read; the null rectangle
  // on a status the application made itself.
  const QRVMapRect& visibleMapRect() const { return visibleMapRect_; }
  // Set by the SDK only.
  void setVisableMapRect(const QRVMapRect& rect) { visibleMapRect_ = rect; }

 private:
  QRVMapRect visibleMapRect_ = QRVMapRectNull();
};

inline constexpr const char* kQRVUserLocationDefaultTitle = "我的位置";

// The public user location; the map view fills the read-only parts.
class QRVUserLocation {
 public:
  bool isUpdating() const { return updating_; }
  const std::optional<korva::Location>& location() const { return location_; }
  const std::optional<korva::Heading>& heading() const { return heading_; }

  std::optional<std::string> title = std::string(kQRVUserLocationDefaultTitle);
  std::optional<std::string> subtitle;

  // For the map view.
  void setUpdating(bool updating) { updating_ = updating; }
  void setLocation(std::optional<korva::Location> location) { location_ = std::move(location); }
  void setHeading(std::optional<korva::Heading> heading) { heading_ = std::move(heading); }

 private:
  bool updating_ = false;
  std::optional<korva::Location> location_;
  std::optional<korva::Heading> heading_;
};

// The map view's own copy of the user location, shown as an annotation.
class QRVUserLocationInternal : public QRVAnnotation {
 public:
  std::optional<korva::Location> location;
  std::optional<korva::Heading> heading;
  bool isUpdating = false;

  // The location's coordinate; (0, 0) without a location.
  korva::Coordinate coordinate() const override {
    return location ? location->coordinate : korva::Coordinate{};
  }
  std::optional<std::string> title() const override { return title_; }
  std::optional<std::string> subtitle() const override { return subtitle_; }
  void setTitle(std::optional<std::string> title) { title_ = std::move(title); }
  void setSubtitle(std::optional<std::string> subtitle) { subtitle_ = std::move(subtitle); }
  bool respondsTo(QRVAnnotationMethod method) const override {
    return method == QRVAnnotationMethod::title || method == QRVAnnotationMethod::subtitle;
  }

 private:
  std::optional<std::string> title_ = std::string(kQRVUserLocationDefaultTitle);
  std::optional<std::string> subtitle_;
};

// How the user-location view is drawn; nothing set means the defaults.
class QRVLocationViewDisplayParam {
 public:
  double locationViewOffsetX = 0;
  double locationViewOffsetY = 0;
  bool isAccuracyCircleShow = true;
  bool isRotateAngleValid = true;
  std::optional<std::string> locationViewImgName;
  std::optional<korva::ui::Color> accuracyCircleFillColor;
  std::optional<korva::ui::Color> accuracyCircleStrokeColor;
};

// A map POI the user tapped.
class QRVMapPoi {
 public:
  std::optional<std::string> text;
  korva::Coordinate pt;
  std::optional<std::string> uid;
};

// The indoor map in focus.
class QRVBaseIndoorMapInfo {
 public:
  std::optional<std::string> strID;
  std::optional<std::string> strFloor;
  std::optional<std::vector<std::string>> arrStrFloors;
};

class QRVPlanNode {
 public:
  std::optional<std::string> cityName;
  std::int64_t cityID = -1;  // -1: no city
  std::optional<std::string> name;
  korva::Coordinate pt;
};

class QRVIndoorPlanNode {
 public:
  std::optional<std::string> floor;
  korva::Coordinate pt;
};

class QRVAddressComponent {
 public:
  std::optional<std::string> streetNumber;
  std::optional<std::string> streetName;
  std::optional<std::string> district;
  std::optional<std::string> city;
  std::optional<std::string> province;
  std::optional<std::string> country;
  std::optional<std::string> countryCode;
  std::optional<std::string> adCode;
};

// A map object hit by a tap.
class QRGeoElement {
 public:
  std::optional<std::string> uid;
  std::int32_t index = 0;
  std::optional<std::string> text;  // nothing when the label is empty
  QRPoint pt;                       // Mercator units
};

// A real-time traffic event hit by a tap. The times are local calendar
// records owned by the event (filled with localtime_r), so they stay valid
// for as long as the event does.
class QRItsEvent {
 public:
  std::shared_ptr<QRGeoElement> geo;
  std::tm startTime{};
  std::tm endTime{};
  std::optional<std::string> strDetail;
  std::uint64_t timeStart = 0;
  std::uint64_t timeEnd = 0;
};

// A street-scape object hit by a tap.
class QRStreetScapeEvent {
 public:
  std::shared_ptr<QRGeoElement> geo;
  float moveDir = 0;
};

// One ground image for the internal view's ground layer: placed by point,
// anchor and level (isCenter) or by its Mercator corners.
class GroundData {
 public:
  std::shared_ptr<korva::ui::Image> img;
  float alpha = 0;
  float level = 0;
  std::int32_t ptx = 0;
  std::int32_t pty = 0;
  korva::ui::Point anchor;
  korva::ui::Rect bound;
  double leftbottomX = 0;
  double leftbottomY = 0;
  double rightTopX = 0;
  double rightTopY = 0;
  bool isCenter = false;
  std::int32_t ID = 0;
  std::int32_t left = 0;
  std::int32_t bottom = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};
