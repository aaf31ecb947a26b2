/*
 * Keeps the credentials in one function-local static, built empty on first use; the accessors
 * return references into it, and setCredentials overwrites those same strings in place.
 */
#include "demo/common/LUConst.h"

namespace {
struct Credentials {
  std::string ak;
  std::string mcode;
  std::uint64_t serviceID = 0;
};
Credentials& credentials() {
  static Credentials c;
  return c;
}
}  // namespace

const std::string& LUConst::AK() { return credentials().ak; }
const std::string& LUConst::MCODE() { return credentials().mcode; }
std::uint64_t LUConst::serviceID() { return credentials().serviceID; }

void LUConst::setCredentials(std::string ak, std::string mcode, std::uint64_t serviceID) {
  credentials() = {std::move(ak), std::move(mcode), serviceID};
}
