/*
 * Handles a push from the gateway in a fixed order: acknowledge, look the number up in the push
 * table, check and deliver, remember, then drop old rows. Delivery means posting a PushArrived
 * action with the type and the content text. The table is the only memory between calls; without a
 * store each push counts as new.
 */
#include "trace/service/PNXPushProtocol.h"

#include <algorithm>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "trace/protocol/PNXCPPWrapper.h"
#include "trace/protocol/PNXProtocolFactory.h"
#include "trace/service/PNXNotifications.h"
#include "trace/service/PNXSocketManager.h"
#include "trace/store/PNXSqliteManager.h"

namespace {

constexpr std::string_view kTag = "trace.push";
constexpr std::uint8_t kAccepted = 1;
constexpr std::int64_t kRememberSeconds = 900;

const PNXProtocolClassRegister<PNXPushProtocol> g_push_register("PNXPushProtocol");

}  // namespace

// The business ID is ignored, and only the low 32 bits of the number reach the frame.
std::vector<std::uint8_t> PNXPushProtocol::buildBusinessData(std::uint16_t,
                                                             std::uint64_t messageNo) {
  return PNXCPPWrapper::sharedInstance().buildPushResultProtocolData(
      static_cast<std::uint32_t>(messageNo), kAccepted);
}

bool PNXPushProtocol::parseBusinessData(const korva::Value& answer) {
  const auto field = [&answer](std::string_view key) {
    const korva::Value* v = answer.find(key);
    return v != nullptr ? *v : korva::Value();
  };
  const auto infoType = static_cast<std::uint8_t>(field("info_type").toInteger());
  const std::string content = field("info_content").toText();
  const auto pushID = static_cast<std::uint32_t>(field("msg_flag").toInteger());
  const auto timeFlag = static_cast<std::uint32_t>(field("time_flag").toInteger());

  // Acknowledged whatever follows, so the gateway stops sending it.
  PNXSocketManager::defaultManager().write(buildBusinessData(13, pushID));

  PNXSqliteManager* store = PNXSqliteManager::defaultManager();
  bool seen = false;
  if (store != nullptr) {
    store->inDatabase([&](PNXDatabase& db) {
      auto rows = db.executeQuery("select push_id from push");
      if (!rows) return;
      // The -1 fallback keeps a push_id that is not a number from being taken for push 0.
      for (const auto& row : rows->rows) seen = seen || row[0].toInteger(-1) == pushID;
    });
  }
  // The key travels in a fixed 32-byte field, padded with zero bytes.
  std::string ak = field("ak").toText();
  // Searching from the end removes the padding only; a zero byte between other characters stays.
  ak.erase(std::find_if(ak.rbegin(), ak.rend(), [](char c) { return c != '\0'; }).base(), ak.end());
  if (!seen) {
    if (!PNXCPPWrapper::sharedInstance().isOwnServiceKey(ak)) {
      korva::log::warning(kTag,
                          "a push for another service key was acknowledged and not delivered");
    } else if (!korva::Value::fromJson(content).ok()) {
      korva::log::warning(kTag,
                          "a push whose content is not JSON was acknowledged and not delivered");
    } else {
      PNXPostServiceAction(
          PNXServiceAction::PushArrived,
          {{"info_type", korva::Value(infoType)}, {"info_content", korva::Value(content)}});
    }
    // A refused push is remembered too, so its repeats skip the checks and the log line.
    if (store != nullptr) {
      store->inDatabase([&](PNXDatabase& db) {
        db.executeUpdate("insert into push values(?,?,?)",
                         {korva::Value(), korva::Value(timeFlag), korva::Value(pushID)});
      });
    }
  }
  if (store != nullptr) {
    // Age counts from the push's own time_flag, not from its arrival: at 10000 the bound is 9100,
    // so a row of 9099 goes and one of 9100 stays.
    const auto before = static_cast<std::int64_t>(korva::Clock::unixSeconds()) - kRememberSeconds;
    store->inDatabase([&](PNXDatabase& db) {
      db.executeUpdate("delete from push where time_flag < ?", {korva::Value(before)});
    });
  }
  return true;
}
