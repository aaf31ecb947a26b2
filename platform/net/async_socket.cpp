#include "platform/net/async_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/base/log.h"

namespace korva {

void AsyncSocketDelegate::socketDidConnect(AsyncSocket&, const std::string&, std::uint16_t) {}
void AsyncSocketDelegate::socketDidRead(AsyncSocket&, const std::vector<std::uint8_t>&, long) {}
bool AsyncSocketDelegate::socketReadOnIoThread(AsyncSocket&, const std::vector<std::uint8_t>&,
                                               long) {
  return false;
}
void AsyncSocketDelegate::socketDidWrite(AsyncSocket&, long) {}
void AsyncSocketDelegate::socketDidDisconnect(AsyncSocket&, const std::optional<SocketError>&) {}

namespace {

constexpr size_t kReadChunk = 64 * 1024;

SocketError makeError(SocketError::Code code, int systemError, std::string what) {
  if (systemError != 0) what += std::string(": ") + std::strerror(systemError);
  return SocketError{code, systemError, std::move(what)};
}

class FdGuard {
 public:
  explicit FdGuard(int fd = -1) : fd_(fd) {}
  ~FdGuard() { reset(); }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace

struct AsyncSocket::Impl {
  using Event = std::function<void(AsyncSocket&, AsyncSocketDelegate&)>;
  enum class State { Disconnected, Connecting, Connected };
  struct Write {
    std::vector<std::uint8_t> data;
    long tag;
  };

  std::weak_ptr<AsyncSocket> owner;

  // Serialises connect, disconnect and destruction, which start and join the thread.
  std::mutex lifecycle;
  std::thread thread;

  std::mutex mutex;  // guards everything below
  std::weak_ptr<AsyncSocketDelegate> delegate;
  std::shared_ptr<DispatchQueue> queue;
  State state = State::Disconnected;
  bool stopRequested = false;
  std::deque<Write> writes;
  size_t writeOffset = 0;
  std::deque<long> reads;
  // Bytes that arrived while no read was asked for (one receive at most):
  // handed to the next read at once. While it holds bytes the I/O thread
  // stops reading, so nothing is taken that a closing connection would lose.
  std::vector<std::uint8_t> unread;
  std::deque<Event> events;
  bool delivering = false;
  bool reportWrites = true;
  bool readsOnIoThread = false;
  // The connected socket while the I/O thread owns it; -1 otherwise. Writes
  // go out on it from the writing thread when nothing is queued before them.
  int fd = -1;

  FdGuard wake{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};

  // Adds an event; at most one drain runs at a time, so a concurrent queue
  // still sees events one by one and in order. Caller holds `mutex`.
  void postLocked(Event event, const std::shared_ptr<Impl>& self) {
    if (!queue) return;
    events.push_back(std::move(event));
    if (delivering) return;
    delivering = true;
    queue->async([weak = std::weak_ptr<Impl>(self)] {
      if (auto impl = weak.lock()) impl->drain();
    });
  }

  // Offers a read to the delegate on this (the I/O) thread when nothing else
  // is waiting or being delivered; false when it must be posted instead.
  // Caller holds `lock` on `mutex`; it is released around the delegate call.
  bool deliverReadHere(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Impl>& self,
                       std::vector<std::uint8_t>& data, long tag) {
    if (!readsOnIoThread || delivering || !queue) return false;
    delivering = true;  // events posted meanwhile wait behind this one
    std::shared_ptr<AsyncSocket> socket = owner.lock();
    std::shared_ptr<AsyncSocketDelegate> target = delegate.lock();
    lock.unlock();
    bool handled = !socket || !target;  // nobody left to tell
    if (!handled) {
      log::runCatching("socket", "a socket read on its I/O thread",
                       [&] { handled = target->socketReadOnIoThread(*socket, data, tag); });
    }
    lock.lock();
    if (!handled) {
      // Declined: delivered as usual, before anything posted meanwhile.
      events.push_front([data = std::move(data), tag](AsyncSocket& s, AsyncSocketDelegate& d) {
        d.socketDidRead(s, data, tag);
      });
    }
    delivering = false;
    if (!events.empty()) {
      delivering = true;
      queue->async([weak = std::weak_ptr<Impl>(self)] {
        if (auto impl = weak.lock()) impl->drain();
      });
    }
    return true;
  }

