// The messages that carry positions: the location record (built each gather
// tick and stored unframed) and the pack of stored records with its
// acknowledgement, which deletes exactly the rows that pack carried.
#pragma once
#include <cstdint>
#include <vector>

#include "trace/protocol/PNXAbstractProtocol.h"

class PNXLocationProtocol final : public PNXAbstractProtocol {
 public:
  // The record of PNXStaticData's current location, its entity name and the
  // delegate's custom data. Custom data that cannot be carried is left out
  // (with a log line) rather than losing the position.
  std::vector<std::uint8_t> buildBusinessData(std::uint16_t businessID, std::uint64_t messageNo) override;
  bool parseBusinessData(const korva::Value& answer) override;
};

class PNXPackProtocol final : public PNXAbstractProtocol {
 public:
  // The pack frame of PNXStaticData's currentDataToPack.
  std::vector<std::uint8_t> buildBusinessData(std::uint16_t businessID, std::uint64_t messageNo) override;
  // Deletes the rows sent under "msg_flag" and signals the manager's
  // acknowledgement semaphore.
  bool parseBusinessData(const korva::Value& answer) override;

  // Builds the frame for `payload` under `messageNo` and remembers `rowIds` as
  // that pack's rows. Two pack operations may call this at once: the hand-over
  // slot is taken under a lock.
  static std::vector<std::uint8_t> frameForPack(const std::vector<std::uint8_t>& payload, std::uint64_t messageNo,
                                                const std::vector<std::int64_t>& rowIds);
  // Notes `rowIds` as sent under `messageNo` (frameForPack does this for
  // every frame it builds).
  static void rememberPack(std::uint64_t messageNo, const std::vector<std::int64_t>& rowIds);
};
