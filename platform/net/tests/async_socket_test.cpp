/*
 * Tests AsyncSocket against real TCP peers on the loopback interface. Listener plays the server
 * with blocking calls on the test thread, while Recorder, as the socket's delegate, stores events
 * and their data under one mutex and signals a condition variable. A test acts on the peer's
 * descriptor, waits with waitFor until the recorded state is the one it needs, then compares. The
 * delegate queue is concurrent, so order and one-at-a-time delivery have to come from the socket
 * itself, and Recorder's flags catch a breach.
 */
#include "platform/net/async_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <thread>

#include "platform/base/log.h"

namespace korva {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A listening socket on loopback (port chosen by the kernel).
class Listener {
 public:
  // Records a failure in ok_ instead of asserting, so that a test can skip itself when the address
  // family is not available.
  explicit Listener(int family = AF_INET, int backlog = 8) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Large enough and suitably aligned for either family. Zeroing it also leaves the port at 0,
    // which asks the kernel for a free one.
    sockaddr_storage address{};
    socklen_t length;
    if (family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
      v4->sin_family = AF_INET;
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *v4;
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
      v6->sin6_family = AF_INET6;
      v6->sin6_addr = in6addr_loopback;
      length = sizeof *v6;
    }
    // getsockname writes the chosen port back into the address. If an earlier step fails the chain
    // stops there and the port read below stays 0.
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
          ::listen(fd_, backlog) == 0 &&
          ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  ~Listener() { ::close(fd_); }
  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }
  // Blocks until a connection is waiting. The kernel completes the handshake by itself, so the
  // client may see its connect succeed before this is called.
  int accept() { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

 private:
  int fd_;
  bool ok_;
  std::uint16_t port_ = 0;
};

// ASSERT_GT needs a function that returns void, and on failure it leaves only this helper: the
// test goes on with the failure recorded.
void sendAll(int fd, const Bytes& data) {
  size_t done = 0;
  while (done < data.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    done += static_cast<size_t>(n);
  }
}

// Blocks until `count` bytes have come, and returns fewer when the other side closes or an error
// occurs. Asking for one byte and getting none is therefore how a test sees a close.
Bytes receiveExactly(int fd, size_t count) {
  Bytes data(count);
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::recv(fd, data.data() + done, count - done, 0);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  data.resize(done);
  return data;
}

// Records every event, with whether it ran on the delegate queue and whether
// another event was still running (which must never happen).
class Recorder : public AsyncSocketDelegate {
 public:
  explicit Recorder(std::shared_ptr<DispatchQueue> queue) : queue_(std::move(queue)) {}

  void socketDidConnect(AsyncSocket& socket, const std::string&, std::uint16_t) override {
    // The body runs with mutex_ held, so a delegate call made from inside read() on the same
    // thread would deadlock. This first read starts a chain: each read event asks for the next
    // one, again with tag 7.
    record("connect", [&] {
      if (readAfterConnect_) socket.read(7);
    });
  }
  void socketDidRead(AsyncSocket& socket, const Bytes& data, long tag) override {
    record("read", [&] {
      received_.insert(received_.end(), data.begin(), data.end());
      readTags_.push_back(tag);
      socket.read(7);
    });
  }
  // Takes reads that start with "ack" on the I/O thread when they are offered.
  bool socketReadOnIoThread(AsyncSocket& socket, const Bytes& data, long tag) override {
    // The length is checked first, because the three-byte view would otherwise reach past a
    // shorter read. Declining returns before anything is recorded, so a declined read appears
    // once, as the later "read" event.
    if (data.size() < 3 || std::string_view(reinterpret_cast<const char*>(data.data()), 3) != "ack")
      return false;
    // Shares running_ with record(), so an overlap between the I/O thread and the delegate queue
    // is caught as well.
    if (running_.exchange(true)) overlapped_ = true;
    {
      std::lock_guard lock(mutex_);
      if (queue_->isCurrent()) onQueueAtIo_ = true;
      events_.push_back("io-read");
      received_.insert(received_.end(), data.begin(), data.end());
      readTags_.push_back(tag);
      socket.read(7);
    }
    running_ = false;
    changed_.notify_all();
    return true;
  }
  void socketDidWrite(AsyncSocket&, long tag) override {
    record("write", [&] { writeTags_.push_back(tag); });
  }
  void socketDidDisconnect(AsyncSocket&, const std::optional<SocketError>& error) override {
    record("disconnect", [&] { disconnectError_ = error; });
  }

