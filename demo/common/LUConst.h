// The application-wide constants every screen uses. The service key, security
// code and service id are read from the settings at start (see LUSettings.h),
// never compiled in; until then they hold "", "" and 0. The rest are fixed.
//
// Main thread writes them once at start, before any screen exists; screens
// read them from any thread afterwards.
#pragma once

#include <cstdint>
#include <string>

class LUConst {
 public:
  LUConst() = delete;

  static const std::string& AK();
  static const std::string& MCODE();
  static std::uint64_t serviceID();

  // Installs the credentials read from the settings. Called once by the
  // start-up, before the first screen; tests call it per scenario.
  static void setCredentials(std::string ak, std::string mcode, std::uint64_t serviceID);
};

// Height in points of a table row that shows an inline picker.
inline constexpr double kTableViewCellPickerViewHeight = 216.0;
// Seconds of the animations that open and close an inline picker row.
inline constexpr double kTableViewCellAnimationShowDuration = 0.25;
inline constexpr double kTableViewCellAnimationHideDuration = 0.1;
// Height in points of a section header in the parameter tables.
inline constexpr double kHeightForHeaderInSection = 28.0;
// Name of the notification that carries a service or gathering result.
inline constexpr const char* LUServiceOperationResultNotification =
    "LUServiceOperationResultNotification";
