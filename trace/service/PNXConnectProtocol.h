// The connect message: the frame that opens a session (it carries a fresh
// public key), and its answer, which either leads straight to the login or
// reports the refusal as service action 1.
#pragma once
#include "trace/protocol/PNXAbstractProtocol.h"

class PNXConnectProtocol final : public PNXAbstractProtocol {
 public:
  std::vector<std::uint8_t> buildBusinessData(std::uint16_t businessID,
                                              std::uint64_t messageNo) override;
  bool parseBusinessData(const korva::Value& answer) override;
};
