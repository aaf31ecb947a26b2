// The trace service's one TCP session with the gateway: connects (1 s
// time-out), sends the connect frame when the connection is up, writes the
// frames other parts build, feeds every read to the frame reader, remembers
// when data last arrived, and reports failures as service action 0. It
// reconnects once, 10 s after the network becomes usable again; a report that
// the network is gone cancels that.
//
// Socket events and connects run on "PNX_SOCKET_DELEGATE_QUEUE"; the socket
// delivers its events one at a time, so reads are handled in arrival order.
// A read that holds nothing but pack acknowledgements is handled on the
// socket's I/O thread instead when no other event is pending: the pack that
// waits for it wakes one thread hand-off sooner.
// Writes are handed to the socket on the writer's thread, which saves a pack
// two thread hand-offs. A session ended by close() reports nothing. Never
// logs frame bytes.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/dispatch.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "platform/net/async_socket.h"
#include "trace/protocol/FrameReader.h"

// Label of the socket session's concurrent delegate queue.
extern const char* const PNX_SOCKET_DELEGATE_QUEUE;

class PNXSocketManager {
 public:
  static constexpr long kSocketTag = 100;
  static constexpr double kConnectTimeoutSeconds = 1.0;

  // Made on first use (thread-safe); starts listening to the network.
  static PNXSocketManager& defaultManager();

  PNXSocketManager(const PNXSocketManager&) = delete;
  PNXSocketManager& operator=(const PNXSocketManager&) = delete;

  // Closes an open connection (without a report), then connects to the
  // gateway of PNXStaticData on the delegate queue.
  void connect();
  // Ends the session; nothing is reported.
  void close();
  // Queues a frame of the logged-in session. Dropped before the login is
  // accepted and when a new connect starts before it goes out: a frame sealed
  // under one session's key would make the gateway end the next session.
  // Empty data is not sent.
  void write(std::vector<std::uint8_t> frame);
  // Queues a frame of the session's opening (connect and login frames).
  void writeHandshake(std::vector<std::uint8_t> frame);
  // Called when the gateway accepts the login.
  void sessionLoggedIn();

  bool isConnected() const;
  const std::shared_ptr<korva::DispatchQueue>& delegateQueue() const { return delegateQueue_; }

  // How often connect() has been called (each reconnect counts): lets a
  // caller see that a scheduled reconnect did or did not happen.
  std::uint64_t connectRequests() const;
  // True while a reconnect is scheduled.
  bool reconnectPending() const;
  // UNIX seconds of the latest connect(); 0 before the first.
  std::uint64_t sessionOpenedAt() const;

 private:
  class Events;
  friend class Events;

  PNXSocketManager();
  void didConnect(korva::AsyncSocket& socket);
  void didRead(korva::AsyncSocket& socket, const std::vector<std::uint8_t>& data);
  // On the socket's I/O thread: handles the read when every frame it
  // completes is a pack acknowledgement; else changes nothing and answers
  // false (didRead then gets it).
  bool readAcknowledgements(korva::AsyncSocket& socket, const std::vector<std::uint8_t>& data);
  void didDisconnect(const std::optional<korva::SocketError>& error);
  void networkStatusChanged(const korva::Notification& notification);

  std::shared_ptr<korva::DispatchQueue> delegateQueue_;
  std::shared_ptr<Events> events_;
  std::shared_ptr<korva::AsyncSocket> socket_;
  // Touched only from socket events, which never overlap.
  tracesdk::FrameReader reader_;

  mutable std::mutex mutex_;
  bool firstTimeNetStatusChange_ = true;
  std::shared_ptr<korva::Timer> reconnectTimer_;
  std::uint64_t connectRequests_ = 0;
  std::uint64_t sessionOpenedAt_ = 0;
  bool loggedIn_ = false;
};
