/*
 * Sends GET and form POST requests through libcurl and answers with either a parsed JSON value or
 * a typed error, posted to the session's completion queue. The calling thread copies the session's
 * settings into a transfer under the session lock, places it in the engine's incoming list and
 * wakes the engine thread. That thread moves it to its own active list, starts it, drives it
 * through the multi handle and reports the outcome. Cancelling sets a flag and wakes the same
 * thread, which does the actual teardown. Destroying the session raises the stop flag, then waits
 * for the thread, which first ends whatever is still open as cancelled.
 */
#include "platform/net/http_session.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <deque>
#include <thread>

#include "platform/base/log.h"
#include "platform/device/device.h"

namespace korva {
namespace {

// Global initialisation of curl is not safe to race in general, so call_once makes concurrent
// first requests wait until one of them has done it.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lowerCase(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
  // above 0x7F would be where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool sameHeaderName(std::string_view a, std::string_view b) { return lowerCase(a) == lowerCase(b); }

// Ranks at most six languages by falling quality, from 1 down to 0.5 in steps of 0.1. Two entries
// "en" and "de" give "en;q=1, de;q=0.9". The format keeps one significant digit, so rounding
// errors of the repeated subtraction do not show.
std::string acceptLanguage() {
  auto languages = Device::current().preferredLanguages();
  std::string header;
  double quality = 1.0;
  for (size_t i = 0; i < languages.size() && i < 6; ++i) {
    char q[16];
    std::snprintf(q, sizeof q, ";q=%.1g", quality);
    if (!header.empty()) header += ", ";
    header += languages[i] + q;
    quality = std::max(0.5, quality - 0.1);
  }
  return header;
}

// The application name is the part of the bundle identifier after its last dot, or the whole
// identifier when it has none: "a.b.door" becomes "door". The scale has two decimals, so 2 is
// written as "2.00".
std::string userAgent() {
  Device& device = Device::current();
  std::string app = device.bundleIdentifier();
  if (auto dot = app.rfind('.'); dot != std::string::npos) app = app.substr(dot + 1);
  char scale[32];
  std::snprintf(scale, sizeof scale, "%.2f", device.screenScale());
  return app + "/" + device.bundleVersion() + " (" + device.model() + "; " + device.systemName() +
         " " + device.systemVersion() + "; Scale/" + scale + ")";
}

// Folds curl's codes into the few kinds callers tell apart. A code not listed here becomes
// Transport, so a further TLS code must be added above to count as TlsFailure.
HttpError::Code classify(CURLcode code) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return HttpError::Code::InvalidUrl;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: return HttpError::Code::CannotConnect;
    case CURLE_OPERATION_TIMEDOUT: return HttpError::Code::TimedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return HttpError::Code::TlsFailure;
    default: return HttpError::Code::Transport;
  }
}

// Curl may call this many times per answer, with chunks that are not null-terminated, hence the
// append with an explicit length. Returning any other number than the bytes offered would make
// curl abort the transfer.
size_t collectBody(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

}  // namespace

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes: the byte 0xC3 gives
// hex[12] and hex[3], "%C3". A space becomes "%20", not "+", in query strings and form bodies
// alike.
std::string percentEncode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

// Keeps the order of the parameters and any repeated names, which the "[]" names made by flatten
// for arrays rely on.
std::string encodeParameters(const HttpParameters& parameters) {
  std::string out;
  for (const auto& [name, value] : parameters) {
    if (!out.empty()) out += '&';
    out += percentEncode(name) + "=" + percentEncode(value);
  }
  return out;
}

