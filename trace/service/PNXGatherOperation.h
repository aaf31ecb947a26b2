// Gathering: a location manager keeps the newest fix, and a timer on the
// operation's own run loop turns it into one stored location record every
// gather interval, then asks for the client-side fence evaluation.
//
// Reports through the gather notification: 0 started, 3 location services
// off, 4 no Always authorisation (after asking for it), 6 ended. A stop that
// comes before gathering has started ends the operation with 6 and nothing
// gathered. Records are stored even while the session is down. When the
// store cannot write (a full disk), the first failed tick and the first one
// stored again are logged; rows already stored are kept.
#pragma once
#include <KorvaTraceSDK/PNXStaticData.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/operation_queue.h"
#include "platform/base/run_loop.h"
#include "platform/location/location_manager.h"

class PNXGatherOperation final : public korva::Operation {
 public:
  PNXGatherOperation();
  ~PNXGatherOperation() override;

  // Any thread.
  void stop();
  // Re-arms the timer with the gather interval in force; any thread.
  void changeInterval();

  // One tick: stores the newest fix as a record. On the operation's thread.
  void gather();
  // What a fix becomes in the record.
  static PNXLocation locationFrom(const korva::Location& fix, std::uint64_t now);

 protected:
  void main() override;

 private:
  class Fixes;
  void received(const std::vector<korva::Location>& fixes);
  // (Re)schedules the ticks, the first one interval after `from` (or after
  // now).
  void armTimer(std::optional<korva::TimePoint> from = std::nullopt);
  // Logs the first of a run of failed inserts, and the end of the run.
  void noteStored(bool stored, const std::string& why);

  std::mutex mutex_;
  bool stopped_ = false;
  std::shared_ptr<korva::RunLoop> runloop_;
  std::shared_ptr<korva::LocationManager> locationManager_;
  std::shared_ptr<Fixes> fixes_;
  std::shared_ptr<korva::Timer> timer_;
  PNXLocation latestLocation_;
  // Ticks not stored since the last one that was; on the gathering thread.
  std::uint64_t unstored_ = 0;
};
