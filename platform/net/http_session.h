// HTTPS client sessions (libcurl): GET with the parameters in the query
// string, POST with a form-encoded body, a JSON answer reader, time-outs and
// cancel. Handlers run on the session's completion queue (the main queue when
// none is given), exactly once per request: success or failure.
//
// TLS (1.2 at least) always checks the server's certificate chain and host
// name; a session may name an extra certificate-authority file (a private CA, or one made by
// a test run). Only http and https are spoken; redirects are followed only to
// https. A request's query string or body never reaches a log line, because
// both carry credentials.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/dispatch.h"
#include "platform/base/value.h"

namespace korva {

struct HttpError {
  enum class Code {
    InvalidUrl,
    CannotConnect,  // name resolution, refused, unreachable
    TimedOut,
    TlsFailure,  // untrusted chain, wrong host name, handshake failed
    Cancelled,
    Transport,       // any other failure while talking to the server
    BadStatus,       // the answer's status is outside 200-299
    BadContentType,  // not application/json, text/json or text/javascript
    BadJson,         // the body is not JSON
  };
  Code code;
  long httpStatus = 0;  // 0 when no answer arrived
  std::string message;
};

struct HttpResponse {
  long status = 0;
  std::string contentType;  // as the server sent it
  std::string body;
};

// Ordered name/value pairs; sent percent-encoded (RFC 3986 unreserved
// characters stay as they are).
using HttpParameters = std::vector<std::pair<std::string, std::string>>;

std::string percentEncode(std::string_view text);
std::string encodeParameters(const HttpParameters& parameters);

// Flattens a dictionary the way web forms nest values: text as it is, numbers
// in decimal, booleans as "1" or "0", null as "", array members as
// "name[]", dictionary members as "name[key]" (keys in sorted order). Data
// has no text form and is refused.
Result<HttpParameters> httpParameters(const ValueDictionary& dictionary);

// The JSON answer reader: accepts a status of 200-299, a JSON content type
// and a body that is one JSON value (a bare number or text counts).
// Nothing, with `error` set, for anything else.
std::optional<Value> readJsonAnswer(const HttpResponse& response, HttpError* error);

// A URL as logs may show it: scheme, host, port and path; no user, password,
// query or fragment.
std::string redactedUrl(std::string_view url);

class HttpTask {
 public:
  // The failure handler runs with Cancelled unless the request had already
  // finished. Any thread; cancelling twice is harmless.
  void cancel();
  bool isFinished() const;

  struct State;
  explicit HttpTask(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

class HttpSession {
 public:
  using JsonSuccess = std::function<void(const Value& answer)>;
  using Failure = std::function<void(const HttpError& error)>;

  // `completionQueue` null: handlers run on the main queue.
  explicit HttpSession(std::shared_ptr<DispatchQueue> completionQueue = nullptr);
  // Cancels the requests still running (their failure handlers still run)
  // and joins the session's thread. Keep the session alive until the
  // handlers you care about have run.
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Whole-request time-out in seconds (default 60).
  void setTimeoutInterval(double seconds);
  // PEM file of certificate authorities trusted in place of the system's.
  void setCertificateAuthorityFile(std::filesystem::path file);
  // Replaces a default header ("Accept-Language", "User-Agent") or adds one.
  void setHeader(const std::string& name, const std::string& value);

  std::shared_ptr<HttpTask> get(const std::string& url, const HttpParameters& parameters,
                                JsonSuccess success, Failure failure);
  std::shared_ptr<HttpTask> post(const std::string& url, const HttpParameters& parameters,
                                 JsonSuccess success, Failure failure);

  struct Engine;

 private:
  std::shared_ptr<HttpTask> start(bool post, const std::string& url,
                                  const HttpParameters& parameters, JsonSuccess success,
                                  Failure failure);

  std::shared_ptr<DispatchQueue> queue_;
  std::mutex mutex_;
  double timeout_ = 60;
  std::optional<std::filesystem::path> caFile_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::shared_ptr<Engine> engine_;
};

}  // namespace korva
