/*
 * Builds protocol frames byte by byte and exchanges them with a gateway on the loopback address.
 * Small helpers produce big-endian numbers and length-prefixed strings, the payload builders join
 * these, and frame() adds the header and trailer. The client keeps unread bytes in a buffer
 * between reads and holds the session key that handshake() unwraps, so a successful handshake has
 * to come before any login or sealed frame. Failures are reported as test expectations, mostly
 * followed by an empty result.
 */
#include "tools/trace-service/tests/test_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <ctime>

namespace testclient {

namespace {
// Limits each wait for data, not a whole frame: read() starts a new wait after every partial
// chunk.
constexpr int kWaitMs = 20000;
}

// Big-endian, keeping only the low width bytes: be(0x1011, 2) gives 10 11, and higher bits are
// dropped.
Bytes be(std::uint64_t v, int width) {
  Bytes out;
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// The length prefix is one byte, so s must stay below 256 bytes; str16 allows up to 65535.
Bytes str8(const std::string& s) { return cat({be(s.size(), 1), text(s)}); }
Bytes str16(const std::string& s) { return cat({be(s.size(), 2), text(s)}); }

// The length field counts itself and all that follows, but not the start byte and the four magic
// letters. A 32-byte payload gives 1+4+4+2+1 header bytes, 32, then 4+2 trailer bytes; with the
// field's own 2 that is 52, in a frame of 57 bytes.
Bytes frame(std::uint16_t business, std::uint32_t msg_no, const Bytes& payload) {
  return cat({{0xFF},
              text("LUMA"),
              be(payload.size() + 20, 2),
              {2},
              be(msg_no, 4),
              be(0, 4),
              be(business, 2),
              {2},
              payload,
              be(static_cast<std::uint32_t>(std::time(nullptr)), 4),
              {0x04, 0xD2}});
}

Bytes heartbeat() { return {0xFF, 'L', 'U', 'M', 'A', 0x00, 0x03, 0xFD}; }

Bytes gzip(const Bytes& data) {
  z_stream zs{};
  // Window bits 31 mean the largest window, 15, plus 16 to ask zlib for a gzip wrapper instead of
  // its own. The bound taken next lets a single Z_FINISH call complete.
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&zs, data.size()));
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

Bytes project_iv() { return text("0102030405060708"); }

// The key must hold 16 bytes, as OpenSSL reads that many whatever the vector's size. Default
// padding adds 1 to 16 bytes, hence the larger buffer: 16 bytes in give 32 out. A failure, such as
// bad padding, returns an empty result.
Bytes aes(const Bytes& key, const Bytes& in, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes iv = project_iv();
  Bytes out(in.size() + 16);
  int n = 0, tail = 0;
  bool ok =
      EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data(), encrypt) == 1 &&
      EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
      EVP_CipherFinal_ex(ctx, out.data() + n, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_TRUE(ok) << "AES " << (encrypt ? "encryption" : "decryption") << " failed";
  out.resize(ok ? static_cast<std::size_t>(n + tail) : 0);
  return out;
}

std::int32_t units(double degrees) { return static_cast<std::int32_t>(degrees * 60 * 10000); }

Bytes location_record(const Fix& f) {
  Bytes custom;
  if (!f.custom.empty()) {
    custom = be(f.custom.size(), 1);
    for (const auto& [k, v] : f.custom) custom = cat({custom, str8(k), str16(v)});
  }
  Bytes position;
  // Tested in wire units, after truncation: 0.000001 degrees becomes 0.6 and then 0. If either
  // coordinate is zero, the record carries no position.
  if (units(f.latitude) != 0 && units(f.longitude) != 0) {
    position = cat({{5},
                    be(f.radius, 2),
                    {f.direction},
                    be(f.speed, 2),
                    be(static_cast<std::uint16_t>(f.altitude), 2),
                    be(static_cast<std::uint32_t>(units(f.longitude)), 4),
                    be(static_cast<std::uint32_t>(units(f.latitude)), 4)});
  }
  // The flags tell the reader which optional blocks follow, custom data before position. With both
  // the byte is 0x18; with neither, only the time comes after it.
  std::uint8_t flags = (custom.empty() ? 0 : 0x10) | (position.empty() ? 0 : 0x08);
  return cat({{flags}, custom, position, be(f.time, 4)});
}

Bytes login_payload(const LoginFields& f) {
  return cat({str8(f.ak),
              be(static_cast<std::uint64_t>(f.service_id), 8),
              str8(f.entity),
              str8(f.mcode),
              str8(""),
              str8(f.os),
              str8(f.software),
              {1, 12},
              text(std::string(12, '0')),
              {2, 15},
              text(std::string(15, '0')),
              {3, 20},
              text(std::string(20, '0')),
              {4, 32},
              text("0123456789abcdef0123456789abcdef"),
              {5},
              str8("Linux box")});
}

Client::Client(std::uint16_t port) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0)
      << std::strerror(errno);
}

