// The heartbeat message: the 8-byte short frame out, and its answer, which
// needs no action (any received byte already renews the session's liveness).
#pragma once

#include "trace/protocol/PNXAbstractProtocol.h"

class PNXHeartbeatProtocol final : public PNXAbstractProtocol {
 public:
  std::vector<std::uint8_t> buildBusinessData(std::uint16_t businessID,
                                              std::uint64_t messageNo) override;
  bool parseBusinessData(const korva::Value& answer) override;
};