  void drain() {
    while (true) {
      Event event;
      std::shared_ptr<AsyncSocketDelegate> target;
      {
        std::lock_guard lock(mutex);
        if (events.empty()) {
          delivering = false;
          return;
        }
        event = std::move(events.front());
        events.pop_front();
        target = delegate.lock();
      }
      auto socket = owner.lock();
      if (socket && target) event(*socket, *target);
    }
  }

  // A write has gone out whole. Caller holds `mutex`.
  void wroteLocked(long tag, const std::shared_ptr<Impl>& self) {
    if (!reportWrites) return;
    postLocked([tag](AsyncSocket& s, AsyncSocketDelegate& d) { d.socketDidWrite(s, tag); }, self);
  }

  void signalWake() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake.get(), &one, sizeof one);
  }

  void clearWake() {
    std::uint64_t count;
    [[maybe_unused]] ssize_t n = ::read(wake.get(), &count, sizeof count);
  }

  // Ends the connection from the I/O thread with an error, unless disconnect()
  // got there first (then it reports, without error).
  void fail(const std::shared_ptr<Impl>& self, SocketError error) {
    std::lock_guard lock(mutex);
    if (stopRequested) return;
    state = State::Disconnected;
    writes.clear();
    writeOffset = 0;
    reads.clear();
    unread.clear();
    postLocked([error](AsyncSocket& s, AsyncSocketDelegate& d) { d.socketDidDisconnect(s, error); },
               self);
  }

  bool stopping() {
    std::lock_guard lock(mutex);
    return stopRequested;
  }

  // Returns the connected socket, or -1 after reporting (or on stop).
  int connectSocket(const std::shared_ptr<Impl>& self, const std::string& host, std::uint16_t port,
                    double timeoutSeconds) {
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> deadline;
    if (timeoutSeconds > 0) {
      deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(timeoutSeconds));
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) {
      fail(self, {SocketError::Code::ResolveFailed, 0,
                  std::string("cannot resolve host: ") + ::gai_strerror(rc)});
      return -1;
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    int lastError = ECONNREFUSED;
    for (addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
      if (stopping()) return -1;
      FdGuard fd(
          ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
      if (fd.get() < 0) {
        lastError = errno;
        continue;
      }
      if (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
          lastError = errno;
          continue;
        }
        while (true) {
          int waitMs = -1;
          if (deadline) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) {
              fail(self, makeError(SocketError::Code::ConnectTimedOut, 0, "connect timed out"));
              return -1;
            }
            waitMs = static_cast<int>(std::min<long long>(left.count(), 60'000));
          }
          pollfd fds[2] = {{fd.get(), POLLOUT, 0}, {wake.get(), POLLIN, 0}};
          if (::poll(fds, 2, waitMs) < 0 && errno != EINTR) {
            lastError = errno;
            break;
          }
          if (fds[1].revents) {
            clearWake();
            if (stopping()) return -1;
          }
          if (fds[0].revents) {
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length);
            lastError = error;
            break;
          }
        }
        if (lastError != 0) continue;
      }
      int on = 1;
      ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      return fd.release();
    }
    fail(self, makeError(SocketError::Code::ConnectFailed, lastError, "connect failed"));
    return -1;
  }

  void run(const std::shared_ptr<Impl>& self, std::string host, std::uint16_t port,
           double timeoutSeconds);
};

