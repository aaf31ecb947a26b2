// The messages that carry positions: the location record (built each gather
// tick and stored unframed) and the pack of stored records with its
// acknowledgement, which deletes exactly the rows that pack carried and wakes
// only the pack that waits for that message number.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/dispatch.h"
#include "trace/protocol/PNXAbstractProtocol.h"

class PNXDatabase;

class PNXLocationProtocol final : public PNXAbstractProtocol {
 public:
  // The record of PNXStaticData's current location, its entity name and the
  // delegate's custom data. Custom data that cannot be carried is left out
  // (with a log line) rather than losing the position.
  std::vector<std::uint8_t> buildBusinessData(std::uint16_t businessID,
                                              std::uint64_t messageNo) override;
  bool parseBusinessData(const korva::Value& answer) override;
};

class PNXPackProtocol final : public PNXAbstractProtocol {
 public:
  // The pack frame of PNXStaticData's currentDataToPack.
  std::vector<std::uint8_t> buildBusinessData(std::uint16_t businessID,
                                              std::uint64_t messageNo) override;
  // Ends the wait of the packs sent under "msg_flag": their rows are deleted,
  // or handed to a waiter that takes them, and those waiters are signalled;
  // an acknowledgement of a number nobody sent wakes nobody. On the socket's
  // delegate queue.
  bool parseBusinessData(const korva::Value& answer) override;

  // The rows an acknowledged pack carried, still to be deleted.
  struct AckedPack {
    std::uint64_t messageNo = 0;
    std::vector<std::int64_t> rows;  // ascending
    // Set by the pack operation that took the rows when they were all of this
    // entity's rows from its first up to the last of them (a pack's rows as
    // selected); they are then deleted by one statement over that id range.
    std::string entity;
  };

  // What a pack in flight waits on. `acknowledged` is signalled once when the
  // pack's acknowledgement has been handled. A waiter that takes the rows
  // gets them from stopWaiting instead of having them deleted on the
  // delegate queue, and deletes them itself (deleteAcknowledged): the pack
  // operation does it in the commit that stamps its next pack.
  class Waiter {
   public:
    explicit Waiter(bool takesRows = false) : takesRows_(takesRows) {}
    korva::DispatchSemaphore acknowledged{0};

   private:
    friend class PNXPackProtocol;
    const bool takesRows_;
    std::optional<AckedPack> handed_;  // guarded by the packs-in-flight lock
  };
  using Acknowledged = std::shared_ptr<Waiter>;

  // Builds the frame for `payload` under `messageNo`, remembers `rowIds` as
  // that pack's rows and `acknowledged` as its waiter (when given). Two pack
  // operations may call this at once: the hand-over slot is taken under a
  // lock. Any thread.
  static std::vector<std::uint8_t> frameForPack(const std::vector<std::uint8_t>& payload,
                                                std::uint64_t messageNo,
                                                const std::vector<std::int64_t>& rowIds,
                                                const Acknowledged& acknowledged = nullptr);
  // Notes `rowIds` as sent under `messageNo`, and `acknowledged` as waiting
  // for it (frameForPack does this for every frame it builds). Any thread.
  static void rememberPack(std::uint64_t messageNo, const std::vector<std::int64_t>& rowIds,
                           const Acknowledged& acknowledged = nullptr);
  // The pack stopped waiting: `acknowledged` is no longer signalled, and a
  // later acknowledgement deletes the rows itself (they stay noted). Answers
  // the rows handed to this waiter, if its acknowledgement came and the
  // waiter takes rows; the caller must then delete them. Any thread.
  static std::optional<AckedPack> stopWaiting(std::uint64_t messageNo,
                                              const Acknowledged& acknowledged);

  // Deletes an acknowledged pack's rows that still carry its number. Inside
  // a store transaction (PNXDatabase::transaction): one statement over the
  // id range when the pack names its entity, else one statement per row.
  static bool deleteAcknowledged(PNXDatabase& db, const AckedPack& pack);
};
