// An asynchronous TCP client socket: connect with a time-out, ordered tagged
// writes, reads that deliver whatever bytes have arrived, and disconnect.
//
// Every event reaches the delegate on the delegate's dispatch queue, one at a
// time and in the order it happened, even when that queue is concurrent (a
// read may first be offered on the I/O thread: readOnIoThread). The
// socket's own I/O runs on one thread per connection (poll), which is joined
// by disconnect, by the next connect and by the destructor; nothing blocks
// that thread on the delegate. A write with nothing queued before it is sent
// from the writing thread (the socket never blocks it), and the I/O thread
// reads one receive ahead of the next read request: neither needs a thread
// hand-off then. IPv4 and IPv6. Never logs data.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/dispatch.h"

namespace korva {

struct SocketError {
  enum class Code {
    AlreadyConnecting,  // connect while an attempt is under way or a connection is open
    NoDelegate,         // connect without delegate or delegate queue
    BadArgument,        // empty host or port 0
    ResolveFailed,      // the host name did not resolve
    ConnectTimedOut,
    ConnectFailed,  // refused or unreachable
    ClosedByPeer,
    ReadFailed,
    WriteFailed,
  };
  Code code;
  int systemError = 0;  // errno where one applies
  std::string message;
};

class AsyncSocket;

// Methods left alone are ignored. Called on the delegate queue.
class AsyncSocketDelegate {
 public:
  virtual ~AsyncSocketDelegate() = default;
  virtual void socketDidConnect(AsyncSocket& socket, const std::string& host, std::uint16_t port);
  virtual void socketDidRead(AsyncSocket& socket, const std::vector<std::uint8_t>& data, long tag);
  // Offered a read first on the socket's I/O thread when the socket reads
  // there (AsyncSocket::readOnIoThread): true when it handled the read in
  // full; false, having changed nothing, to have it delivered to
  // socketDidRead on the delegate queue as usual. The default declines.
  virtual bool socketReadOnIoThread(AsyncSocket& socket, const std::vector<std::uint8_t>& data,
                                    long tag);
  virtual void socketDidWrite(AsyncSocket& socket, long tag);
  // `error` is empty after disconnect(); set when the connection failed or ended
  // for any other reason.
  virtual void socketDidDisconnect(AsyncSocket& socket, const std::optional<SocketError>& error);
};

class AsyncSocket {
 public:
  // The delegate is held weakly. Events for a socket that no longer exists
  // are dropped.
  static std::shared_ptr<AsyncSocket> create(std::weak_ptr<AsyncSocketDelegate> delegate,
                                             std::shared_ptr<DispatchQueue> delegateQueue);
  ~AsyncSocket();
  AsyncSocket(const AsyncSocket&) = delete;
  AsyncSocket& operator=(const AsyncSocket&) = delete;

  void setDelegate(std::weak_ptr<AsyncSocketDelegate> delegate,
                   std::shared_ptr<DispatchQueue> delegateQueue);

  // Starts connecting and returns at once. Refused (false, `error` set, no
  // event) while an attempt is under way or a connection is open, and without
  // a live delegate or a queue. A failure later arrives as a disconnect with
  // error; `timeoutSeconds` <= 0 means no time-out.
  bool connect(const std::string& host, std::uint16_t port, double timeoutSeconds,
               SocketError* error = nullptr);

  // Queues bytes; they go out after every earlier write, whole. Accepted while
  // connecting or connected; otherwise dropped with a log line.
  void write(std::vector<std::uint8_t> data, long tag);

  // Asks for the next bytes that arrive, whatever their number (one read
  // event per request). Accepted while connecting or connected.
  void read(long tag);

  // Whether each write that has gone out is reported (socketDidWrite); on by
  // default. A delegate that ignores those events saves one per write. Any
  // thread; applies to writes that finish after the call.
  void reportWrites(bool report);

  // Whether a read is first offered to the delegate's socketReadOnIoThread on
  // the socket's I/O thread, at once, when no other event is waiting or being
  // delivered (else it queues as usual: events still come one at a time and
  // in order). Saves the hop to the delegate queue for a reply someone waits
  // on. That method must not block for long, nor disconnect, connect or drop
  // the socket (each would wait for the very thread it runs on). Off by
  // default. Any thread; set it before connecting.
  void readOnIoThread(bool direct);

  // Closes at once; pending writes are discarded. A disconnect event without
  // error follows when a connection or attempt was open. Returns after the
  // I/O thread has ended, so connect() may follow straight away.
  void disconnect();

  bool isConnected() const;
  bool isDisconnected() const;

  struct Impl;

 private:
  AsyncSocket() = default;
  std::shared_ptr<Impl> impl_;
};

}  // namespace korva
