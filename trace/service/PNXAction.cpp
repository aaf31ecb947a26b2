/*
 * Takes the application's calls, turns away values that break the rules checked here, and passes
 * the rest on. Settings such as the service ID and the location attributes are written to
 * PNXStaticData, while starting, stopping and changing a running service goes to PNXTraceManager.
 * A refused start, interval pair or cache size is answered through the delegate before the call
 * returns, and the manager never hears of it.
 */
#include <KorvaTraceSDK/PNXAction.h>

#include <KorvaTraceSDK/PNXStaticData.h>

#include <limits>

#include "trace/service/PNXTraceManager.h"

namespace {

using Method = PNXTraceDelegate::Method;

// Next code point of UTF-8 text, or nothing for a malformed sequence.
std::optional<char32_t> nextCodePoint(const std::string& s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // Number of continuation bytes the lead byte announces. A stray continuation byte (0x80 to 0xBF)
  // or a lead of 0xF8 and above gives -1.
  const int extra = b < 0x80             ? 0
                    : (b & 0xE0) == 0xC0 ? 1
                    : (b & 0xF0) == 0xE0 ? 2
                    : (b & 0xF8) == 0xF0 ? 3
                                         : -1;
  // A sequence whose last byte would lie past the end is refused here, so the loop below can index
  // without checking.
  if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size() + (extra == 0 ? 1 : 0))
    return std::nullopt;
  // The mask strips the length bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
  // extra bytes. E4 B8 80 gives 4, then 0x138, then 0x4E00.
  char32_t cp = extra == 0 ? b : (b & (0x7F >> (extra + 1)));
  for (int k = 1; k <= extra; ++k) {
    const auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((c & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (c & 0x3F);
  }
  // The index moves only on success and then by at least one, which is what ends the caller's
  // loop, as that loop has no step of its own.
  i += static_cast<std::size_t>(extra) + 1;
  return cp;
}

}  // namespace

PNXAction& PNXAction::sharedInstance() {
  static PNXAction instance;
  return instance;
}

bool PNXAction::isValidEntityName(const std::string& name) {
  // The login carries the name with a one-byte length.
  if (name.empty() || name.size() > 255) return false;
  // Characters are counted apart from bytes: plain letters run into the limit of 128 characters,
  // while three-byte characters hit the 255 bytes first, after 85 of them.
  std::size_t count = 0;
  for (std::size_t i = 0; i < name.size();) {
    const auto cp = nextCodePoint(name, i);
    if (!cp) return false;
    const char32_t c = *cp;
    const bool ascii = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-';
    if (!ascii && !(c >= 0x4E00 && c <= 0x9FA5)) return false;
    if (++count > 128) return false;
  }
  return true;
}

bool PNXAction::initInfo(const PNXServiceOption* option) {
  // All fields are checked before the first one is stored, so a refused option leaves the earlier
  // settings untouched.
  if (option == nullptr || !option->ak || !option->mcode || option->serviceID == 0) return false;
  PNXStaticData::setAk(*option->ak);
  PNXStaticData::setMcode(*option->mcode);
  PNXStaticData::setServiceID(option->serviceID);
  PNXStaticData::setKeepAlive(option->keepAlive);
  return true;
}

void PNXAction::startService(const PNXStartServiceOption* option,
                             const std::shared_ptr<PNXTraceDelegate>& delegate) {
  if (option == nullptr || !option->entityName || !isValidEntityName(*option->entityName)) {
    if (delegate && delegate->respondsTo(Method::onStartService)) delegate->onStartService(2);
    return;
  }
  PNXTraceManager::sharedInstance().startService(*option->entityName, delegate);
}

void PNXAction::stopService(const std::shared_ptr<PNXTraceDelegate>& delegate) {
  PNXTraceManager::sharedInstance().stopService(delegate);
}

void PNXAction::startGather(const std::shared_ptr<PNXTraceDelegate>& delegate) {
  PNXTraceManager::sharedInstance().startGather(delegate);
}

void PNXAction::stopGather(const std::shared_ptr<PNXTraceDelegate>& delegate) {
  PNXTraceManager::sharedInstance().stopGather(delegate);
}

// Only stores the values. PNXGatherOperation::main() hands them to its location manager once, as
// it begins, so a gathering already under way keeps the ones it started with.
void PNXAction::setLocationAttributeWithActivityType(std::int64_t activityType,
                                                     double desiredAccuracy,
                                                     double distanceFilter) {
  PNXStaticData::setActivityType(activityType);
  PNXStaticData::setDesiredAccuracy(desiredAccuracy);
  PNXStaticData::setDistanceFilter(distanceFilter);
}

void PNXAction::changeGatherAndPackIntervals(std::uint64_t gatherInterval,
                                             std::uint64_t packInterval,
                                             const std::shared_ptr<PNXTraceDelegate>& delegate) {
  const auto inRange = [](std::uint64_t v) { return v >= 2 && v <= 300; };
  // The range test comes first and so keeps a zero gather interval away from the remainder. 5 and
  // 30 pass; 5 and 32 fail with remainder 2, and a pack interval shorter than the gather interval
  // fails too.
  if (!inRange(gatherInterval) || !inRange(packInterval) || packInterval % gatherInterval != 0) {
    if (delegate && delegate->respondsTo(Method::onChangeGatherAndPackIntervals)) {
      delegate->onChangeGatherAndPackIntervals(1);
    }
    return;
  }
  PNXTraceManager::sharedInstance().changeGatherAndPackIntervals(gatherInterval, packInterval,
                                                                 delegate);
}

void PNXAction::setCacheMaxSize(std::uint64_t megabytes,
                                const std::shared_ptr<PNXTraceDelegate>& delegate) {
  // The limit is kept in kilobytes as a signed 64-bit number.
  constexpr std::uint64_t kMax =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 1024;
  // The upper bound keeps megabytes * 1024 within the signed 64-bit range.
  if (megabytes < 50 || megabytes > kMax) {
    if (delegate && delegate->respondsTo(Method::onSetCacheMaxSize)) delegate->onSetCacheMaxSize(2);
    return;
  }
  PNXTraceManager::sharedInstance().setCacheMaxSize(megabytes, delegate);
}
