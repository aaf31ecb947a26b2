#include "trace/service/PNXSocketManager.h"

#include <KorvaTraceSDK/PNXConstants.h>
#include <KorvaTraceSDK/PNXStaticData.h>

#include <openssl/crypto.h>

#include <chrono>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "trace/protocol/PNXCPPWrapper.h"
#include "trace/protocol/PNXProtocolFormat.h"
#include "trace/service/PNXNetworkManager.h"
#include "trace/service/PNXNotifications.h"

const char* const PNX_SOCKET_DELEGATE_QUEUE = "PNX_SOCKET_DELEGATE_QUEUE";

namespace {
constexpr std::string_view kTag = "trace.socket";

// The session's keys are made on the dispatch pool's threads, which end at
// process exit after OpenSSL's own exit handler would have run; that handler
// would take away the per-thread state those threads still free on their way
// out. Leave OpenSSL's process state to the end of the process instead.
[[maybe_unused]] const bool g_openssl_without_exit_handler =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
constexpr std::uint16_t kConnectBusiness = 16;
// The gateway's answer to a pack: only deletes rows and wakes the pack.
constexpr std::int64_t kPackAcknowledgement = 4105;
}  // namespace

class PNXSocketManager::Events final : public korva::AsyncSocketDelegate {
 public:
  explicit Events(PNXSocketManager& owner) : owner_(owner) {}
  void socketDidConnect(korva::AsyncSocket& socket, const std::string&, std::uint16_t) override {
    owner_.didConnect(socket);
  }
  void socketDidRead(korva::AsyncSocket& socket, const std::vector<std::uint8_t>& data,
                     long) override {
    owner_.didRead(socket, data);
  }
  bool socketReadOnIoThread(korva::AsyncSocket& socket, const std::vector<std::uint8_t>& data,
                            long) override {
    return owner_.readAcknowledgements(socket, data);
  }
  void socketDidDisconnect(korva::AsyncSocket&,
                           const std::optional<korva::SocketError>& error) override {
    owner_.didDisconnect(error);
  }

 private:
  PNXSocketManager& owner_;
};

PNXSocketManager& PNXSocketManager::defaultManager() {
  // Never destroyed: socket events and the network handler refer to it for
  // the life of the process.
  static PNXSocketManager* instance = new PNXSocketManager();
  return *instance;
}

PNXSocketManager::PNXSocketManager()
    : delegateQueue_(korva::DispatchQueue::concurrent(PNX_SOCKET_DELEGATE_QUEUE)),
      events_(std::make_shared<Events>(*this)),
      socket_(korva::AsyncSocket::create(events_, delegateQueue_)) {
  socket_->reportWrites(false);   // nothing here waits for a write to go out
  socket_->readOnIoThread(true);  // acknowledgements: see readAcknowledgements
  korva::NotificationCenter::defaultCenter().addObserver(
      this, std::string(PNXNetworkDidChangeNotification), nullptr,
      [this](const korva::Notification& n) { networkStatusChanged(n); });
  PNXNetworkManager::defaultManager().startListen();
}

void PNXSocketManager::connect() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ++connectRequests_;
    sessionOpenedAt_ = korva::Clock::unixSeconds();
    loggedIn_ = false;
  }
  if (socket_->isConnected()) socket_->disconnect();
  const std::string host = PNXStaticData::gatewayHost();
  const std::uint16_t port = PNXStaticData::gatewayPort();
  // The cipher's IV is a setting; the engine takes it at the next connect frame.
  PNXCPPWrapper::sharedInstance().setSessionIV(PNXStaticData::sessionIV());
  delegateQueue_->async([this, host, port] {
    korva::SocketError error{};
    if (!socket_->connect(host, port, kConnectTimeoutSeconds, &error)) {
      korva::log::warning(kTag, "connect not started: " + error.message);
      PNXPostServiceAction(PNXServiceAction::ConnectionFailed);
    }
  });
}

void PNXSocketManager::close() { socket_->disconnect(); }