  template <typename Pred>
  bool waitFor(Pred pred) {
    // The predicate runs with mutex_ held and may read the recorded vectors directly. After 20
    // seconds without success the answer is false, so a lost event fails the test instead of
    // hanging it.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return pred(); });
  }

  // Takes no lock, because inside a waitFor predicate mutex_ is already held and locking it again
  // would deadlock.
  bool sawEvent(const std::string& name) const {
    return std::find(events_.begin(), events_.end(), name) != events_.end();
  }

  // To be changed before connecting, since the connect event reads it.
  bool readAfterConnect_ = true;
  std::mutex mutex_;
  std::vector<std::string> events_;
  Bytes received_;
  std::vector<long> readTags_;
  std::vector<long> writeTags_;
  std::optional<SocketError> disconnectError_;
  // These three flags are never reset, so one check at the end of a test covers all its events.
  bool offQueue_ = false;
  bool onQueueAtIo_ = false;
  bool overlapped_ = false;

 private:
  template <typename F>
  void record(const char* name, F&& body) {
    // exchange returns the previous value: true means that another event had started and not yet
    // finished.
    if (running_.exchange(true)) overlapped_ = true;
    // Sleeps before taking the mutex; while holding it, the delay would only make a second event
    // wait.
    std::this_thread::sleep_for(1ms);  // widens any overlap window between events
    {
      std::lock_guard lock(mutex_);
      if (!queue_->isCurrent()) offQueue_ = true;
      events_.push_back(name);
      body();
    }
    running_ = false;
    changed_.notify_all();
  }

  std::shared_ptr<DispatchQueue> queue_;
  std::atomic<bool> running_{false};
  std::condition_variable changed_;
};

// Members are built in this order because the recorder needs the queue and the socket needs both.
// Destruction runs in reverse, so the fixture gives up the socket first.
struct SocketFixture : ::testing::Test {
  std::shared_ptr<DispatchQueue> queue = DispatchQueue::concurrent("socket-test");
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>(queue);
  std::shared_ptr<AsyncSocket> socket = AsyncSocket::create(recorder, queue);