Client::~Client() {
  ::close(fd_);
  EVP_PKEY_free(key_);
}

// MSG_NOSIGNAL turns a write to a closed connection into a failed assertion instead of a SIGPIPE
// that would end the test process.
void Client::send(const Bytes& bytes) {
  ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
}

Bytes Client::read_some() {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, kWaitMs) != 1) return {};
  std::uint8_t buf[65536];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  return n > 0 ? Bytes(buf, buf + n) : Bytes{};
}

std::optional<Answer> Client::read() {
  for (;;) {
    // Eight bytes are the shortest frame, a heartbeat, and reach the kind byte at offset 7.
    if (buffer_.size() >= 8) {
      const std::size_t len = static_cast<std::size_t>(buffer_[5] << 8 | buffer_[6]);
      if (buffer_.size() >= len + 5) {
        Bytes f(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(len + 5));
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(len + 5));
        EXPECT_EQ(f[0], 0xFF);
        EXPECT_EQ(Bytes(f.begin() + 1, f.begin() + 5), text("LUMA"));
        Answer a;
        a.raw = f;
        if (f[7] == 0xFD) {
          a.heartbeat = true;
          return a;
        }
        EXPECT_EQ(f[7], 2);
        EXPECT_EQ(Bytes(f.end() - 2, f.end()), (Bytes{0x04, 0xD2}));
        a.msg_no = static_cast<std::uint32_t>(f[8] << 24 | f[9] << 16 | f[10] << 8 | f[11]);
        a.business = static_cast<std::uint16_t>(f[16] << 8 | f[17]);
        // The payload sits between 19 header bytes and 6 trailer bytes, so a 25-byte frame yields
        // an empty one.
        a.payload.assign(f.begin() + 19, f.end() - 6);
        return a;
      }
    }
    Bytes more = read_some();
    if (more.empty()) return std::nullopt;
    buffer_.insert(buffer_.end(), more.begin(), more.end());
  }
}

// Takes one byte off the socket if data is waiting and then answers false, so read any expected
// answers first. A time-out also counts as not closed.
bool Client::closed_by_peer() {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, kWaitMs) != 1) return false;
  std::uint8_t b;
  return ::recv(fd_, &b, 1, 0) <= 0;
}

int Client::handshake(std::uint32_t msg_no) {
  EVP_PKEY_free(key_);
  key_ = EVP_RSA_gen(1024);
  // A null pointer makes i2d_PUBKEY allocate the buffer, which is why it is released with
  // OPENSSL_free.
  unsigned char* der = nullptr;
  int n = i2d_PUBKEY(key_, &der);
  public_key.assign(der, der + n);
  OPENSSL_free(der);
  EXPECT_EQ(public_key.size(), 162u);
  send(frame(16, msg_no, cat({be(public_key.size(), 2), public_key})));
  auto a = read();
  if (!a) return -1;
  EXPECT_EQ(a->business, 0x1010);
  EXPECT_EQ(a->msg_no, msg_no);
  if (a->payload.empty()) return -1;
  if (a->payload[0] != 1) return a->payload[0];
  // After the result byte come a two-byte length and the wrapped key. RSA-1024 wraps to 128 bytes,
  // making a payload of 131.
  const std::size_t k = static_cast<std::size_t>(a->payload[1] << 8 | a->payload[2]);
  EXPECT_EQ(a->payload.size(), 3 + k);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_, nullptr);
  Bytes out(256);
  std::size_t out_len = out.size();
  bool ok = EVP_PKEY_decrypt_init(ctx) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_decrypt(ctx, out.data(), &out_len, a->payload.data() + 3, k) == 1;
  EVP_PKEY_CTX_free(ctx);
  EXPECT_TRUE(ok);
  out.resize(out_len);
  session_key = out;
  return 1;
}

std::optional<Bytes> Client::login(const LoginFields& f, std::uint32_t msg_no) {
  send_sealed(17, msg_no, login_payload(f));
  auto a = read();
  if (!a) return std::nullopt;
  EXPECT_EQ(a->business, 0x1011);
  EXPECT_EQ(a->msg_no, msg_no);
  return open(*a);
}

void Client::send_sealed(std::uint16_t business, std::uint32_t msg_no, const Bytes& plain) {
  send(frame(business, msg_no, aes(session_key, plain, true)));
}

}  // namespace testclient