void AsyncSocket::Impl::run(const std::shared_ptr<Impl>& self, std::string host, std::uint16_t port,
                            double timeoutSeconds) {
  FdGuard fd(connectSocket(self, host, port, timeoutSeconds));
  if (fd.get() < 0) return;
  // Writers stop using the socket before it is closed (declared after `fd`,
  // so it runs first).
  struct Unpublish {
    Impl& impl;
    ~Unpublish() {
      std::lock_guard lock(impl.mutex);
      impl.fd = -1;
    }
  } unpublish{*this};
  {
    std::lock_guard lock(mutex);
    if (stopRequested) return;
    state = State::Connected;
    this->fd = fd.get();
    postLocked(
        [host, port](AsyncSocket& s, AsyncSocketDelegate& d) { d.socketDidConnect(s, host, port); },
        self);
  }
  std::vector<std::uint8_t> buffer(kReadChunk);
  while (true) {
    bool wantWrite, wantRead;
    {
      std::lock_guard lock(mutex);
      if (stopRequested) return;
      wantWrite = !writes.empty();
      // Reading ahead of the next read request saves that request a wake-up
      // of this thread; one receive is held at most.
      wantRead = !reads.empty() || unread.empty();
    }
    pollfd fds[2] = {
        {fd.get(), static_cast<short>((wantWrite ? POLLOUT : 0) | (wantRead ? POLLIN : 0)), 0},
        {wake.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      fail(self, makeError(SocketError::Code::ReadFailed, errno, "poll failed"));
      return;
    }
    if (fds[1].revents) {
      clearWake();
      continue;  // re-check stop and the queues
    }
    short events = fds[0].revents;
    if (wantRead && (events & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t n = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
      if (n > 0) {
        std::vector<std::uint8_t> data(buffer.begin(), buffer.begin() + n);
        std::unique_lock lock(mutex);
        if (stopRequested) return;
        if (reads.empty()) {
          unread = std::move(data);
          continue;
        }
        long tag = reads.front();
        reads.pop_front();
        if (deliverReadHere(lock, self, data, tag)) continue;
        postLocked([data = std::move(data), tag](
                       AsyncSocket& s, AsyncSocketDelegate& d) { d.socketDidRead(s, data, tag); },
                   self);
        continue;
      }
      if (n == 0) {
        fail(self, makeError(SocketError::Code::ClosedByPeer, 0, "connection closed by peer"));
        return;
      }
      if (errno != EAGAIN && errno != EINTR) {
        fail(self, makeError(SocketError::Code::ReadFailed, errno, "read failed"));
        return;
      }
      continue;
    }
    if (events & (POLLERR | POLLHUP)) {
      int error = 0;
      socklen_t length = sizeof error;
      ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length);
      fail(self, error
                     ? makeError(SocketError::Code::ReadFailed, error, "connection failed")
                     : makeError(SocketError::Code::ClosedByPeer, 0, "connection closed by peer"));
      return;
    }
    if (wantWrite && (events & POLLOUT)) {
      std::unique_lock lock(mutex);
      if (stopRequested) return;
      Write& front = writes.front();
      const std::uint8_t* start = front.data.data() + writeOffset;
      size_t left = front.data.size() - writeOffset;
      lock.unlock();  // only this thread pops writes, so `front` stays put
      ssize_t n = left ? ::send(fd.get(), start, left, MSG_NOSIGNAL) : 0;
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        fail(self, makeError(SocketError::Code::WriteFailed, errno, "write failed"));
        return;
      }
      lock.lock();
      if (stopRequested) return;
      writeOffset += static_cast<size_t>(n);
      if (writeOffset == writes.front().data.size()) {
        long tag = writes.front().tag;
        writes.pop_front();
        writeOffset = 0;
        wroteLocked(tag, self);
      }
    }
  }
}

std::shared_ptr<AsyncSocket> AsyncSocket::create(std::weak_ptr<AsyncSocketDelegate> delegate,
                                                 std::shared_ptr<DispatchQueue> delegateQueue) {
  std::shared_ptr<AsyncSocket> socket(new AsyncSocket());
  socket->impl_ = std::make_shared<Impl>();
  socket->impl_->owner = socket;
  socket->impl_->delegate = std::move(delegate);
  socket->impl_->queue = std::move(delegateQueue);
  return socket;
}

AsyncSocket::~AsyncSocket() { disconnect(); }

void AsyncSocket::setDelegate(std::weak_ptr<AsyncSocketDelegate> delegate,
                              std::shared_ptr<DispatchQueue> delegateQueue) {
  std::lock_guard lock(impl_->mutex);
  impl_->delegate = std::move(delegate);
  impl_->queue = std::move(delegateQueue);
}

