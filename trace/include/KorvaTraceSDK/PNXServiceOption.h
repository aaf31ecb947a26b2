// The options an application passes to start the trace service: the account
// (service key, security code, service id) and the entity it reports as.
// Plain values; the service copies what it keeps.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

// Account settings handed to PNXAction::initInfo. A missing key or code
// (nullopt) is refused there; an empty one is not.
class PNXServiceOption {
 public:
  PNXServiceOption() = default;
  PNXServiceOption(std::optional<std::string> ak, std::optional<std::string> mcode,
                   std::uint64_t serviceID, bool keepAlive = false)
      : ak(std::move(ak)), mcode(std::move(mcode)), serviceID(serviceID), keepAlive(keepAlive) {}

  std::optional<std::string> ak;
  std::optional<std::string> mcode;
  std::uint64_t serviceID = 0;
  bool keepAlive = false;
};

// The name this device reports under; nullopt stands for a missing name.
class PNXStartServiceOption {
 public:
  PNXStartServiceOption() = default;
  explicit PNXStartServiceOption(std::optional<std::string> entityName)
      : entityName(std::move(entityName)) {}

  std::optional<std::string> entityName;
};
