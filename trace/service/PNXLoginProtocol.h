// The login message: loads the account and device facts into the protocol
// engine and builds the login frame; its answer sets the session's heartbeat
// and pack periods and pack capacity and reports acceptance (action 3) or
// refusal (action 2).
//
// Periods and capacities of 0 or beyond one byte are not applied (the current
// value stays, with a log line): they would make zero-period timers.
#pragma once
#include "trace/protocol/PNXAbstractProtocol.h"

class PNXLoginProtocol final : public PNXAbstractProtocol {
 public:
  std::vector<std::uint8_t> buildBusinessData(std::uint16_t businessID,
                                              std::uint64_t messageNo) override;
  bool parseBusinessData(const korva::Value& answer) override;
};
