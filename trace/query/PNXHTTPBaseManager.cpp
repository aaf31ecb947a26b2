/*
 * Keeps the process-wide query settings and turns one operation's parameters into one HTTP request
 * with one JSON answer. The settings accessors share a single record guarded by a mutex;
 * PNXHTTPSession reads the CA file and time-out from it when constructed, and send() reads the
 * base address just before dispatch. The fence and track managers start from parameters(), add
 * their own keys, then call send(), which routes success and failure into the same answer
 * callback.
 */
#include "trace/query/PNXHTTPBaseManager.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/base/log.h"

#include "platform/device/device.h"
#include "trace/query/LUDeviceIdentifierFetcher.h"
#include "trace/query/query_answer.h"
#include "trace/query/service_link.h"
#include <KorvaTraceSDK/PNXQuerySettings.h>

namespace {

constexpr std::string_view kTag = "trace.query";

struct Settings {
  std::mutex mutex;
  // No trailing slash, because send() appends paths that begin with one: a base ending in /api/v3
  // plus /fence/delete gives /api/v3/fence/delete.
  std::string domain = "https://127.0.0.1:8443/api/v3";
  std::optional<std::filesystem::path> caFile;
  double timeout = 60;
};

Settings& settings() {
  static Settings s;
  return s;
}

// Identifiers do not change within a process; the keychain is read once.
const LUDeviceIdentifierSet& identifiers() {
  static const LUDeviceIdentifierSet set = LUDeviceIdentifierFetcher::getDeviceIdentifierSet();
  return set;
}

}  // namespace

std::string PNXQuerySettings::httpDomain() {
  // The returned copy is made before the lock is released, so a concurrent setter cannot change
  // the string while it is being read.
  std::lock_guard lock(settings().mutex);
  return settings().domain;
}
bool PNXQuerySettings::setHTTPDomain(std::string domain) {
  constexpr std::string_view kScheme = "https://";
  const bool https = domain.size() > kScheme.size() &&
                     std::equal(kScheme.begin(), kScheme.end(), domain.begin(), [](char a, char b) {
                       return a == std::tolower(static_cast<unsigned char>(b));
                     });
  if (!https || domain.find_first_of("/?#", kScheme.size()) == kScheme.size()) {
    korva::log::warning(kTag, "the query base address was refused: only https is allowed");
    return false;
  }
  std::lock_guard lock(settings().mutex);
  settings().domain = std::move(domain);
  return true;
}
std::optional<std::filesystem::path> PNXQuerySettings::certificateAuthorityFile() {
  std::lock_guard lock(settings().mutex);
  return settings().caFile;
}
void PNXQuerySettings::setCertificateAuthorityFile(std::optional<std::filesystem::path> file) {
  std::lock_guard lock(settings().mutex);
  settings().caFile = std::move(file);
}
double PNXQuerySettings::timeoutInterval() {
  std::lock_guard lock(settings().mutex);
  return settings().timeout;
}
void PNXQuerySettings::setTimeoutInterval(double seconds) {
  std::lock_guard lock(settings().mutex);
  settings().timeout = seconds;
}

namespace tracesdk::query {

PNXHTTPSession::PNXHTTPSession() : session_(std::make_shared<korva::HttpSession>(answer_queue())) {
  if (auto ca = PNXQuerySettings::certificateAuthorityFile())
    session_->setCertificateAuthorityFile(*ca);
  session_->setTimeoutInterval(PNXQuerySettings::timeoutInterval());
}

QueryParameters PNXHTTPBaseManager::parameters() {
  auto& device = korva::Device::current();
  const auto& ids = identifiers();
  // Read once, since the same code goes out under both "mcode" and "pcn" and the two must agree
  // within a request.
  std::string mcode = security_code();
  QueryParameters p;
  p.set("ak", service_key());
  p.set("mcode", mcode);
  p.set("os", device.systemName() + " " + device.systemVersion());
  p.set("sv", sdk_version());
  p.set("sdk_version", sdk_version());
  p.set("pcn", mcode);
  p.set("cuid", ids.CUID);
  p.set("systemIDFA", ids.IDFA);
  p.set("simulateIDFA", ids.SimulateIDFA);
  return p;
}

void PNXHTTPBaseManager::send(HttpMethod method, std::string_view path,
                              const QueryParameters& parameters, std::uint64_t tag,
                              FailureAnswer failure,
                              std::function<void(const korva::Value&)> answer) {
  // The session stays alive until its one handler has run: each handler holds
  // it, and the HTTP layer drops both handlers once one has been called.
  auto session = PNXHTTPSession().session();
  // Both handlers need the one answer function, so it moves into shared ownership instead of being
  // copied into each.
  auto shared = std::make_shared<std::function<void(const korva::Value&)>>(std::move(answer));
  auto fail = [failure, tag, shared] {
    (*shared)(status_answer(1, failure.message,
                            failure.withTag ? std::optional<std::uint64_t>(tag) : std::nullopt));
  };
  auto onSuccess = [session, shared, tag, fail](const korva::Value& json) {
    if (!json.ifDictionary()) {
      fail();
      return;
    }
    // The handler gets a const value, so the tag is written into a copy; a "tag" sent by the
    // service is overwritten.
    korva::Value copy = json;
    copy["tag"] = korva::Value(tag);
    (*shared)(copy);
  };
  auto onFailure = [session, fail](const korva::HttpError&) { fail(); };
  std::string url = PNXQuerySettings::httpDomain() + std::string(path);
  if (method == HttpMethod::Get) {
    session->get(url, parameters.items(), std::move(onSuccess), std::move(onFailure));
  } else {
    session->post(url, parameters.items(), std::move(onSuccess), std::move(onFailure));
  }
}

}  // namespace tracesdk::query
