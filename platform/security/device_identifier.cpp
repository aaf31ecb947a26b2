/*
 * Answers one stored identifier, making it when the keychain yields no bytes.
 * sharedDeviceIdentifier then hashes the text from identifierSeed with md5Hex and saves the
 * result. On systems from 6 up without a usable vendor identifier the seed includes the clock and
 * a random number, so that result cannot be recomputed from the device later.
 */
#include "platform/security/device_identifier.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>

#include "platform/device/device.h"
#include "platform/security/keychain.h"

namespace korva {
namespace {

// Stands in for a vendor identifier the system could not give.
constexpr const char* kMissingVendorFiller = "korva-no-vendor-identifier";

std::string identifierSeed() {
  Device& device = Device::current();
  // Systems before 6 have no vendor identifier at all.
  if (device.systemVersionNumber() < 6) {
    // A missing MAC address adds no text, leaving the bundle identifier alone as the seed.
    return device.macAddress().value_or("") + device.bundleIdentifier();
  }
  std::optional<std::string> vendor = device.identifierForVendor();
  if (vendor && *vendor != kZeroVendorIdentifier) return *vendor;
  std::uint8_t random = 0;
  if (RAND_bytes(&random, 1) != 1) random = 0;
  return vendor.value_or(kMissingVendorFiller) + millisecondsSince1970Text() +
         std::to_string(random % 100);
}

}  // namespace

std::string md5Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: byte 0xA7 becomes "a7", so the 16 digest bytes give 32 characters.
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xF];
  }
  return text;
}

std::string millisecondsSince1970Text() {
  auto now = std::chrono::duration<double, std::milli>(
      std::chrono::system_clock::now().time_since_epoch());
  char text[64];
  std::snprintf(text, sizeof text, "%lf", now.count());
  return text;
}

std::string sharedDeviceIdentifier() {
  // One maker at a time in this process; the keychain's file lock covers
  // other processes' writes.
  static std::mutex mutex;
  // Held from load to save; otherwise two threads could both find no item and return different
  // identifiers.
  std::lock_guard lock(mutex);
  Keychain& keychain = Keychain::shared();
  // An empty item counts as missing and gets replaced by the save below.
  if (auto data = keychain.load(kDeviceIdentifierService, kDeviceIdentifierAccount);
      data && !data->empty()) {
    return std::string(data->begin(), data->end());
  }
  std::string identifier = md5Hex(identifierSeed());
  keychain.save(kDeviceIdentifierService, kDeviceIdentifierAccount,
                Keychain::Data(identifier.begin(), identifier.end()));
  return identifier;
}

}  // namespace korva
