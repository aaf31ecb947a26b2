/*
 * Holds the error counters and turns them into records when log_its is called; nothing here runs
 * on a timer. Each kind is checked against its own last time, its count is taken and reset, and
 * the record goes to the installed sink or, without one, to the log.
 */
#include "engine/traffic_indoor/traffic/LogMonitorIts.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "engine/base/CVBundle.h"
#include "engine/base/CVString.h"
#include "engine/system/CVLog.h"
#include "engine/base/tick_source.h"

namespace _korva_vi {

std::atomic<int> LogMonitorIts::mVMPShapeParseErrorTime{0};
std::atomic<std::uint32_t> LogMonitorIts::mVMPShapeErrorLastLogTime{0};
std::atomic<int> LogMonitorIts::mCacheShapeParseErrorTime{0};
std::atomic<std::uint32_t> LogMonitorIts::mCacheShapeErrorLastLogTime{0};
std::atomic<int> LogMonitorIts::mStateParseErrorTime{0};
std::atomic<std::uint32_t> LogMonitorIts::mStateErrorLastLogTime{0};

namespace {

std::mutex& SinkLock() {
  static std::mutex lock;
  return lock;
}

LogMonitorIts::Sink& CurrentSink() {
  static LogMonitorIts::Sink sink;  // guarded by SinkLock()
  return sink;
}

void Emit(int kind, int count) {
  CVBundle record;
  record.SetInt(CVString("sta"), kind);
  record.SetInt(CVString("cnt"), count);
  LogMonitorIts::Sink sink;
  {
    // The sink is copied under the lock and called after it is released, so a sink may call
    // SetSink without deadlock.
    std::lock_guard<std::mutex> guard(SinkLock());
    sink = CurrentSink();
  }
  if (sink) {
    sink(record);
  } else {
    char line[64];
    std::snprintf(line, sizeof(line), "traffic parse errors: sta=%d cnt=%d", kind, count);
    CVLog::Log(CVLog::kPrinted, line);
  }
}

// Takes the count when its record is due; the exchange keeps increments made
// meanwhile for the next record.
void LogKind(int kind, std::atomic<int>& count, std::atomic<std::uint32_t>& last,
             std::uint32_t now) {
  // Unsigned subtraction stays correct when the seconds counter wraps. The comparison is strict:
  // with a last record at 100, 145 is still held back and 146 is due.
  if (count.load() == 0 || now - last.load() <= LogMonitorIts::mLogInterval) return;
  const int taken = count.exchange(0);
  last.store(now);
  // Another thread may have taken the count since the load above; zero then emits nothing.
  if (taken != 0) Emit(kind, taken);
}

}  // namespace

void LogMonitorIts::log_its() {
  const std::uint32_t now = VSysTimeSecs();
  LogKind(kOfflineShape, mVMPShapeParseErrorTime, mVMPShapeErrorLastLogTime, now);
  LogKind(kStoredShape, mCacheShapeParseErrorTime, mCacheShapeErrorLastLogTime, now);
  LogKind(kStateOrCloud, mStateParseErrorTime, mStateErrorLastLogTime, now);
}

void LogMonitorIts::SetSink(Sink sink) {
  std::lock_guard<std::mutex> guard(SinkLock());
  CurrentSink() = std::move(sink);
}

}  // namespace _korva_vi
