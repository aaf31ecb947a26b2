// Upload of stored location records in packs of up to 50 records and below
// the pack capacity: the pack operation for the current entity, round after
// round, and the legacy drain for records gathered under other entity names.
//
// Rows leave the store only through an acknowledgement. A record that alone
// reaches the capacity is sent in a pack of its own, so it never holds back
// its entity; one too large for any frame is dropped with a log line. The
// drain ends when a round sends nothing instead of sending empty packs.
//
// Each pack waits for the acknowledgement of its own message number (at most
// PNXSemaphoreWaitOverTime seconds): an acknowledgement of another pack, of
// the other operation's pack or of a number nobody sent never ends it early.
// A pack's rows carry its number before the frame leaves, so its
// acknowledgement always finds them.
//
// An acknowledged pack's rows are deleted in the same commit that stamps the
// next pack (one commit per pack while a backlog drains), or on their own
// before the operation waits or ends. Until then they are left out of the
// backlog count.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/dispatch.h"
#include "platform/base/operation_queue.h"
#include "trace/service/PNXLocationProtocols.h"

struct PNXPackBuild {
  std::vector<std::uint8_t> payload;
  std::vector<std::int64_t> rowIds;  // ascending
  std::uint64_t messageNo = 0;
  // Whether rowIds are all of the entity's rows from its first up to the
  // last one taken (no row in between was left out as unreadable).
  bool wholeRange = true;
};

class PNXPackOperation : public korva::Operation {
 public:
  // Any thread: ends the round loop, and a wait for an acknowledgement.
  void stop();

  // Deletes the rows of the pack acknowledged last, selects and renumbers
  // one pack of `entity`'s rows (one commit), sends it and waits for its
  // acknowledgement; false when no row was taken. On the operation's thread.
  bool pack(const std::string& entity);
  // Deletes the rows of the pack acknowledged last, if pack() has left any
  // (in a commit of their own). On the operation's thread.
  void deleteAcknowledged();
  // Whether `entity` has more than `n` rows once the rows pack() has left
  // for deleting are gone. On the operation's thread.
  bool hasMoreRowsAfterDelete(const std::string& entity, std::int64_t n) const;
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
  // The backlog check's threshold of the round, when known: pack() then
  // counts the entity's rows beyond its pack up to it. Operation's thread.
  std::optional<std::int64_t> backlogThreshold_;

 private:
  std::mutex ackMutex_;
  // What the pack in flight waits on; guarded by ackMutex_.
  PNXPackProtocol::Acknowledged ackWait_;
  // The rows of the pack acknowledged last, not yet deleted (all of the
  // entity that pack was taken from). Only on the operation's thread.
  std::optional<PNXPackProtocol::AckedPack> acked_;
  struct BeyondPack {
    std::string entity;
    std::int64_t threshold = 0;
    bool more = false;  // more than `threshold` rows beyond the last pack
  };
  std::optional<BeyondPack> beyondPack_;  // of the last pack(); operation's thread
};

class PNXLegacyCachePackOperation final : public PNXPackOperation {
 protected:
  void main() override;
};