namespace {

// Appends one pair per leaf and builds the name on the way down: a = [1, 2] gives "a[]" twice,
// with 1 and 2, and u = {id: 7} gives "u[id]" with 7. An empty array or dictionary adds nothing.
// On false, pairs appended earlier stay in `out`, so the caller must discard it.
bool flatten(const std::string& name, const Value& value, HttpParameters& out) {
  switch (value.type()) {
    case Value::Type::Null: out.emplace_back(name, ""); return true;
    case Value::Type::Bool: out.emplace_back(name, *value.ifBool() ? "1" : "0"); return true;
    case Value::Type::Integer:
      out.emplace_back(name, std::to_string(*value.ifInteger()));
      return true;
    case Value::Type::Unsigned:
      out.emplace_back(name, std::to_string(*value.ifUnsigned()));
      return true;
    case Value::Type::Double: {
      // The JSON writer supplies the number's text and fails for a double that JSON cannot
      // express, which makes the whole conversion fail.
      auto text = value.toJson(Value::JsonStyle::Compact);
      if (!text) return false;
      out.emplace_back(name, *text);
      return true;
    }
    case Value::Type::Text: out.emplace_back(name, *value.ifText()); return true;
    case Value::Type::Array:
      for (const Value& member : *value.ifArray()) {
        if (!flatten(name + "[]", member, out)) return false;
      }
      return true;
    case Value::Type::Dictionary:
      for (const auto& [key, member] : *value.ifDictionary()) {
        if (!flatten(name + "[" + key + "]", member, out)) return false;
      }
      return true;
    case Value::Type::Data: return false;
  }
  return false;
}

}  // namespace

Result<HttpParameters> httpParameters(const ValueDictionary& dictionary) {
  HttpParameters out;
  for (const auto& [name, value] : dictionary) {
    if (!flatten(name, value, out)) {
      return Error{"parameter \"" + name + "\" has no text form (data or a non-finite number)"};
    }
  }
  return out;
}

// Checks status, then content type, then the body, and reports the first that fails; the HTTP
// status goes into the error in each case. `error` may be null and is left untouched on success.
std::optional<Value> readJsonAnswer(const HttpResponse& response, HttpError* error) {
  auto fail = [&](HttpError::Code code, std::string message) -> std::optional<Value> {
    if (error) *error = HttpError{code, response.status, std::move(message)};
    return std::nullopt;
  };
  if (response.status < 200 || response.status > 299) {
    return fail(HttpError::Code::BadStatus,
                "request failed with status " + std::to_string(response.status));
  }
  // Parameters after the semicolon, letter case and white space do not count: "Application/JSON ;
  // charset=utf-8" is compared as "application/json". A missing type matches none of the accepted
  // ones and is refused even when the status was good.
  std::string type = lowerCase(response.contentType.substr(0, response.contentType.find(';')));
  type.erase(
      std::remove_if(type.begin(), type.end(), [](unsigned char c) { return std::isspace(c); }),
      type.end());
  if (type != "application/json" && type != "text/json" && type != "text/javascript") {
    return fail(HttpError::Code::BadContentType,
                "unacceptable content type \"" + response.contentType + "\"");
  }
  auto value = Value::fromJson(response.body);
  if (!value) return fail(HttpError::Code::BadJson, "answer is not JSON: " + value.error());
  return std::move(value).value();
}

// Cuts the query and fragment first, so that a '/' or '@' inside them cannot be mistaken for part
// of the host. User information is then removed only if its '@' lies before the path. For
// "u:p@h/a?k=1" the authority starts at 0, the path at 5 and the '@' is at 3, so four characters
// go and "h/a" remains.
std::string redactedUrl(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  size_t scheme = url.find("://");
  size_t authority = scheme == std::string_view::npos ? 0 : scheme + 3;
  size_t pathStart = url.find('/', authority);
  size_t at = url.rfind('@', pathStart);
  std::string out(url);
  if (at != std::string_view::npos && at >= authority) out.erase(authority, at + 1 - authority);
  return out;
}

// Shared between the caller's HttpTask and the engine's transfer, hence the atomics. The engine is
// held weakly, so a task kept by a caller does not keep the engine alive after its session.
struct HttpTask::State {
  std::atomic<bool> cancelRequested{false};
  std::atomic<bool> finished{false};
  std::weak_ptr<HttpSession::Engine> engine;
};

// One thread per session drives every transfer of the session through one
// curl multi handle. Curl handles are touched on that thread only.
struct HttpSession::Engine {
  // Lives behind a unique_ptr so that its address stays the same while it moves between lists:
  // curl keeps pointers to `body`, `received` and `errorText` until finish releases the handle.
  struct Transfer {
    std::shared_ptr<HttpTask::State> task;
    bool post = false;
    std::string url;
    std::string logUrl;
    std::string body;
    double timeout = 60;
    std::optional<std::filesystem::path> caFile;
    std::vector<std::pair<std::string, std::string>> headers;
    JsonSuccess success;
    Failure failure;
    std::shared_ptr<DispatchQueue> queue;

    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    std::string received;
    char errorText[CURL_ERROR_SIZE] = {};
  };

