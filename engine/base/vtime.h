// The engine's clocks and date records.
//
// V_GetTickCount is wall-clock time of day in milliseconds truncated to 32 bits:
// it wraps about every 49.7 days and jumps when the system time is set, so
// callers compare two ticks only by their unsigned 32-bit difference. Nothing
// here is monotonic; never use these clocks to measure elapsed time safely
// across a clock change.
#pragma once

#include <cstdint>

namespace _korva_vi {

struct tagVTime {
  std::int64_t year;
  std::uint32_t month : 4;  // 1-12
  std::uint32_t day : 5;    // day of month
  std::uint32_t hour : 5;
  std::uint32_t minute : 6;
  std::uint32_t second : 6;
};

struct tagVTimeStamp {
  std::uint32_t seconds;      // since 1970-01-01
  std::int32_t milliseconds;  // 0-999 within that second
};

unsigned int V_GetTickCount();
// The tick a wall-clock reading gives: seconds * 1000 + microseconds / 1000,
// truncated to 32 bits.
unsigned int V_TickFromWallClock(std::int64_t seconds, std::int64_t microseconds);
unsigned int V_GetTimeSecs();
unsigned int V_GetTime();
int V_GetTimeMilliSecs(tagVTimeStamp* stamp);
// Local calendar time of the current second; answers 1.
int VTime_GetCurrentTime(tagVTime* time);
// Answers 0 and fills nothing.
int VTime_GetTimeByUTCSecs(unsigned int secs, tagVTime* time);

}  // namespace _korva_vi
