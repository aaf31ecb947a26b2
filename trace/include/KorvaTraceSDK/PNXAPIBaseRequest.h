// The bases of every query value: requests (service id and the caller's tag),
// the answer form as an object, and a located point. Plain value holders:
// nothing here checks a value; the managers read them when a query runs.
#pragma once
#include <cstdint>
#include <string>

#include "platform/location/location.h"

// Coordinate-type codes of the trace SDK: 1 "wgs84", 2 "gcj02", 3 "kr09ll",
// 0 none given.
using PNXCoordType = std::uint8_t;

class PNXAPIBaseRequest {
 public:
  PNXAPIBaseRequest() = default;
  PNXAPIBaseRequest(std::uint64_t serviceID, std::uint64_t tag) : serviceID(serviceID), tag(tag) {}
  // Requests and fences are told apart by their exact class, so they are
  // polymorphic.
  virtual ~PNXAPIBaseRequest() = default;

  std::uint64_t serviceID = 0;
  std::uint64_t tag = 0;  // echoed as "tag" in the answer
};

class PNXAPIBaseResponse {
 public:
  PNXAPIBaseResponse() = default;
  PNXAPIBaseResponse(std::uint64_t status, std::string message, std::uint64_t tag)
      : status(status), message(std::move(message)), tag(tag) {}
  virtual ~PNXAPIBaseResponse() = default;

  std::uint64_t status = 0;
  std::string message;
  std::uint64_t tag = 0;
};

class PNXLocationPoint {
 public:
  PNXLocationPoint() = default;
  PNXLocationPoint(korva::Coordinate coordinate, PNXCoordType coordType, std::uint64_t loctime)
      : coordinate(coordinate), coordType(coordType), loctime(loctime) {}
  virtual ~PNXLocationPoint() = default;

  korva::Coordinate coordinate;  // latitude, longitude in degrees
  PNXCoordType coordType = 0;
  std::uint64_t loctime = 0;  // UNIX seconds
};