void PNXSocketManager::write(std::vector<std::uint8_t> frame) {
  if (frame.empty()) return;
  // Handed to the socket on the caller's thread (it queues the frame or sends
  // it at once, never blocking). Under the lock, so a connect cannot start a
  // new session between the check and the hand-over; the socket calls
  // nothing back under it.
  std::lock_guard<std::mutex> guard(mutex_);
  if (!loggedIn_) return;  // no session yet: the frame could not be read
  socket_->write(std::move(frame), kSocketTag);
}

void PNXSocketManager::writeHandshake(std::vector<std::uint8_t> frame) {
  if (frame.empty()) return;
  std::lock_guard<std::mutex> guard(mutex_);
  socket_->write(std::move(frame), kSocketTag);
}

void PNXSocketManager::sessionLoggedIn() {
  std::lock_guard<std::mutex> guard(mutex_);
  loggedIn_ = true;
}

bool PNXSocketManager::isConnected() const { return socket_->isConnected(); }

std::uint64_t PNXSocketManager::connectRequests() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return connectRequests_;
}

bool PNXSocketManager::reconnectPending() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return reconnectTimer_ != nullptr && reconnectTimer_->isValid();
}

std::uint64_t PNXSocketManager::sessionOpenedAt() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return sessionOpenedAt_;
}

void PNXSocketManager::didConnect(korva::AsyncSocket& socket) {
  reader_.reset();
  socket.read(kSocketTag);
  auto frame = PNXProtocolFormat::packRequestDataWithBusinessID(kConnectBusiness,
                                                                korva::Clock::unixSeconds());
  if (frame.empty()) {
    korva::log::error(kTag, "the connect frame could not be built");
    return;
  }
  writeHandshake(std::move(frame));
}

void PNXSocketManager::didRead(korva::AsyncSocket& socket, const std::vector<std::uint8_t>& data) {
  PNXStaticData::setLastReceiveTimeStamp(korva::Clock::unixSeconds());
  PNXProtocolFormat::parseResponseChunk(reader_, data);
  socket.read(kSocketTag);
}

bool PNXSocketManager::readAcknowledgements(korva::AsyncSocket& socket,
                                            const std::vector<std::uint8_t>& data) {
  // Read on a copy of the reader: declining must leave it as it was.
  tracesdk::FrameReader reader = reader_;
  std::vector<korva::Value> answers;
  for (const std::string& frame :
       reader.feed(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()))) {
    auto answer = PNXProtocolFormat::readResponse(frame);
    const korva::Value* id = answer ? answer->find("business_id") : nullptr;
    // Anything else may start or end the session, which cannot happen on
    // the socket's own thread.
    if (id == nullptr || !id->isNumber() || id->toInteger() != kPackAcknowledgement) return false;
    answers.push_back(std::move(*answer));
  }
  reader_ = std::move(reader);
  PNXStaticData::setLastReceiveTimeStamp(korva::Clock::unixSeconds());
  for (const korva::Value& answer : answers) PNXProtocolFormat::dispatchResponse(answer);
  socket.read(kSocketTag);
  return true;
}

void PNXSocketManager::didDisconnect(const std::optional<korva::SocketError>& error) {
  if (!error) return;  // ended by close(): nothing to report
  korva::log::info(kTag, "session ended: " + error->message);
  PNXPostServiceAction(PNXServiceAction::ConnectionFailed);
}

void PNXSocketManager::networkStatusChanged(const korva::Notification& notification) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (firstTimeNetStatusChange_) {
    // The first report describes the network at start-up, not a change.
    firstTimeNetStatusChange_ = false;
    return;
  }
  if (reconnectTimer_) {
    reconnectTimer_->invalidate();
    reconnectTimer_.reset();
  }
  const korva::Value* status = notification.userInfo.find("status");
  if (status == nullptr || !status->toBool()) return;
  reconnectTimer_ = korva::RunLoop::main()->performAfter(
      std::chrono::seconds(PNXSocketReconnectDelayTime), [this] {
        {
          std::lock_guard<std::mutex> inner(mutex_);
          reconnectTimer_.reset();
        }
        korva::log::info(kTag, "network usable again: reconnecting");
        connect();
      });
}
