// The pack frame path: building (compress as sent, encrypt, frame) a pack of
// 50 location records, and reading it back (reassemble, decrypt), against
// raw OpenSSL AES-128-CBC (and zlib for the compressed form) over the same
// bytes: the limit for this work.
#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/common/compare.h"
#include "bench/common/gzip.h"
#include "tools/trace-service/messages.h"
#include "tools/trace-service/session_crypto.h"
#include "tools/trace-service/wire.h"
#include "trace/protocol/FrameReader.h"
#include "trace/protocol/LocationDataBuilder.h"
#include "trace/protocol/TraceSdkApp.h"

namespace {

using namespace tracesdk;
namespace ts = korva::trace_service;

// Times building and reading encrypted pack frames next to OpenSSL working on the same bytes with
// the same key. At program start one app is given a session key through a simulated handshake,
// gathers the records and is then shared by the registered benchmarks. Before a loop on the SDK
// side starts, its result is compared with the plain bytes the reference uses, so two different
// jobs are never compared. This holds only while both sides use kSessionKey and
// DEFAULT_SESSION_IV.
constexpr int kRecords = 50;
const std::string kSessionKey = "0123456789abcdef";

// The payload bytes of a frame the SDK built.
std::string payloadOf(const std::string& frame) {
  // The payload starts at byte 19 and is FRAME_OVERHEAD bytes shorter than the frame. Without the
  // size test the unsigned subtraction would wrap for a short frame, and substr throws when the
  // frame has fewer than 19 bytes.
  return frame.size() < FRAME_OVERHEAD ? std::string()
                                       : frame.substr(19, frame.size() - FRAME_OVERHEAD);
}

// The benchmark's session key wrapped for the client's DER public key, as the
// gateway wraps it.
std::optional<ts::Bytes> wrapSessionKey(const ts::Bytes& der) {
  std::string error;
  return ts::rsa_wrap(der, ts::Bytes(kSessionKey.begin(), kSessionKey.end()), error);
}

// The gateway's half of the handshake, so the SDK side holds a real session key.
bool establish(TraceSdkApp& app) {
  // The connect request carries the client's public key in DER form. A failed decode or wrap
  // leaves `wrapped` empty, and the app is then never given an answer.
  const std::string connect = payloadOf(app.build_request_protocol_data(ts::business::kConnect, 1));
  std::string error;
  const auto der = ts::decode_connect(ts::Bytes(connect.begin(), connect.end()), error);
  const auto wrapped = der ? wrapSessionKey(*der) : std::nullopt;
  if (!wrapped) return false;
  // An answer's business id is the request's id plus kAnswer; the app must report that sum as 4112
  // together with result 1.
  const ts::Bytes answer = ts::encode_frame(ts::business::kAnswer + ts::business::kConnect, 1,
                                            ts::encode_connect_answer(wrapped), 1700000000);
  return app.parse_response_protocol_data(std::string(answer.begin(), answer.end())) ==
         R"({"business_id":4112,"operat_result":1})";
}

// 50 records as gathering stores them: a moving position with the entity name.
std::string records(TraceSdkApp& app) {
  std::string out;
  for (int i = 0; i < kRecords; ++i) {
    // Clearing first leaves each record with a single entity name instead of one more per pass.
    app.clear_custom_data();
    app.add_custom_data("_entity_name", "bench-car-1");
    // Latitude and longitude both move by 0.0001 degrees a record, from 116.4 to 116.4049 for the
    // longitude, so gzip does not get 50 equal positions.
    app.set_gps_data(5, 10, 0, 360, 50, degrees_to_protocol_units(116.4 + i * 1e-4),
                     degrees_to_protocol_units(39.9 + i * 1e-4));
    out += app.build_location_protocol_data();
  }
  return out;
}

// Raw OpenSSL AES-128-CBC with PKCS#5 padding, one reused context.
class RawAes {
 public:
  // The cipher is fetched once here, which keeps the algorithm lookup out of the timed runs.
  RawAes()
      : ctx_(EVP_CIPHER_CTX_new()), cipher_(EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr)) {}
  ~RawAes() {
    EVP_CIPHER_free(cipher_);
    EVP_CIPHER_CTX_free(ctx_);
  }
  // Encrypts or decrypts all of `in` and answers false when OpenSSL refuses, as it does on
  // decryption when the padding is wrong. `in` and `out` must be different strings, because `out`
  // is resized before `in` is read.
  bool run(bool encrypt, const std::string& in, std::string& out) {
    // Padding adds 1 to 16 bytes, so one extra block is always enough: 32 bytes become 48, and so
    // do 33.
    out.resize(in.size() + 16);
    int n = 0, tail = 0;
    const auto* key = reinterpret_cast<const unsigned char*>(kSessionKey.data());
    const auto* iv = reinterpret_cast<const unsigned char*>(DEFAULT_SESSION_IV.data());
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // Setting key and IV again on every call starts a new CBC chain; otherwise a run would depend
    // on the one before it.
    if (EVP_CipherInit_ex2(ctx_, cipher_, key, iv, encrypt ? 1 : 0, nullptr) != 1 ||
        EVP_CipherUpdate(ctx_, o, &n, reinterpret_cast<const unsigned char*>(in.data()),
                         static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx_, o + n, &tail) != 1) {
      return false;
    }
    // Update holds back what Final has to finish. For 33 bytes, encryption gives 32 + 16 = 48, and
    // decrypting those gives 32 + 1 = 33.
    out.resize(static_cast<std::size_t>(n + tail));
    return true;
  }

