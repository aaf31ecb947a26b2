// The service's basic settings as the parameter screen edits them and the
// service screen holds them. A plain value: only the gather interval, the
// entity name and the keep-alive flag ever reach the trace SDK.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Location-manager values the pickers offer (the platform's constants).
inline constexpr std::int64_t kActivityTypeOther = 1;
inline constexpr std::int64_t kActivityTypeAutomotiveNavigation = 2;
inline constexpr std::int64_t kActivityTypeFitness = 3;
inline constexpr std::int64_t kActivityTypeOtherNavigation = 4;
inline constexpr double kLocationAccuracyBestForNavigation = -2;
inline constexpr double kLocationAccuracyBest = -1;
inline constexpr double kLocationAccuracyNearestTenMeters = 10;
inline constexpr double kLocationAccuracyHundredMeters = 100;
inline constexpr double kLocationAccuracyKilometer = 1000;
inline constexpr double kLocationAccuracyThreeKilometers = 3000;
inline constexpr double kDistanceFilterNone = -1;

struct LUServiceParam {
  std::uint64_t gatherInterval = 0;  // seconds
  std::uint64_t packInterval = 0;    // seconds
  std::optional<std::string> entityName;
  std::int64_t activityType = 0;
  double desiredAccuracy = 0;  // metres
  double distanceFilter = 0;   // metres
  bool keepAlive = false;
};
