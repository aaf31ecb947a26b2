#include "trace/service/PNXLocationProtocols.h"

#include <KorvaTraceSDK/PNXStaticData.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "platform/base/log.h"
#include "trace/protocol/PNXCPPWrapper.h"
#include "trace/protocol/PNXProtocolFactory.h"
#include "trace/protocol/PNXProtocolFormat.h"
#include "trace/service/PNXTraceManager.h"
#include "trace/store/PNXSqliteManager.h"

namespace {

constexpr std::string_view kTag = "trace.location";
constexpr std::uint16_t kPackBusiness = 9;
constexpr std::uint8_t kPackTypeCompressed = 1;

const PNXProtocolClassRegister<PNXLocationProtocol> g_location_register("PNXLocationProtocol");
const PNXProtocolClassRegister<PNXPackProtocol> g_pack_register("PNXPackProtocol");

// Degrees to the record's 1/600000-degree units, truncated toward zero.
std::int32_t scaled(double degrees) {
  const double v = degrees * 60 * 10000;
  if (!(v > -2147483648.0 && v < 2147483648.0)) return 0;
  return static_cast<std::int32_t>(v);
}

// A custom value as text: texts as they are, numbers in decimal.
std::string customText(const korva::Value& v) {
  if (const auto* s = v.ifText()) return *s;
  if (const auto* i = v.ifInteger()) return std::to_string(*i);
  if (const auto* u = v.ifUnsigned()) return std::to_string(*u);
  if (const auto* b = v.ifBool()) return *b ? "1" : "0";
  if (const auto* d = v.ifDouble()) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, *d);
    return std::string(buf, r.ptr);
  }
  auto json = v.toJson(korva::Value::JsonStyle::Compact);
  return json.ok() ? *json : std::string();
}

// Packs in flight, by message number: the rows they carried and who waits
// for their acknowledgement.
struct PackInFlight {
  std::set<std::int64_t> rows;
  std::vector<PNXPackProtocol::Acknowledged> waiting;
  int sent = 0;  // packs noted under this number (a resend counts again)
};
struct PacksInFlight {
  std::mutex mutex;
  std::map<std::uint64_t, PackInFlight> packs;  // guarded by mutex
};
PacksInFlight& packsInFlight() {
  static PacksInFlight* p = new PacksInFlight();
  return *p;
}

}  // namespace

std::vector<std::uint8_t> PNXLocationProtocol::buildBusinessData(std::uint16_t, std::uint64_t) {
  PNXCPPWrapper& wrapper = PNXCPPWrapper::sharedInstance();
  const PNXLocation here = PNXStaticData::currentLocation();
  const std::string entity = PNXStaticData::entityName();
  const auto custom = PNXTraceManager::sharedInstance().getCustomData();

  auto build = [&](bool withCustom) {
    wrapper.clearCustomData();
    wrapper.setGPSInfo(5, here.accuracy, here.bearing, here.speed, here.altitude,
                       scaled(here.longitude), scaled(here.latitude));
    wrapper.addCustomData("_entity_name", entity);
    if (withCustom && custom) {
      for (const auto& [key, value] : *custom) wrapper.addCustomData(key, customText(value));
    }
    return wrapper.buildLocationProtocolData();
  };
  auto record = build(true);
  if (record.empty() && custom && !custom->empty()) {
    korva::log::warning(
        kTag, "the application's custom data does not fit a location record; stored without it");
    record = build(false);
  }
  return record;
}

bool PNXLocationProtocol::parseBusinessData(const korva::Value&) { return true; }

std::vector<std::uint8_t> PNXPackProtocol::buildBusinessData(std::uint16_t,
                                                             std::uint64_t messageNo) {
  return PNXCPPWrapper::sharedInstance().buildPackProtocolData(
      kPackTypeCompressed, PNXStaticData::currentDataToPack(), messageNo);
}

namespace {
// With the lock of `inFlight` held.
void notePack(PacksInFlight& inFlight, std::uint64_t messageNo,
              const std::vector<std::int64_t>& rowIds,
              const PNXPackProtocol::Acknowledged& acknowledged) {
  PackInFlight& pack = inFlight.packs[messageNo];
  pack.rows.insert(rowIds.begin(), rowIds.end());
  ++pack.sent;
  if (acknowledged) pack.waiting.push_back(acknowledged);
}
}  // namespace

