/*
 * Passes identifier and time requests to the platform and builds an MD5 digest from the MAC
 * address and bundle identifier.
 */
#include "mapsdk/view/QRSDKUDID.h"

#include <cstdio>

#include "platform/device/device.h"
#include "platform/security/device_identifier.h"

std::string QRSDKUDID::udid() { return korva::sharedDeviceIdentifier(); }

// A missing MAC address counts as empty text, so the digest then covers the bundle identifier
// alone; nothing is answered only when both are empty.
std::optional<std::string> QRSDKUDID::uniqueGlobalDeviceIdentifier() {
  return stringFromMD5(macaddress().value_or("") + korva::Device::current().bundleIdentifier());
}

std::optional<std::string> QRSDKUDID::stringFromMD5(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return korva::md5Hex(*text);
}

std::optional<std::string> QRSDKUDID::macaddress() {
  std::optional<std::string> address = korva::Device::current().macAddress();
  if (!address) std::printf("Error: if_nametoindex error\n");
  return address;
}

std::string QRSDKUDID::getSystemTimeStamp() { return korva::millisecondsSince1970Text(); }
