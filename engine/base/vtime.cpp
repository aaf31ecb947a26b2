/*
 * Reads the system's wall clock and hands it out as 32-bit ticks, seconds or local calendar
 * fields. The tick arithmetic is kept apart from reading the clock, so it can be run on any given
 * time.
 */
#include "engine/base/vtime.h"

#include <sys/time.h>

#include <ctime>

namespace _korva_vi {

namespace {

timeval WallClock() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return now;
}

}  // namespace

unsigned int V_TickFromWallClock(std::int64_t seconds, std::int64_t microseconds) {
  // Computed in 64 bits and cut down afterwards, so the result is the time modulo 2^32: 4294967 s
  // and 296000 us make 4294967296 ms, which gives tick 0.
  const auto ms =
      static_cast<std::uint64_t>(seconds) * 1000u + static_cast<std::uint64_t>(microseconds / 1000);
  return static_cast<unsigned int>(ms);
}

unsigned int V_GetTickCount() {
  const timeval now = WallClock();
  return V_TickFromWallClock(now.tv_sec, now.tv_usec);
}

unsigned int V_GetTimeSecs() { return static_cast<unsigned int>(WallClock().tv_sec); }

unsigned int V_GetTime() { return static_cast<unsigned int>(std::time(nullptr)); }

int V_GetTimeMilliSecs(tagVTimeStamp* stamp) {
  // A null record answers 0 without reading the clock.
  if (stamp == nullptr) return 0;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  stamp->seconds = static_cast<std::uint32_t>(now.tv_sec);
  stamp->milliseconds = static_cast<std::int32_t>(now.tv_nsec / 1000000);
  return 1;
}

int VTime_GetCurrentTime(tagVTime* time) {
  if (time == nullptr) return 0;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become year 2024, month 1.
  time->year = 1900 + static_cast<std::int64_t>(local.tm_year);
  time->month = static_cast<std::uint32_t>(local.tm_mon + 1);
  time->day = static_cast<std::uint32_t>(local.tm_mday);
  time->hour = static_cast<std::uint32_t>(local.tm_hour);
  time->minute = static_cast<std::uint32_t>(local.tm_min);
  time->second = static_cast<std::uint32_t>(local.tm_sec);
  return 1;
}

int VTime_GetTimeByUTCSecs(unsigned int, tagVTime*) { return 0; }

}  // namespace _korva_vi
