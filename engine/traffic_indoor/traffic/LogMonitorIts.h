// LogMonitorIts: counts the traffic records that could not be decoded, by
// kind, and turns each count into a statistics record ("sta": kind code,
// "cnt": count) at most once per 45 seconds of the engine's seconds clock.
// Counters and times are atomics: the socket thread and the data thread
// count at once. Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace _korva_vi {

class CVBundle;

class LogMonitorIts {
 public:
  // Kind codes ("sta").
  static constexpr int kOfflineShape = 1000;
  static constexpr int kStoredShape = 1100;
  static constexpr int kStateOrCloud = 1101;

  // Minimum seconds between two records of one kind.
  static constexpr std::uint32_t mLogInterval = 45;

  // Offline-file shapes, stored shapes, and states or malformed cloud
  // messages that failed to decode; each with the time of its last record.
  static std::atomic<int> mVMPShapeParseErrorTime;
  static std::atomic<std::uint32_t> mVMPShapeErrorLastLogTime;
  static std::atomic<int> mCacheShapeParseErrorTime;
  static std::atomic<std::uint32_t> mCacheShapeErrorLastLogTime;
  static std::atomic<int> mStateParseErrorTime;
  static std::atomic<std::uint32_t> mStateErrorLastLogTime;

  // Emits the records that are due, in the kind order above.
  static void log_its();

  // Where records go. Null restores the default, one log line per record.
  // The sink is called without any lock held.
  using Sink = std::function<void(const CVBundle& record)>;
  static void SetSink(Sink sink);
};

}  // namespace _korva_vi