  CURLM* multi = nullptr;
  // Guards `incoming` and `stopping`, which other threads write. `active` needs no lock because
  // the engine thread alone uses it.
  std::mutex mutex;
  std::deque<std::unique_ptr<Transfer>> incoming;
  bool stopping = false;
  std::thread thread;
  std::vector<std::unique_ptr<Transfer>> active;

  Engine() { multi = curl_multi_init(); }
  ~Engine() {
    if (multi) curl_multi_cleanup(multi);
  }

  // The exception to the one-thread rule: curl allows curl_multi_wakeup from any thread.
  void wake() { curl_multi_wakeup(multi); }

  // Takes ownership of a transfer already removed from `active`. Callers pass either an answer or
  // an error, and the posted block dereferences the answer whenever there is no error.
  void finish(std::unique_ptr<Transfer> transfer, std::optional<Value> answer,
              std::optional<HttpError> error) {
    if (transfer->easy) {
      // The order is required: the handle leaves the multi handle before its cleanup, and the
      // header list is freed last because curl refers to it without copying.
      curl_multi_remove_handle(multi, transfer->easy);
      curl_easy_cleanup(transfer->easy);
      transfer->easy = nullptr;
    }
    curl_slist_free_all(transfer->headerList);
    transfer->headerList = nullptr;
    // The exchange lets one outcome through per task. The flag is set before the callback is
    // posted, so isFinished may be true before the callback has run.
    if (transfer->task->finished.exchange(true)) return;
    if (error && error->code != HttpError::Code::Cancelled) {
      log::warning("http", (transfer->post ? "POST " : "GET ") + transfer->logUrl +
                               " failed: " + error->message);
    }
    auto success = std::move(transfer->success);
    auto failure = std::move(transfer->failure);
    transfer->queue->async([success = std::move(success), failure = std::move(failure),
                            answer = std::move(answer), error = std::move(error)] {
      if (error) {
        if (failure) failure(*error);
      } else if (success) {
        success(*answer);
      }
    });
  }

