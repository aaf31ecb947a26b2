/*
 * Carries the opening of a gateway session through its two rounds. When the connect answer
 * accepts, its handler sends the login frame at once; the login answer then supplies the session
 * settings, stored in PNXStaticData, and opens PNXSocketManager to ordinary frames. The rest of
 * the service learns the outcome from posted actions.
 */
#include <KorvaTraceSDK/PNXConstants.h>
#include <KorvaTraceSDK/PNXStaticData.h>

#include <string>

#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/device/device.h"
#include "trace/protocol/PNXCPPWrapper.h"
#include "trace/protocol/PNXProtocolFactory.h"
#include "trace/protocol/PNXProtocolFormat.h"
#include "trace/protocol/encoding.h"
#include "trace/service/PNXCategories.h"
#include "trace/service/PNXConnectProtocol.h"
#include "trace/service/PNXLoginProtocol.h"
#include "trace/service/PNXNotifications.h"
#include "trace/service/PNXSocketManager.h"

namespace {

constexpr std::string_view kTag = "trace.session";
constexpr std::uint16_t kLoginBusiness = 17;

// Nothing refers to these objects later: they exist for what their construction does at load time.
const PNXProtocolClassRegister<PNXConnectProtocol> g_connect_register("PNXConnectProtocol");
const PNXProtocolClassRegister<PNXLoginProtocol> g_login_register("PNXLoginProtocol");

// A session setting from the login answer, when it is one the service can run
// with: a whole number from 1 to 255 (one byte on the wire).
std::optional<std::uint64_t> sessionSetting(const korva::Value& value, std::string_view key) {
  // Each setting is judged alone: 0, 256 or a non-integer is logged and refused, and the caller
  // then skips just that setter.
  const bool whole = value.ifInteger() != nullptr;
  const std::int64_t v = value.toInteger(-1);
  if (whole && v >= 1 && v <= 255) return static_cast<std::uint64_t>(v);
  korva::log::warning(kTag, "login answer: \"" + std::string(key) + "\" " +
                                (whole ? std::to_string(v) : std::string("is not a number")) +
                                " is not usable; the current value stays");
  return std::nullopt;
}

}  // namespace

std::vector<std::uint8_t> PNXConnectProtocol::buildBusinessData(std::uint16_t businessID,
                                                                std::uint64_t messageNo) {
  return PNXCPPWrapper::sharedInstance().buildRequestProtocolDataWithBusinessID(businessID,
                                                                                messageNo);
}

bool PNXConnectProtocol::parseBusinessData(const korva::Value& answer) {
  const korva::Value* result = answer.find("operat_result");
  // A missing result counts as refused, like any value other than 1.
  if (result == nullptr || result->toInteger() != 1) {
    PNXPostServiceAction(PNXServiceAction::ConnectRefused);
    return false;
  }
  auto login =
      PNXProtocolFormat::packRequestDataWithBusinessID(kLoginBusiness, korva::Clock::unixSeconds());
  if (login.empty()) {
    // Missing account data: nothing is sent, and the silence check reconnects later.
    korva::log::warning(kTag,
                        "the login frame could not be built (service id or entity name missing?)");
  }
  // The login needs writeHandshake() because write() drops frames until sessionLoggedIn() has run,
  // which happens only on this frame's answer. An empty frame is discarded there, so the failed
  // build above needs no early return.
  PNXSocketManager::defaultManager().writeHandshake(std::move(login));
  return true;
}

std::vector<std::uint8_t> PNXLoginProtocol::buildBusinessData(std::uint16_t businessID,
                                                              std::uint64_t messageNo) {
  // The build call receives just the two ids, so device and account data must be in the shared
  // wrapper before it. They are read afresh for each login, so a changed entity name counts from
  // the next one.
  korva::Device& device = korva::Device::current();
  std::string cuid;
  if (const auto vendor = device.identifierForVendor()) {
    cuid = tracesdk::md5_hex_digest(*vendor);
  } else {
    korva::log::warning(kTag, "no vendor identifier: the login goes without a cuid");
  }
  PNXCPPWrapper& wrapper = PNXCPPWrapper::sharedInstance();
  wrapper.setDeviceInfo(PNXString::repeatTimes("0", 12), PNXString::repeatTimes("0", 15),
                        PNXString::repeatTimes("0", 20),
                        device.systemName() + device.systemVersion(), PNXVersionNumber, cuid,
                        device.model(), "");
  wrapper.setAppInfo(PNXStaticData::ak(), PNXStaticData::entityName(), PNXStaticData::serviceID(),
                     PNXStaticData::mcode(), "");
  return wrapper.buildRequestProtocolDataWithBusinessID(businessID, messageNo);
}

bool PNXLoginProtocol::parseBusinessData(const korva::Value& answer) {
  const korva::Value* heartbeat = answer.find("heartbeat_period");
  const korva::Value* transmit = answer.find("packed_data_transmit_period");
  const korva::Value* capacity = answer.find("packed_data_capacity");
  // Checked before anything is stored: an answer lacking one of the three keys changes no setting,
  // posts no action and leaves write() closed.
  if (heartbeat == nullptr || transmit == nullptr || capacity == nullptr) {
    korva::log::warning(kTag, "login answer without its session settings; ignored");
    return false;
  }
  if (auto v = sessionSetting(*heartbeat, "heartbeat_period"))
    PNXStaticData::setHeartbeatInterval(*v);
  if (auto v = sessionSetting(*transmit, "packed_data_transmit_period"))
    PNXStaticData::setPackInterval(*v);
  // The setter multiplies by 32: an answer of 96 gives 3072, and the largest accepted, 255, gives
  // 8160.
  if (auto v = sessionSetting(*capacity, "packed_data_capacity"))
    PNXStaticData::setPackedDataMaxCapacity(*v);

  const korva::Value* result = answer.find("operat_result");
  if (result != nullptr && result->toInteger() != 0) {
    // The order matters: with the session opened first, a frame written in response to
    // LoginAccepted is not dropped by write().
    PNXSocketManager::defaultManager().sessionLoggedIn();
    PNXPostServiceAction(PNXServiceAction::LoginAccepted);
    return true;
  }
  PNXPostServiceAction(PNXServiceAction::LoginRefused);
  return false;
}
