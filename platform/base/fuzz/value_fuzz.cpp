// Feeds arbitrary bytes to the JSON and property-list readers. Whatever reads
// and can be written must read back as the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/base/value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool json = data[0] & 1;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto value = json ? korva::Value::fromJson(text) : korva::Value::fromPropertyList(text);
  if (!value) return 0;
  auto written = json ? value->toJson() : value->toPropertyList();
  if (!written) return 0;
  auto back = json ? korva::Value::fromJson(*written) : korva::Value::fromPropertyList(*written);
  if (!back || !(*back == *value)) std::abort();
  return 0;
}