  // A non-null `easy` afterwards tells run that this transfer has been started. On false, run
  // passes the transfer to finish, which also releases a handle that was created but not added.
  bool begin(Transfer& t) {
    t.easy = curl_easy_init();
    if (!t.easy) return false;
    curl_easy_setopt(t.easy, CURLOPT_URL, t.url.c_str());
    curl_easy_setopt(t.easy, CURLOPT_PRIVATE, &t);
    // Keeps curl from using signals for time-outs, which would be unsuitable in a process with
    // several threads.
    curl_easy_setopt(t.easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(t.easy, CURLOPT_ERRORBUFFER, t.errorText);
    curl_easy_setopt(t.easy, CURLOPT_WRITEFUNCTION, &collectBody);
    curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, &t.received);
    curl_easy_setopt(t.easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // The first URL may be http or https, but redirects are followed to https alone, five at most;
    // one more fails the transfer.
    curl_easy_setopt(t.easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(t.easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(t.easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(t.easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(t.easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // Whatever the system's OpenSSL settings still allow, nothing older than
    // TLS 1.2 carries the service key and security code.
    curl_easy_setopt(t.easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (t.caFile) curl_easy_setopt(t.easy, CURLOPT_CAINFO, t.caFile->c_str());
    // The limit covers the whole transfer, not just connecting: 2.5 seconds becomes 2500 ms. With
    // zero or a negative value no limit is set.
    if (t.timeout > 0) {
      curl_easy_setopt(t.easy, CURLOPT_TIMEOUT_MS, static_cast<long>(t.timeout * 1000));
    }
    curl_easy_setopt(t.easy, CURLOPT_ACCEPT_ENCODING, "");
    for (const auto& [name, value] : t.headers) {
      t.headerList = curl_slist_append(t.headerList, (name + ": " + value).c_str());
    }
    if (t.post) {
      t.headerList = curl_slist_append(
          t.headerList, "Content-Type: application/x-www-form-urlencoded; charset=utf-8");
      // A header name with nothing after the colon removes curl's own "Expect: 100-continue",
      // which would otherwise delay larger bodies while waiting for the server's go-ahead.
      t.headerList = curl_slist_append(t.headerList, "Expect:");
      curl_easy_setopt(t.easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(t.body.size()));
      // Curl does not copy this buffer, so `body` must not change until the transfer ends.
      curl_easy_setopt(t.easy, CURLOPT_POSTFIELDS, t.body.c_str());
    }
    curl_easy_setopt(t.easy, CURLOPT_HTTPHEADER, t.headerList);
    return curl_multi_add_handle(multi, t.easy) == CURLM_OK;
  }

  // Moves the transfer out of `active` before finishing it, so that run no longer meets it. A curl
  // failure carries status 0; an HTTP error status arrives here as CURLE_OK and is judged by
  // readJsonAnswer.
  void completed(CURL* easy, CURLcode code) {
    auto found = std::find_if(active.begin(), active.end(),
                              [easy](const auto& t) { return t->easy == easy; });
    if (found == active.end()) return;
    std::unique_ptr<Transfer> t = std::move(*found);
    active.erase(found);
    if (code != CURLE_OK) {
      std::string message = curl_easy_strerror(code);
      if (t->errorText[0]) message += std::string(" (") + t->errorText + ")";
      finish(std::move(t), std::nullopt, HttpError{classify(code), 0, message});
      return;
    }
    HttpResponse response;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    const char* type = nullptr;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type);
    // The string belongs to the easy handle, so it is copied before finish cleans that handle up.
    if (type) response.contentType = type;
    response.body = std::move(t->received);
    HttpError error;
    auto answer = readJsonAnswer(response, &error);
    if (answer) {
      finish(std::move(t), std::move(answer), std::nullopt);
    } else {
      finish(std::move(t), std::nullopt, error);
    }
  }

  void run() {
    while (true) {
      bool stop;
      std::deque<std::unique_ptr<Transfer>> added;
      {
        std::lock_guard lock(mutex);
        stop = stopping;
        // Swapping keeps the lock short: starting and finishing transfers happens without it, so
        // callers adding requests do not wait for curl.
        added.swap(incoming);
      }
      for (auto& t : added) active.push_back(std::move(t));
      // Runs after the newly added transfers have joined `active`, so requests queued just before
      // the stop are reported as cancelled too.
      if (stop) {
        for (auto& t : active) t->task->cancelRequested = true;
      }
      // The index advances only past transfers that stay, since erasing shifts the next one into
      // the current place. The cancel check comes before begin, so a request cancelled early
      // enough never reaches the network.
      for (size_t i = 0; i < active.size();) {
        Transfer& t = *active[i];
        if (t.task->cancelRequested) {
          std::unique_ptr<Transfer> gone = std::move(active[i]);
          active.erase(active.begin() + static_cast<long>(i));
          finish(std::move(gone), std::nullopt,
                 HttpError{HttpError::Code::Cancelled, 0, "cancelled"});
          continue;
        }
        if (!t.easy && !begin(t)) {
          std::unique_ptr<Transfer> gone = std::move(active[i]);
          active.erase(active.begin() + static_cast<long>(i));
          finish(std::move(gone), std::nullopt,
                 HttpError{HttpError::Code::Transport, 0, "cannot start the request"});
          continue;
        }
        ++i;
      }
      if (stop) return;
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        // Handle and result are passed by value because the message is no longer valid once finish
        // removes the handle.
        if (message->msg == CURLMSG_DONE) completed(message->easy_handle, message->data.result);
      }
      // Returns early on socket activity, a due curl timer or a wake-up. A wake-up sent before
      // this call is remembered, so a request added after the swap above does not wait out the
      // second.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
};

// Returns without waiting. Repeated calls and calls on a finished task do nothing. A transfer that
// completes before the engine next checks the flag still reports its own result.
void HttpTask::cancel() {
  if (state_->finished || state_->cancelRequested.exchange(true)) return;
  if (auto engine = state_->engine.lock()) engine->wake();
}

bool HttpTask::isFinished() const { return state_->finished; }

HttpSession::HttpSession(std::shared_ptr<DispatchQueue> completionQueue)
    : queue_(completionQueue ? std::move(completionQueue) : DispatchQueue::main()) {
  headers_ = {{"Accept-Language", acceptLanguage()}, {"User-Agent", userAgent()}};
}

// The lock is released before the join, because run needs the same mutex to see the flag. Without
// a first request there is no engine and nothing to stop.
HttpSession::~HttpSession() {
  if (!engine_) return;
  {
    std::lock_guard lock(engine_->mutex);
    engine_->stopping = true;
  }
  engine_->wake();
  if (engine_->thread.joinable()) engine_->thread.join();
}

void HttpSession::setTimeoutInterval(double seconds) {
  std::lock_guard lock(mutex_);
  timeout_ = seconds;
}

void HttpSession::setCertificateAuthorityFile(std::filesystem::path file) {
  std::lock_guard lock(mutex_);
  caFile_ = std::move(file);
}

// Names match regardless of case, so "user-agent" replaces the value of the preset "User-Agent"
// and keeps that spelling. Requests already started hold their own copy of the headers.
void HttpSession::setHeader(const std::string& name, const std::string& value) {
  std::lock_guard lock(mutex_);
  for (auto& header : headers_) {
    if (sameHeaderName(header.first, name)) {
      header.second = value;
      return;
    }
  }
  headers_.emplace_back(name, value);
}

std::shared_ptr<HttpTask> HttpSession::get(const std::string& url, const HttpParameters& parameters,
                                           JsonSuccess success, Failure failure) {
  return start(false, url, parameters, std::move(success), std::move(failure));
}

std::shared_ptr<HttpTask> HttpSession::post(const std::string& url,
                                            const HttpParameters& parameters, JsonSuccess success,
                                            Failure failure) {
  return start(true, url, parameters, std::move(success), std::move(failure));
}

std::shared_ptr<HttpTask> HttpSession::start(bool post, const std::string& url,
                                             const HttpParameters& parameters, JsonSuccess success,
                                             Failure failure) {
  initCurlOnce();
  auto transfer = std::make_unique<Engine::Transfer>();
  transfer->task = std::make_shared<HttpTask::State>();
  transfer->post = post;
  transfer->url = url;
  transfer->logUrl = redactedUrl(url);
  std::string encoded = encodeParameters(parameters);
  if (post) {
    transfer->body = std::move(encoded);
  } else if (!encoded.empty()) {
    // Parameters placed after a '#' would belong to the fragment and not be sent, so the fragment
    // goes first. Adding y=2 to "a?x=1#f" gives "a?x=1&y=2".
    size_t fragment = transfer->url.find('#');
    if (fragment != std::string::npos) transfer->url.erase(fragment);
    transfer->url += (transfer->url.find('?') == std::string::npos ? "?" : "&") + encoded;
  }
  transfer->success = std::move(success);
  transfer->failure = std::move(failure);
  transfer->queue = queue_;
  auto task = std::make_shared<HttpTask>(transfer->task);

  // Held to the end, so two first requests cannot both create an engine. The engine's mutex is
  // taken inside this one; keep that order.
  std::lock_guard lock(mutex_);
  transfer->timeout = timeout_;
  transfer->caFile = caFile_;
  transfer->headers = headers_;
  if (!engine_) {
    engine_ = std::make_shared<Engine>();
    // The thread gets a plain pointer, so it does not keep its own engine alive; the session's
    // destructor joins it before letting the engine go.
    if (engine_->multi) engine_->thread = std::thread([engine = engine_.get()] { engine->run(); });
  }
  transfer->task->engine = engine_;
  // Without a multi handle no thread exists to report anything, so the failure is posted from
  // here, still asynchronously, and the task is already marked finished.
  if (!engine_->multi) {
    transfer->task->finished = true;
    queue_->async([failure = std::move(transfer->failure)] {
      if (failure) failure(HttpError{HttpError::Code::Transport, 0, "no HTTP engine"});
    });
    return task;
  }
  {
    std::lock_guard engineLock(engine_->mutex);
    engine_->incoming.push_back(std::move(transfer));
  }
  engine_->wake();
  return task;
}

}  // namespace korva
