// The device identifier both SDKs send ("cuid"): 32 lower-case hexadecimal
// characters kept as the raw text of one keychain item, so it outlasts the
// application and the two SDKs can never disagree about it.
//
// Read-or-create: an item that exists (non-empty) is answered and never
// rewritten. Otherwise one is made from the device's facts:
//   - system version below 6 (no vendor identifiers there): the MD5 of the
//     MAC address text followed by the bundle identifier;
//   - the all-zero vendor identifier, or none: the MD5 of it (or a fixed
//     filler), the time in milliseconds ("%lf") and a random number below 100;
//   - any other vendor identifier: its MD5.
// then stored. Any thread; never logs the identifier.
#pragma once

#include <string>
#include <string_view>

namespace korva {

inline constexpr const char* kDeviceIdentifierService = "korvaMapSDKUUID";
inline constexpr const char* kDeviceIdentifierAccount = "kKorvaMapSDKKeychainAccessGroup";
inline constexpr const char* kZeroVendorIdentifier = "00000000-0000-0000-0000-000000000000";

std::string sharedDeviceIdentifier();

// Lower-case hexadecimal MD5 of the bytes (32 characters).
std::string md5Hex(std::string_view bytes);

// Milliseconds since 1970 written with "%lf" (six decimals).
std::string millisecondsSince1970Text();

}  // namespace korva
