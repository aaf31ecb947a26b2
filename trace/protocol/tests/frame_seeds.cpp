// Seeds for the frame fuzzer: answer frames as the gateway writes them (an
// acknowledgement, the two connect answers, two frames in one read) and plain
// answer payloads behind the identifier byte the fuzzer reads first.
#include <cstdint>
#include <string>

#include "tools/fuzz-seeds/seed_writer.h"

namespace {

void Be(std::string& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Start byte and "LUMA", length, version, message number, extension word,
// business identifier, constant byte, payload, time stamp and check word.
std::string Frame(std::uint16_t businessId, std::uint32_t messageNo, const std::string& payload) {
  std::string out(1, '\xFF');
  out += "LUMA";
  Be(out, payload.size() + 20, 2);
  Be(out, 2, 1);
  Be(out, messageNo, 4);
  Be(out, 0, 4);
  Be(out, businessId, 2);
  Be(out, 2, 1);
  out += payload;
  Be(out, 1700000000, 4);
  Be(out, 1234, 2);
  return out;
}

// The fuzzer hands bytes after the first to the answer class 0x1000 + (first & 0x1F).
std::string Payload(std::uint16_t businessId, const std::string& plain) {
  return std::string(1, static_cast<char>(businessId & 0x1F)) + plain;
}

std::string Raw(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string key(32, 'K');
  return korva::fuzz_seeds::WriteSeeds(
      argc, argv,
      {
          {"frame-ack", Frame(0x1009, 7, "")},
          {"frame-connect-refused", Frame(0x1010, 1, Raw({0x00}))},
          {"frame-connect-short-key", Frame(0x1010, 1, Raw({0x01, 0x00, 0x05}) + "short")},
          {"frames-two-in-one-read", Frame(0x1009, 7, "") + Frame(0x1009, 8, "")},
          {"answer-login", Payload(0x1011, Raw({0x02, 0x01, 0x1e, 0x3c, 0x05, 0, 0, 0, 0, 0}))},
          {"answer-logout", Payload(0x100C, Raw({0x01}))},
          {"answer-travel", Payload(0x1008, Raw({0x01, 0, 0, 0, 0, 0, 0, 0, 0xff, 0x00}))},
          {"answer-push", Payload(0x100D, key + Raw({0x05, 0x00, 0x07}) + R"({"a":1})")},
          {"answer-token", Payload(0x1012, Raw({0x00, 0x00, 0x02}) + "AK" +
                                               Raw({0, 0, 0x0e, 0x10, 0, 0, 0, 3}) + "tok")},
      });
}
