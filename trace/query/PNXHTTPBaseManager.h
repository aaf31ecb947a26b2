// What the four HTTPS query managers share: the common parameters sent with
// every request, one HTTP client per request (PNXHTTPSession), and the two
// answers every operation gives: the service's JSON object carrying the
// request's tag, or a status-1 failure answer.
//
// The common parameters are read for every request, so a query made before
// the application set its service key does not freeze empty credentials.
// Credentials travel in the query string or form body, as the service expects;
// no URL with its query and no credential is ever logged.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/value.h"
#include "platform/net/http_session.h"
#include "trace/query/query_parameters.h"

namespace tracesdk::query {

// One HTTP client set up for one request: the answer queue of the moment,
// the CA-file and time-out settings. Never shared, never reused.
class PNXHTTPSession {
 public:
  PNXHTTPSession();
  const std::shared_ptr<korva::HttpSession>& session() const { return session_; }

 private:
  std::shared_ptr<korva::HttpSession> session_;
};

enum class HttpMethod { Get, Post };

// How a transport failure is answered.
struct FailureAnswer {
  const char* message;
  bool withTag = true;  // the custom-point uploads answer without "tag"
};

inline constexpr const char* kServiceFailure = "SDK服务内部错误";
inline constexpr const char* kFenceServiceFailure = "SDK地理围栏服务内部错误";

class PNXHTTPBaseManager {
 public:
  virtual ~PNXHTTPBaseManager() = default;

  // The nine common parameters as they stand now.
  static QueryParameters parameters();

  // Sends one request to the query API (base address + `path`) and hands the
  // finished answer object to `answer` on the answer queue: the service's
  // JSON object with "tag" replaced by `tag`, or the failure answer for any
  // failure (transport, status, content type, text that is not a JSON object).
  static void send(HttpMethod method, std::string_view path, const QueryParameters& parameters,
                   std::uint64_t tag, FailureAnswer failure,
                   std::function<void(const korva::Value&)> answer);
};

}  // namespace tracesdk::query