std::vector<std::uint8_t> PNXPackProtocol::frameForPack(const std::vector<std::uint8_t>& payload,
                                                        std::uint64_t messageNo,
                                                        const std::vector<std::int64_t>& rowIds,
                                                        const Acknowledged& acknowledged) {
  PacksInFlight& inFlight = packsInFlight();
  std::lock_guard<std::mutex> guard(inFlight.mutex);
  PNXStaticData::setCurrentDataToPack(payload);
  auto frame = PNXProtocolFormat::packRequestDataWithBusinessID(kPackBusiness, messageNo);
  if (!frame.empty()) notePack(inFlight, messageNo, rowIds, acknowledged);
  return frame;
}

void PNXPackProtocol::rememberPack(std::uint64_t messageNo, const std::vector<std::int64_t>& rowIds,
                                   const Acknowledged& acknowledged) {
  PacksInFlight& inFlight = packsInFlight();
  std::lock_guard<std::mutex> guard(inFlight.mutex);
  notePack(inFlight, messageNo, rowIds, acknowledged);
}

std::optional<PNXPackProtocol::AckedPack> PNXPackProtocol::stopWaiting(
    std::uint64_t messageNo, const Acknowledged& acknowledged) {
  PacksInFlight& inFlight = packsInFlight();
  std::lock_guard<std::mutex> guard(inFlight.mutex);
  if (!acknowledged) return std::nullopt;
  // Handed over by the acknowledgement: the pack's entry is already gone.
  if (acknowledged->handed_) return std::exchange(acknowledged->handed_, std::nullopt);
  auto it = inFlight.packs.find(messageNo);
  if (it == inFlight.packs.end()) return std::nullopt;
  auto& waiting = it->second.waiting;
  waiting.erase(std::remove(waiting.begin(), waiting.end(), acknowledged), waiting.end());
  return std::nullopt;
}

bool PNXPackProtocol::deleteAcknowledged(PNXDatabase& db, const AckedPack& pack) {
  // Only the rows this pack carried, and only while they still carry its
  // number. The entity's rows in the pack's id range are exactly its rows:
  // later rows get larger ids, so none can have come in between; one range
  // statement costs a third of one statement per row.
  if (!pack.entity.empty() && !pack.rows.empty()) {
    return db.executeUpdate(
        "delete from location where entity_name = ? and msgNo = ? and id between ? and ?",
        {korva::Value(pack.entity), korva::Value(pack.messageNo), korva::Value(pack.rows.front()),
         korva::Value(pack.rows.back())});
  }
  // Row by row: a list of ids in one statement makes SQLite build a
  // temporary table each time, which costs more than the deletes.
  return db.executeUpdateForEach("delete from location where msgNo = ? and id = ?",
                                 {korva::Value(pack.messageNo)}, pack.rows);
}

bool PNXPackProtocol::parseBusinessData(const korva::Value& answer) {
  const korva::Value* flag = answer.find("msg_flag");
  if (flag == nullptr) return false;
  const auto messageNo = static_cast<std::uint64_t>(flag->toInteger());
  AckedPack acked{messageNo, {}, {}};
  std::vector<Acknowledged> waiting;
  bool handedOver = false;
  {
    PacksInFlight& inFlight = packsInFlight();
    std::lock_guard<std::mutex> guard(inFlight.mutex);
    auto it = inFlight.packs.find(messageNo);
    if (it != inFlight.packs.end()) {
      acked.rows.assign(it->second.rows.begin(), it->second.rows.end());
      waiting = std::move(it->second.waiting);
      // A waiter that takes the rows deletes them in its next commit; it
      // learns of them through stopWaiting, under this lock. Only when the
      // rows are its pack's alone: two packs sent under one number (the
      // legacy drain's and the pack operation's) are deleted here, before
      // either waiter goes on to select rows again.
      if (it->second.sent == 1 && waiting.size() == 1 && waiting.front()->takesRows_ &&
          !acked.rows.empty()) {
        waiting.front()->handed_ = std::move(acked);
        handedOver = true;
      }
      inFlight.packs.erase(it);
    }
  }
  if (!handedOver && acked.rows.empty()) {
    korva::log::info(kTag, "acknowledgement of an unknown pack " + std::to_string(messageNo) +
                               "; nothing deleted");
  } else if (!handedOver) {
    if (PNXSqliteManager* store = PNXSqliteManager::defaultManager()) {
      // Losing this delete to a power cut only sends the pack again, and the
      // gateway keeps a repeated pack once: it need not wait for the disk.
      store->inDatabase(
          [&](PNXDatabase& db) { db.transaction([&] { deleteAcknowledged(db, acked); }); },
          PNXSqliteManager::Sync::Normal);
    }
  }
  for (const Acknowledged& w : waiting) w->acknowledged.signal();
  return true;
}
