/*
 * Creates message objects in two steps: a fixed table turns the business identifier into a class
 * name, and the registered creator for that name makes the object. Static registers fill the
 * creator table, so it is a function-local static, ready on first use whichever source file is
 * initialised first. A mutex guards the creators; the name table is const and needs none.
 */
#include "trace/protocol/PNXProtocolFactory.h"

#include <mutex>

namespace {

struct ClassTable {
  std::mutex mutex;
  std::map<std::string, PNXProtocolFactory::Creator> creators;
};

ClassTable& class_table() {
  // Never destroyed: static registers may remove themselves during teardown.
  static ClassTable* const table = new ClassTable();
  return *table;
}

}  // namespace

// Where an identifier has a partner it lies 4096 higher (16 and 4112), and both map to the same
// class; 3 stands alone.
const std::map<std::uint16_t, std::string>& PNXProtocolFactory::businessIDToProtocolName() {
  // Never destroyed either: the gathering and session threads keep building
  // frames while a process that exits with the service running tears down.
  static const auto* const names = new std::map<std::uint16_t, std::string>{
      {16, "PNXConnectProtocol"}, {4112, "PNXConnectProtocol"}, {17, "PNXLoginProtocol"},
      {4113, "PNXLoginProtocol"}, {3, "PNXLocationProtocol"},   {9, "PNXPackProtocol"},
      {4105, "PNXPackProtocol"},  {1, "PNXHeartbeatProtocol"},  {4097, "PNXHeartbeatProtocol"},
      {13, "PNXPushProtocol"},    {4109, "PNXPushProtocol"},
  };
  return *names;
}

std::unique_ptr<PNXAbstractProtocol> PNXProtocolFactory::createProtocolWithBusinessID(
    std::uint16_t businessID) {
  const auto& names = businessIDToProtocolName();
  const auto name = names.find(businessID);
  if (name == names.end()) return nullptr;
  Creator creator;
  {
    ClassTable& table = class_table();
    std::lock_guard lock(table.mutex);
    const auto it = table.creators.find(name->second);
    if (it == table.creators.end()) return nullptr;
    // Copied out so that the creator runs after the lock is released; a constructor that uses the
    // factory would otherwise deadlock.
    creator = it->second;
  }
  return creator();
}

// An empty creator just removes the name, which is how a register's destructor undoes a first
// registration.
PNXProtocolFactory::Creator PNXProtocolFactory::registerProtocolClass(const std::string& name,
                                                                      Creator creator) {
  ClassTable& table = class_table();
  std::lock_guard lock(table.mutex);
  Creator previous;
  const auto it = table.creators.find(name);
  if (it != table.creators.end()) {
    previous = std::move(it->second);
    table.creators.erase(it);
  }
  if (creator) table.creators.emplace(name, std::move(creator));
  return previous;
}