 private:
  EVP_CIPHER_CTX* ctx_;
  EVP_CIPHER* cipher_;
};

// The plain payload of a pack as the SDK encrypts it: the type byte, then the
// records (gzip-compressed for type 1).
std::string packPlain(std::uint8_t type, const std::string& recs) {
  // registerBuild compares this byte for byte with the app's pack, so the compression level has to
  // give the same output as the app's.
  return std::string(1, static_cast<char>(type)) + (type == 1 ? korva::bench::gzip(recs, 9) : recs);
}

const auto micro = [](auto* b) { b->Unit(benchmark::kMicrosecond); };

void registerBuild(const std::shared_ptr<TraceSdkApp>& app, const std::string& recs,
                   std::uint8_t type) {
  const std::string input = std::to_string(kRecords) + " records, " + std::to_string(recs.size()) +
                            " bytes" + (type == 1 ? ", gzip (as sent)" : ", uncompressed");
  // The lambdas run after this function has returned, so they hold copies of the records and a
  // share in the app.
  korva::bench::both(
      korva::bench::compare(
          type == 1 ? "pack_build_gzip" : "pack_build_plain", input,
          type == 1 ? "zlib + OpenSSL AES-CBC" : "OpenSSL AES-CBC",
          [app, recs, type](benchmark::State& state) {
            // The frame must hold exactly what the reference encrypts.
            RawAes aes;
            std::string opened;
            if (!aes.run(false, payloadOf(app->build_pack_protocol_data(type, recs, 42)), opened) ||
                opened != packPlain(type, recs)) {
              return state.SkipWithError("the frame does not carry the reference's bytes");
            }
            for (auto _ : state) {
              std::string frame = app->build_pack_protocol_data(type, recs, 42);
              benchmark::DoNotOptimize(frame.data());
            }
          },
          [recs, type](benchmark::State& state) {
            RawAes aes;
            std::string sealed;
            for (auto _ : state) {
              // The plain bytes are put together inside the loop, so for type 1 the reference pays
              // for compression just as the SDK does.
              aes.run(true, packPlain(type, recs), sealed);
              benchmark::DoNotOptimize(sealed.data());
            }
          }),
      micro);
}

void registerRead(const std::shared_ptr<TraceSdkApp>& app, const std::string& recs) {
  const std::string frame = app->build_pack_protocol_data(1, recs, 42);
  const std::string input =
      "frame of " + std::to_string(frame.size()) + " bytes (50 records, gzip)";
  const std::string expected = packPlain(1, recs);
  korva::bench::both(korva::bench::compare(
                         "pack_read", input, "OpenSSL AES-CBC",
                         [frame, expected](benchmark::State& state) {
                           // The reading side is a session of its own, separate from the app that
                           // built the frame. It makes a key pair and accepts the same session key
                           // wrapped for it, which is why it can open the app's frame.
                           RsaAesSession session;
                           std::string der;
                           if (!session.begin(der)) return state.SkipWithError("no key pair");
                           const auto wrapped = wrapSessionKey(ts::Bytes(der.begin(), der.end()));
                           if (!wrapped || !session.accept_wrapped_key(
                                               std::string(wrapped->begin(), wrapped->end()))) {
                             return state.SkipWithError("no session key");
                           }
                           FrameReader reader;
                           std::string plain;
                           // One pass feeds the whole frame and must get exactly one back. The
                           // reader is kept between passes, so bytes left over from one would show
                           // up in the next.
                           auto read = [&] {
                             const std::vector<std::string> frames = reader.feed(frame);
                             return frames.size() == 1 && session.open(payloadOf(frames[0]), plain);
                           };
                           // The content is compared once, before timing; the loop checks only
                           // that each pass succeeds. `expected` is still compressed, as neither
                           // side unpacks the gzip data.
                           if (!read() || plain != expected)
                             return state.SkipWithError("the frame did not read back");
                           for (auto _ : state) {
                             if (!read()) {
                               state.SkipWithError("the frame did not read back");
                               break;
                             }
                           }
                         },
                         [frame](benchmark::State& state) {
                           RawAes aes;
                           // The payload is cut out once, so the reference's loop holds decryption
                           // alone.
                           const std::string payload = payloadOf(frame);
                           std::string plain;
                           for (auto _ : state) {
                             aes.run(false, payload, plain);
                             benchmark::DoNotOptimize(plain.data());
                           }
                         }),
                     micro);
}

// Runs during static initialisation, so kSessionKey has to stay defined above it. The handshake
// comes before any pack is built, since packs are encrypted with the session key; if it fails, a
// message is printed and none of these benchmarks is registered.
const bool registered = [] {
  korva::bench::steadyHeap();
  auto app = std::make_shared<TraceSdkApp>();
  if (!establish(*app)) {
    std::fprintf(stderr, "frame benchmarks: no session could be set up\n");
    return false;
  }
  const std::string recs = records(*app);
  registerBuild(app, recs, 1);
  registerBuild(app, recs, 0);
  registerRead(app, recs);
  return true;
}();

}  // namespace
