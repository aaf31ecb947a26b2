// Feeds the response parser arbitrary answers: one read must agree with byte
// by byte reads of the same bytes, and the body read back must be what was
// counted as received.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/system/http/CVHttpResponse.h"

using _korva_vi::vi_map::CVHttpResponse;

namespace {

std::string Drain(CVHttpResponse& r) {
  std::string out;
  unsigned char buffer[512];
  int n;
  while ((n = r.ReadData(buffer, sizeof buffer)) > 0)
    out.append(reinterpret_cast<char*>(buffer), n);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  // Byte by byte until the answer is complete or refused: the prefix used.
  CVHttpResponse bytewise;
  bytewise.Reset();
  int result = 0;
  std::size_t used = 0;
  while (used < size && result >= 0 && !bytewise.IsBodyReadFinished()) {
    result = bytewise.AppendData(data + used, 1);
    ++used;
  }
  CVHttpResponse whole;
  whole.Reset();
  const int wholeResult = whole.AppendData(data, static_cast<int>(used));
  if ((wholeResult < 0) != (result < 0)) std::abort();
  if (whole.GetStatusCode() != bytewise.GetStatusCode() ||
      whole.IsHeadComplete() != bytewise.IsHeadComplete() ||
      whole.GetReceived() != bytewise.GetReceived() ||
      whole.IsBodyReadFinished() != bytewise.IsBodyReadFinished()) {
    std::abort();
  }
  const int received = whole.GetReceived();
  const std::string a = Drain(whole);
  const std::string b = Drain(bytewise);
  if (a != b || static_cast<int>(a.size()) != received) std::abort();
  return 0;
}
