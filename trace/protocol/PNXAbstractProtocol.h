// What every SDK-side message class does: build its request's bytes and act on
// its answer dictionary.
//
// Message objects hold no state and live for one build or one answer; they are
// made by PNXProtocolFactory and called on the socket queue or an operation's
// thread. They never throw.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/base/value.h"

class PNXAbstractProtocol {
 public:
  virtual ~PNXAbstractProtocol() = default;

  // Frame bytes (for the location record: the unframed record); empty on failure.
  virtual std::vector<std::uint8_t> buildBusinessData(std::uint16_t businessID,
                                                      std::uint64_t messageNo) = 0;
  // Acts on one answer dictionary; true when the answer was accepted.
  virtual bool parseBusinessData(const korva::Value& answer) = 0;
};
