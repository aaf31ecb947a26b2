/*
 * Registers the heartbeat class under the name that the factory's table gives for identifiers 1
 * and 4097; building ignores both arguments and asks the shared wrapper for the frame.
 */
#include "trace/protocol/PNXHeartbeatProtocol.h"

#include "trace/protocol/PNXCPPWrapper.h"
#include "trace/protocol/PNXProtocolFactory.h"

namespace {
const PNXProtocolClassRegister<PNXHeartbeatProtocol> g_heartbeat_protocol_register(
    "PNXHeartbeatProtocol");
}  // namespace

std::vector<std::uint8_t> PNXHeartbeatProtocol::buildBusinessData(std::uint16_t, std::uint64_t) {
  return PNXCPPWrapper::sharedInstance().buildHearbeatProtocolData();
}

bool PNXHeartbeatProtocol::parseBusinessData(const korva::Value&) { return true; }