bool AsyncSocket::connect(const std::string& host, std::uint16_t port, double timeoutSeconds,
                          SocketError* error) {
  std::lock_guard lifecycle(impl_->lifecycle);
  auto refuse = [error](SocketError::Code code, const char* why) {
    if (error) *error = SocketError{code, 0, why};
    return false;
  };
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->state != Impl::State::Disconnected) {
      return refuse(SocketError::Code::AlreadyConnecting, "already connecting or connected");
    }
    if (impl_->delegate.expired() || !impl_->queue) {
      return refuse(SocketError::Code::NoDelegate, "no delegate or delegate queue");
    }
    if (host.empty() || port == 0)
      return refuse(SocketError::Code::BadArgument, "bad host or port");
    if (impl_->wake.get() < 0) return refuse(SocketError::Code::ConnectFailed, "no wake-up event");
  }
  // The previous connection's thread has reported and is ending; reap it.
  if (impl_->thread.joinable()) impl_->thread.join();
  {
    std::lock_guard lock(impl_->mutex);
    impl_->state = Impl::State::Connecting;
    impl_->stopRequested = false;
    impl_->writes.clear();
    impl_->writeOffset = 0;
    impl_->reads.clear();
    impl_->unread.clear();
  }
  impl_->clearWake();
  impl_->thread = std::thread(
      [impl = impl_, host, port, timeoutSeconds] { impl->run(impl, host, port, timeoutSeconds); });
  return true;
}

void AsyncSocket::write(std::vector<std::uint8_t> data, long tag) {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->state != Impl::State::Disconnected) {
      std::size_t sent = 0;
      if (impl_->state == Impl::State::Connected && impl_->fd >= 0 && impl_->writes.empty() &&
          !data.empty()) {
        // Nothing queued before it: send from here instead of waking the I/O
        // thread. The socket does not block; what does not fit now, and any
        // error, is left to the I/O thread, which reports errors.
        const ssize_t n = ::send(impl_->fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) sent = static_cast<std::size_t>(n);
        if (sent == data.size()) {
          impl_->wroteLocked(tag, impl_);
          return;
        }
      }
      impl_->writes.push_back({std::move(data), tag});
      if (impl_->writes.size() == 1) impl_->writeOffset = sent;
      impl_->signalWake();
      return;
    }
  }
  log::warning("socket", "write dropped, not connected");
}

void AsyncSocket::read(long tag) {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->state != Impl::State::Disconnected) {
      if (impl_->unread.empty()) {
        // The I/O thread reads whenever nothing is held: no wake-up needed.
        impl_->reads.push_back(tag);
        return;
      }
      impl_->postLocked(
          [data = std::move(impl_->unread), tag](AsyncSocket& s, AsyncSocketDelegate& d) {
            d.socketDidRead(s, data, tag);
          },
          impl_);
      impl_->unread.clear();
      impl_->signalWake();  // it stopped reading while it held them
      return;
    }
  }
  log::warning("socket", "read dropped, not connected");
}

void AsyncSocket::readOnIoThread(bool direct) {
  std::lock_guard lock(impl_->mutex);
  impl_->readsOnIoThread = direct;
}

void AsyncSocket::reportWrites(bool report) {
  std::lock_guard lock(impl_->mutex);
  impl_->reportWrites = report;
}

void AsyncSocket::disconnect() {
  std::lock_guard lifecycle(impl_->lifecycle);
  bool wasOpen;
  {
    std::lock_guard lock(impl_->mutex);
    wasOpen = impl_->state != Impl::State::Disconnected;
    if (wasOpen) {
      impl_->stopRequested = true;
      impl_->state = Impl::State::Disconnected;
      // The queues are left to the I/O thread, which may be sending from them;
      // the next connect clears them after the thread has ended.
      impl_->signalWake();
    }
  }
  if (impl_->thread.joinable()) impl_->thread.join();
  if (wasOpen) {
    std::lock_guard lock(impl_->mutex);
    impl_->postLocked(
        [](AsyncSocket& s, AsyncSocketDelegate& d) { d.socketDidDisconnect(s, std::nullopt); },
        impl_);
  }
}

bool AsyncSocket::isConnected() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->state == Impl::State::Connected;
}

bool AsyncSocket::isDisconnected() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->state == Impl::State::Disconnected;
}

}  // namespace korva