  // Connects `socket` to `listener` and answers the peer's end once the
  // connect event has arrived; -1 (with a failure recorded) otherwise.
  int connectedPeer(Listener& listener) {
    // EXPECT is used throughout because ASSERT cannot be used in a function that returns a value;
    // the -1 lets the caller assert instead.
    EXPECT_TRUE(listener.ok());
    EXPECT_TRUE(socket->connect("127.0.0.1", listener.port(), 5));
    const int peer = listener.accept();
    EXPECT_GE(peer, 0);
    const bool connected = recorder->waitFor([&] { return recorder->sawEvent("connect"); });
    EXPECT_TRUE(connected);
    return connected ? peer : -1;
  }
};

TEST_F(SocketFixture, DeliversBytesAsTheyArriveAndWritesInOrderEventsOneAtATime) {
  Listener listener;
  const int peer = connectedPeer(listener);
  ASSERT_GE(peer, 0);
  EXPECT_TRUE(socket->isConnected());

  // A frame split across two writes of the peer, then two frames in one write.
  const Bytes frame1 = bytes("\xFFLUMA-frame-one\x04\xD2");
  // The hex escape ends at "L", which is not a hex digit, so \xFF stays a single byte.
  const Bytes frame2 = bytes("\xFFLUMA-two\x04\xD2");
  const Bytes frame3 = bytes("\xFFLUMA-three\x04\xD2");
  sendAll(peer, Bytes(frame1.begin(), frame1.begin() + 5));
  // Without this wait TCP could join the two parts into one read, and the check for at least two
  // reads below would depend on timing.
  ASSERT_TRUE(recorder->waitFor([&] { return recorder->received_.size() == 5; }));
  sendAll(peer, Bytes(frame1.begin() + 5, frame1.end()));
  Bytes both = frame2;
  both.insert(both.end(), frame3.begin(), frame3.end());
  sendAll(peer, both);
  Bytes expected = frame1;
  expected.insert(expected.end(), both.begin(), both.end());
  // Waits for a byte total rather than a number of reads, since TCP does not keep the boundaries
  // between sends.
  ASSERT_TRUE(recorder->waitFor([&] { return recorder->received_.size() == expected.size(); }));
  EXPECT_EQ(recorder->received_, expected);
  EXPECT_GE(recorder->readTags_.size(), 2u) << "the split frame arrives in two reads";
  for (long tag : recorder->readTags_) EXPECT_EQ(tag, 7);

  // The middle write is large enough that it may need several sends, during which "omega" must not
  // overtake it. The peer reads 5 + 200,000 + 5 = 200,010 bytes.
  std::vector<Bytes> writes = {bytes("alpha"), Bytes(200'000, 0xAB), bytes("omega")};
  size_t total = 0;
  for (size_t i = 0; i < writes.size(); ++i) {
    total += writes[i].size();
    socket->write(writes[i], static_cast<long>(100 + i));
  }
  Bytes arrived = receiveExactly(peer, total);
  Bytes sent;
  for (const auto& w : writes) sent.insert(sent.end(), w.begin(), w.end());
  EXPECT_EQ(arrived, sent);
  // A write event may come after the peer already has the bytes, so it is waited for separately.
  ASSERT_TRUE(recorder->waitFor([&] { return recorder->writeTags_.size() == 3; }));
  EXPECT_EQ(recorder->writeTags_, (std::vector<long>{100, 101, 102}));

  ::close(peer);
  ASSERT_TRUE(recorder->waitFor([&] { return recorder->sawEvent("disconnect"); }));
  ASSERT_TRUE(recorder->disconnectError_);
  EXPECT_EQ(recorder->disconnectError_->code, SocketError::Code::ClosedByPeer);
  EXPECT_EQ(recorder->events_.front(), "connect");
  EXPECT_EQ(recorder->events_.back(), "disconnect");
  EXPECT_FALSE(recorder->offQueue_);
  EXPECT_FALSE(recorder->overlapped_);
}

TEST_F(SocketFixture, BytesThatArriveBeforeAReadAreHeldForItEvenWhenThePeerThenCloses) {
  recorder->readAfterConnect_ = false;
  // Keeps "write" out of the event list, which is compared as a whole below.
  socket->reportWrites(false);
  Listener listener;
  const int peer = connectedPeer(listener);
  ASSERT_GE(peer, 0);

  socket->write(bytes("ping"), 5);  // sent from this thread: nothing queued before it
  EXPECT_EQ(receiveExactly(peer, 4), bytes("ping"));
  sendAll(peer, bytes("held"));
  ::close(peer);
  // Nothing asked for them yet: no event, and the close is not reported
  // ahead of the bytes that came before it.
  std::this_thread::sleep_for(100ms);
  {
    // The socket is still live, so an unexpected event could be changing the list at this moment.
    std::lock_guard lock(recorder->mutex_);
    EXPECT_EQ(recorder->events_, std::vector<std::string>{"connect"});
  }
  // Tag 9 differs from the recorder's own 7, which shows that the held bytes answer this read. The
  // read event then asks again with 7, and that read meets only the close, so 9 stays the only
  // tag.
  socket->read(9);
  ASSERT_TRUE(recorder->waitFor([&] { return recorder->sawEvent("disconnect"); }));
  EXPECT_EQ(recorder->received_, bytes("held"));
  EXPECT_EQ(recorder->readTags_, std::vector<long>{9});
  EXPECT_EQ(recorder->events_, (std::vector<std::string>{"connect", "read", "disconnect"}));
  ASSERT_TRUE(recorder->disconnectError_);
  EXPECT_EQ(recorder->disconnectError_->code, SocketError::Code::ClosedByPeer);
}

TEST_F(SocketFixture, ReadsOfferedOnTheIoThreadAreTakenThereOrDeliveredAsUsualInOrder) {
  socket->readOnIoThread(true);
  Listener listener;
  const int peer = connectedPeer(listener);
  ASSERT_GE(peer, 0);
  // Taken on the I/O thread, declined (so delivered on the queue, whole),
  // taken again; each waited for, so each arrives as one read.
  for (std::string_view piece : {"ack-1", "other", "ack-2"}) {
    // A delivery on the queue ends just after its event returns; until then
    // a read is queued behind it rather than offered.
    std::this_thread::sleep_for(100ms);
    const std::size_t before = recorder->received_.size();
    sendAll(peer, bytes(piece));
    // Waiting for the whole piece keeps two pieces from merging into one read, which would upset
    // the event count below.
    ASSERT_TRUE(
        recorder->waitFor([&] { return recorder->received_.size() == before + piece.size(); }));
  }
  ::close(peer);
  ASSERT_TRUE(recorder->waitFor([&] { return recorder->sawEvent("disconnect"); }));
  EXPECT_EQ(recorder->received_, bytes("ack-1otherack-2"));
  // The declined read came through the queue. An offered one may still have
  // been queued if the delivery before it had not quite ended: at least one
  // of the two must have been taken on the I/O thread.
  ASSERT_EQ(recorder->events_.size(), 5u);
  // The list is connect, first piece, declined piece, third piece, disconnect, so index 2 is the
  // read that was declined.
  EXPECT_EQ(recorder->events_[2], "read");
  EXPECT_EQ(recorder->events_[4], "disconnect");
  for (std::size_t i : {1u, 3u}) {
    EXPECT_TRUE(recorder->events_[i] == "io-read" || recorder->events_[i] == "read");
  }
  EXPECT_TRUE(recorder->events_[1] == "io-read" || recorder->events_[3] == "io-read");
  // Three tags for three pieces: the declined read was neither lost nor recorded twice.
  EXPECT_EQ(recorder->readTags_, (std::vector<long>{7, 7, 7}));
  EXPECT_FALSE(recorder->onQueueAtIo_);
  EXPECT_FALSE(recorder->offQueue_);
  EXPECT_FALSE(recorder->overlapped_);
}

TEST_F(SocketFixture, ConnectsOverIpv6) {
  Listener listener(AF_INET6);
  if (!listener.ok()) GTEST_SKIP() << "no IPv6 loopback here";
  ASSERT_TRUE(socket->connect("::1", listener.port(), 5));
  int peer = listener.accept();
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(recorder->waitFor([&] { return recorder->sawEvent("connect"); }));
  socket->write(bytes("over six"), 1);
  EXPECT_EQ(receiveExactly(peer, 8), bytes("over six"));
  ::close(peer);
}

TEST_F(SocketFixture, AConnectThatGetsNoAnswerTimesOutAndRefusesASecondAttemptMeanwhile) {
  // A full accept queue makes the kernel drop further SYNs: the connect hangs.
  Listener listener(AF_INET, 0);
  ASSERT_TRUE(listener.ok());
  std::vector<int> fillers;
  // Non-blocking, so a filler whose own handshake hangs does not hold up the test. Their results
  // are ignored, because they only have to occupy the queue.
  for (int i = 0; i < 3; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(listener.port());
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(fd);
  }
  std::this_thread::sleep_for(50ms);  // lets the handshakes of the fillers settle

  ASSERT_TRUE(socket->connect("127.0.0.1", listener.port(), 0.3));
  SocketError refused;
  // The refusal comes back at once through the error argument and leaves the first attempt
  // running, which the time-out below confirms.
  EXPECT_FALSE(socket->connect("127.0.0.1", listener.port(), 0.3, &refused));
  EXPECT_EQ(refused.code, SocketError::Code::AlreadyConnecting);

  ASSERT_TRUE(recorder->waitFor([&] { return recorder->sawEvent("disconnect"); }));
  ASSERT_TRUE(recorder->disconnectError_);
  EXPECT_EQ(recorder->disconnectError_->code, SocketError::Code::ConnectTimedOut);
  EXPECT_FALSE(recorder->sawEvent("connect"));
  EXPECT_TRUE(socket->isDisconnected());
  for (int fd : fillers) ::close(fd);
}

TEST_F(SocketFixture, ARefusedConnectionIsADisconnectWithError) {
  // The listener lives just long enough to obtain a port number; once it is closed nothing listens
  // there and the kernel refuses the connection.
  std::uint16_t closedPort;
  {
    Listener listener;
    closedPort = listener.port();
  }
  // The call itself succeeds: the refusal is only learnt later and arrives as a disconnect event.
  ASSERT_TRUE(socket->connect("127.0.0.1", closedPort, 5));
  ASSERT_TRUE(recorder->waitFor([&] { return recorder->sawEvent("disconnect"); }));
  ASSERT_TRUE(recorder->disconnectError_);
  EXPECT_EQ(recorder->disconnectError_->code, SocketError::Code::ConnectFailed);
  EXPECT_EQ(recorder->disconnectError_->systemError, ECONNREFUSED);
}

TEST_F(SocketFixture, ConnectIsRefusedWithoutDelegateOrQueueOrWithABadAddress) {
  // The empty weak pointer stands for a delegate that has gone away. Each of the four cases has a
  // single thing wrong, so the code returned points at that cause.
  auto orphan = AsyncSocket::create(std::weak_ptr<AsyncSocketDelegate>(), queue);
  SocketError error;
  EXPECT_FALSE(orphan->connect("127.0.0.1", 1, 1, &error));
  EXPECT_EQ(error.code, SocketError::Code::NoDelegate);
  auto noQueue = AsyncSocket::create(recorder, nullptr);
  EXPECT_FALSE(noQueue->connect("127.0.0.1", 1, 1, &error));
  EXPECT_EQ(error.code, SocketError::Code::NoDelegate);
  EXPECT_FALSE(socket->connect("", 1, 1, &error));
  EXPECT_EQ(error.code, SocketError::Code::BadArgument);
  EXPECT_FALSE(socket->connect("127.0.0.1", 0, 1, &error));
  EXPECT_EQ(error.code, SocketError::Code::BadArgument);
}

TEST_F(SocketFixture, DisconnectReportsNoErrorDropsLaterWritesAndAllowsAReconnect) {
  Listener listener;
  ASSERT_TRUE(socket->connect("127.0.0.1", listener.port(), 5));
  int peer = listener.accept();
  ASSERT_TRUE(recorder->waitFor([&] { return recorder->sawEvent("connect"); }));

  socket->disconnect();
  // A second call must do no harm, and the socket counts as disconnected at once, before the event
  // has been waited for.
  socket->disconnect();
  EXPECT_TRUE(socket->isDisconnected());
  ASSERT_TRUE(recorder->waitFor([&] { return recorder->sawEvent("disconnect"); }));
  // The absence of an error is what tells a local close from one made by the peer.
  EXPECT_FALSE(recorder->disconnectError_);
  EXPECT_EQ(receiveExactly(peer, 1).size(), 0u) << "the peer sees the close";
  ::close(peer);

  log::CapturedLines lines;
  socket->write(bytes("late"), 3);
  EXPECT_TRUE(lines.contains("write dropped"));

  ASSERT_TRUE(socket->connect("127.0.0.1", listener.port(), 5));
  int second = listener.accept();
  // The first "connect" is still in the list, so sawEvent would be true immediately; only the
  // count shows the second one.
  ASSERT_TRUE(recorder->waitFor([&] {
    return std::count(recorder->events_.begin(), recorder->events_.end(), "connect") == 2;
  }));
  socket->write(bytes("again"), 4);
  // Receiving "again" first also proves that "late" was not kept and sent on the new connection.
  EXPECT_EQ(receiveExactly(second, 5), bytes("again"));
  ::close(second);
}

}  // namespace
}  // namespace korva
