// The messages that carry positions: the location record (built each gather
// tick and stored unframed) and the pack of stored records with its
// acknowledgement, which deletes exactly the rows that pack carried and wakes
// only the pack that waits for that message number.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/dispatch.h"
#include "trace/protocol/PNXAbstractProtocol.h"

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
  // Deletes the rows sent under "msg_flag" and signals the packs waiting for
  // that number; an acknowledgement of a number nobody sent wakes nobody.
  // On the socket's delegate queue.
  bool parseBusinessData(const korva::Value& answer) override;

  // Signalled once when the pack's acknowledgement has been handled.
  using Acknowledged = std::shared_ptr<korva::DispatchSemaphore>;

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
  // The pack stopped waiting: `acknowledged` is no longer signalled. Its rows
  // stay noted, so a late acknowledgement still deletes them. Any thread.
  static void stopWaiting(std::uint64_t messageNo, const Acknowledged& acknowledged);
};
