// Stored location archives come back from a settings file anyone with the
// user's rights may have changed: reading one must never crash, and a
// location read back must archive and read to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/location/location_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto location = korva::unarchiveLocation({data, size});
  if (location) {
    auto again = korva::unarchiveLocation(korva::archiveLocation(*location));
    if (!again || !(*again == *location)) std::abort();
  }
  return 0;
}
