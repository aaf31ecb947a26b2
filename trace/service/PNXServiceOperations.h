// The long-lived operations that keep the trace session alive, each on its
// own thread of the service manager's operation queue with its own run loop:
// heartbeats, the silence and store-size checks, and the coarse location
// manager that keeps the application alive in the background.
//
// stop() may come from any thread at any time, also before main() has
// started its run loop; the operation then ends without running its timers.
// Timers measure time with the process clock, so tests drive them with a test
// clock.
#pragma once
#include <memory>
#include <mutex>

#include "platform/base/operation_queue.h"
#include "platform/base/run_loop.h"
#include "platform/location/location_manager.h"

// An operation that sets up timers on its thread's run loop and runs that
// loop until stopped.
class PNXRunLoopOperation : public korva::Operation {
 public:
  virtual void stop();

 protected:
  void main() override;
  // Called on the operation's thread before the loop runs; false ends the
  // operation at once.
  virtual bool setUp(korva::RunLoop& loop) = 0;
  virtual void tearDown() {}

 private:
  std::mutex mutex_;
  bool stopped_ = false;
  std::shared_ptr<korva::RunLoop> runloop_;
};

// Writes a heartbeat frame every heartbeat interval (as it was at start).
class PNXHeartbeatOperation final : public PNXRunLoopOperation {
 public:
  static void heartbeat();

 protected:
  bool setUp(korva::RunLoop& loop) override;
};

// Reconnects after four heartbeat intervals of silence while the network is
// usable (silence counted from the last data received, or from the opening
// of a session that has received nothing); trims the store's oldest location
// rows when its file outgrows the configured cache size (checked at once,
// then every 375 s).
class PNXOvertimeDetectOperation final : public PNXRunLoopOperation {
 public:
  static void overTimeDetect();
  static void overSizeDetect();

 protected:
  bool setUp(korva::RunLoop& loop) override;
  void tearDown() override;

 private:
  std::shared_ptr<korva::Timer> timer_;
};

// Keeps a coarse location manager updating while the service runs, when the
// service option asked for it and Always authorisation is given; otherwise
// asks for that authorisation and ends.
class PNXKeepAliveOperation final : public PNXRunLoopOperation {
 public:
  void stop() override;

 protected:
  bool setUp(korva::RunLoop& loop) override;

 private:
  std::mutex managerMutex_;
  std::shared_ptr<korva::LocationManager> locationManager_;
  std::shared_ptr<korva::LocationManagerDelegate> delegate_;
};
