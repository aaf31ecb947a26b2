// Server pushes: every push is acknowledged at once (also a repeated one),
// delivered once within 15 minutes (the store's push table remembers it), and
// only when it carries the SDK's own service key.
#pragma once
#include "trace/protocol/PNXAbstractProtocol.h"

class PNXPushProtocol final : public PNXAbstractProtocol {
 public:
  // The acknowledgement frame of the push `messageNo`.
  std::vector<std::uint8_t> buildBusinessData(std::uint16_t businessID,
                                              std::uint64_t messageNo) override;
  bool parseBusinessData(const korva::Value& answer) override;
};
