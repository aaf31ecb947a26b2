// The device identifier the map SDK sends as "cuid", and the digests and
// facts it is made from. The identifier itself is made and kept by the
// platform (one keychain item shared with the trace SDK), so both SDKs answer
// the same value whichever asks first. Any thread; never logs the identifier.
#pragma once

#include <optional>
#include <string>

class QRSDKUDID {
 public:
  QRSDKUDID() = delete;

  // 32 lower-case hexadecimal characters, the same for the life of the item.
  // (A class method cannot share the class's name in C++: this is the
  // class's own identifier method.)
  static std::string udid();
  // MD5 hex of the MAC address text followed by the bundle identifier.
  static std::optional<std::string> uniqueGlobalDeviceIdentifier();
  // Lower-case MD5 hex of the UTF-8 bytes; nothing for a missing or empty
  // text.
  static std::optional<std::string> stringFromMD5(const std::optional<std::string>& text);
  // Six upper-case hex pairs joined by ":"; without an interface that has
  // one, prints the failure line and answers nothing.
  static std::optional<std::string> macaddress();
  // Milliseconds since 1970 with "%lf".
  static std::string getSystemTimeStamp();
};
