// Upload of stored location records in packs of up to 50 records and below
// the pack capacity: the pack operation for the current entity, round after
// round, and the legacy drain for records gathered under other entity names.
//
// Rows leave the store only through an acknowledgement. A record that alone
// reaches the capacity is sent in a pack of its own, so it never holds back
// its entity; one too large for any frame is dropped with a log line. The
// drain ends when a round sends nothing instead of sending empty packs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/dispatch.h"
#include "platform/base/operation_queue.h"

struct PNXPackBuild {
  std::vector<std::uint8_t> payload;
  std::vector<std::int64_t> rowIds;
  std::uint64_t messageNo = 0;
};

class PNXPackOperation : public korva::Operation {
 public:
  // Any thread: ends the round loop (an acknowledgement wait runs out first).
  void stop();

  // Selects, frames, sends and renumbers one pack of `entity`'s rows; false
  // when no row was taken. Waits for an acknowledgement on `ackWait`.
  static bool pack(const std::string& entity, korva::DispatchSemaphore& ackWait);
  // The rows one pack takes (no side effects).
  static PNXPackBuild selectPack(const std::string& entity);
  static std::int64_t countRows(const std::string& entity);
  // Whether `entity` has more than `n` rows. Reads at most n + 1 of them, so
  // a round over a large backlog does not count the whole table each time.
  static bool hasMoreRows(const std::string& entity, std::int64_t n);

 protected:
  void main() override;
  std::atomic<bool> inProcessOfPacking_{true};
  korva::DispatchSemaphore waitSema_{0};
};

class PNXLegacyCachePackOperation final : public PNXPackOperation {
 protected:
  void main() override;
};
