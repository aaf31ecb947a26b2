// Timing helpers of the native layer: a marker that collects the time spent
// between named steps into a text, and a monitor of processor time. They
// only measure; nothing here prints or logs.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace tracesdk {

class CostTimeMarker {
 public:
  // Microseconds since the UNIX epoch; tests give their own.
  using Clock = std::function<std::uint64_t()>;

  CostTimeMarker(std::uint64_t id, std::string name, Clock now = {});
  ~CostTimeMarker();
  CostTimeMarker(const CostTimeMarker&) = delete;
  CostTimeMarker& operator=(const CostTimeMarker&) = delete;

  void mark(const std::string& label);
  void dump();
  void mark_and_dump(const std::string& label);
  const std::string& text() const { return text_; }
  std::uint64_t id() const { return id_; }

  // "500(us)", "1.5000(ms)" or "2.0000(s)".
  static std::string duration(std::uint64_t microseconds);

 private:
  std::uint64_t _now() const;

  Clock clock_;
  std::uint64_t id_;
  std::string text_;
  std::uint64_t start_;
  std::uint64_t last_;
  bool dumped_ = false;
};

class TimeMonitor {
 public:
  void startTime() { start_ = std::clock(); }
  void finishTime() { finish_ = std::clock(); }
  void printDurationTime(const std::string&) {}
  std::clock_t start() const { return start_; }
  std::clock_t finish() const { return finish_; }

 private:
  std::clock_t start_ = 0;
  std::clock_t finish_ = 0;
};

}  // namespace tracesdk
