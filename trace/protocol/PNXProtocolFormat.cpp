/*
 * Connects raw bytes with the message classes. Outgoing, the factory picks a class by identifier
 * and that class builds the bytes. Incoming, parseResponseChunk() lets the reader cut out complete
 * frames, then parseResponseData() has the wrapper decode each one to JSON, reads that into a
 * Value and gives it to the class that business_id selects.
 */
#include "trace/protocol/PNXProtocolFormat.h"

#include <string_view>

#include "trace/protocol/PNXCPPWrapper.h"
#include "trace/protocol/PNXProtocolFactory.h"

std::vector<std::uint8_t> PNXProtocolFormat::packRequestDataWithBusinessID(
    std::uint16_t businessID, std::uint64_t messageNo) {
  auto protocol = PNXProtocolFactory::createProtocolWithBusinessID(businessID);
  if (!protocol) return {};
  return protocol->buildBusinessData(businessID, messageNo);
}

bool PNXProtocolFormat::parseResponseData(const std::vector<std::uint8_t>& frame) {
  const auto answer =
      readResponse(std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()));
  return answer && dispatchResponse(*answer);
}

std::optional<korva::Value> PNXProtocolFormat::readResponse(std::string_view frame) {
  const std::vector<std::uint8_t> json = PNXCPPWrapper::sharedInstance().parseResponseData(
      std::vector<std::uint8_t>(frame.begin(), frame.end()));
  if (json.empty()) return std::nullopt;
  auto answer = korva::Value::fromJson(
      std::string_view(reinterpret_cast<const char*>(json.data()), json.size()));
  if (!answer.ok()) return std::nullopt;
  return std::move(answer.value());
}

bool PNXProtocolFormat::dispatchResponse(const korva::Value& answer) {
  const korva::Value* id = answer.find("business_id");
  // An answer without a numeric business_id cannot be matched to a class and counts as not
  // accepted.
  if (id == nullptr || !id->isNumber()) return false;
  auto protocol =
      PNXProtocolFactory::createProtocolWithBusinessID(static_cast<std::uint16_t>(id->toInteger()));
  return protocol != nullptr && protocol->parseBusinessData(answer);
}

std::size_t PNXProtocolFormat::parseResponseChunk(tracesdk::FrameReader& reader,
                                                  const std::vector<std::uint8_t>& chunk) {
  std::size_t accepted = 0;
  const std::string_view bytes(reinterpret_cast<const char*>(chunk.data()), chunk.size());
  // A frame that fails adds 0 and the loop goes on, so three frames with a rejected second one
  // return 2.
  for (const std::string& frame : reader.feed(bytes)) {
    accepted += parseResponseData(std::vector<std::uint8_t>(frame.begin(), frame.end())) ? 1 : 0;
  }
  return accepted;
}
