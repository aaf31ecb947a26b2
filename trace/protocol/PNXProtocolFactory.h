// Maps business identifiers to SDK-side message classes.
//
// The identifier-to-class-name table is fixed; each message class makes itself
// known under its name with a static PNXProtocolClassRegister, the run-time
// class lookup of this layer. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "trace/protocol/PNXAbstractProtocol.h"

class PNXProtocolFactory {
 public:
  using Creator = std::function<std::unique_ptr<PNXAbstractProtocol>()>;

  // Business identifier -> message class name (requests and their answers).
  static const std::map<std::uint16_t, std::string>& businessIDToProtocolName();
  // A new object of the class mapped to the identifier, or null when the
  // identifier has no class or the class is not known.
  static std::unique_ptr<PNXAbstractProtocol> createProtocolWithBusinessID(
      std::uint16_t businessID);

  // Makes a class known under its name; returns the creator it replaces (empty
  // if none), so a caller can put that one back.
  static Creator registerProtocolClass(const std::string& name, Creator creator);
};

// A static object of this type makes `Protocol` known under `name` while it exists.
template <class Protocol>
class PNXProtocolClassRegister {
 public:
  explicit PNXProtocolClassRegister(std::string name) : name_(std::move(name)) {
    previous_ = PNXProtocolFactory::registerProtocolClass(
        name_, [] { return std::make_unique<Protocol>(); });
  }
  ~PNXProtocolClassRegister() {
    PNXProtocolFactory::registerProtocolClass(name_, std::move(previous_));
  }
  PNXProtocolClassRegister(const PNXProtocolClassRegister&) = delete;
  PNXProtocolClassRegister& operator=(const PNXProtocolClassRegister&) = delete;

 private:
  std::string name_;
  PNXProtocolFactory::Creator previous_;
};
