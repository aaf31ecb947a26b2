/*
 * Turns short texts into cipher texts over a fixed 67-character alphabet, and back. encrypt
 * narrows the text, encodes it as base64 and moves each character along the alphabet by the
 * marker's index plus a character code from an MD5 digest. decrypt reads the marker from the end,
 * rebuilds the digest and subtracts both, so the two directions must agree on key, digest and
 * alphabet order.
 */
#include "engine/base/string_cipher.h"

#include "engine/base/CVCMMap.h"
#include "engine/base/MD5.h"
#include "engine/base/base64.h"
#include "engine/base/base_settings.h"

#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace _korva_vi {
namespace {

// Every character base64 produces, plus "=", "-" and "_", in the order both
// directions share. Cipher texts already handed out depend on it.
constexpr char kAlphabet[] = "jiIxEoz6w4D3+egd2FtBMuVUs1Y-WkQX_vh/AlZPT5GrHycK=SLqCpN9nfbm8Ra70OJ";
constexpr int kAlphabetLength = sizeof(kAlphabet) - 1;
static_assert(kAlphabetLength == 67);

int Position(unsigned short ch) {
  for (int i = 0; i < kAlphabetLength; ++i) {
    if (static_cast<unsigned short>(kAlphabet[i]) == ch) return i;
  }
  return -1;
}

// The marker index, from a generator of the cipher's own: the process-wide
// rand is neither reseeded nor consumed.
int DrawMarker() {
  static std::mutex mutex;
  static std::mt19937 generator{std::random_device{}()};
  std::lock_guard lock(mutex);
  return std::uniform_int_distribution<int>(0, kAlphabetLength - 1)(generator);
}

bool ToNarrow(const CVString& text, std::string& narrow) {
  const int units = text.GetLength();
  if (units <= 0) return false;
  const unsigned short* p = text.GetBuffer();
  // This call only asks for the size; the second must then fill exactly that many bytes.
  const int bytes = CVCMMap::WideCharToMultiByte(0, p, units, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;
  narrow.assign(static_cast<size_t>(bytes), '\0');
  return CVCMMap::WideCharToMultiByte(0, p, units, narrow.data(), bytes, nullptr, nullptr) == bytes;
}

bool FromNarrow(const char* bytes, int n, CVString& out) {
  if (n <= 0) {
    out.Empty();
    return true;
  }
  const int units = CVCMMap::MultiByteToWideChar(0, bytes, n, nullptr, 0);
  if (units <= 0) return false;
  std::vector<unsigned short> wide(static_cast<size_t>(units) + 1, 0);
  if (CVCMMap::MultiByteToWideChar(0, bytes, n, wide.data(), units) != units) return false;
  out = wide.data();
  return true;
}

// The digest of key followed by the marker.
bool KeyDigest(const CVString& key, unsigned short marker, CVString& digest) {
  // The marker gives even an empty key something to hash. The length check lets callers index the
  // digest with j % 32.
  CVString salted = key;
  salted += marker;
  return md5encode(salted, digest) == 1 && digest.GetLength() == 32;
}

}  // namespace

int md5encode(const CVString& text, CVString& out) {
  std::string narrow;
  if (!ToNarrow(text, narrow)) return 0;
  unsigned char hex[33] = {};
  MD5::MD5Check(hex, reinterpret_cast<const unsigned char*>(narrow.data()),
                static_cast<unsigned>(narrow.size()));
  if (hex[0] == 0) return 0;
  out = reinterpret_cast<const char*>(hex);
  return 1;
}

int encrypt(const CVString& plain, CVString& out, const CVString& key) {
  const int r = DrawMarker();
  const auto marker = static_cast<unsigned short>(kAlphabet[r]);
  CVString digest;
  if (!KeyDigest(key, marker, digest)) return 0;

  std::string narrow;
  if (plain.GetLength() < 1 || !ToNarrow(plain, narrow)) return 0;
  // Only the bytes before an embedded zero are encrypted; a text that starts with one fails.
  const size_t bytes = narrow.find('\0') == std::string::npos ? narrow.size() : narrow.find('\0');
  if (bytes == 0) return 0;
  // Four characters for each started group of three bytes, plus a terminator: 5 bytes need 9.
  std::string b64(4 * ((bytes + 2) / 3) + 1, '\0');
  encode(b64.data(), narrow.data(), static_cast<int>(bytes));
  b64.resize(b64.find('\0'));

  CVString result;
  for (size_t j = 0; j < b64.size(); ++j) {
    const int h = digest.GetAt(static_cast<int>(j % 32));
    const int p = Position(static_cast<unsigned char>(b64[j]));
    // h is the code of the hex digit, not its value. With p = 5, r = 10 and the digit a (97), the
    // index is 112 % 67 = 45.
    result += static_cast<unsigned short>(kAlphabet[(p + r + h) % kAlphabetLength]);
  }
  result += marker;
  out = result;
  return 1;
}

int decrypt(CVString& out, const CVString& cipher, const CVString& key) {
  const int length = cipher.GetLength();
  if (length < 1) return 0;
  const CVString useKey = key.IsEmpty() ? CVString(CipherDefaultKey().c_str()) : key;
  const unsigned short marker = cipher.GetAt(length - 1);
  const int r = Position(marker);
  CVString digest;
  if (!KeyDigest(useKey, marker, digest)) return 0;

  std::string b64;
  b64.reserve(static_cast<size_t>(length));
  for (int j = 0; j < length - 1; ++j) {
    const int h = digest.GetAt(j % 32);
    // Undoes the shift: 45 - 10 - 97 is -62, and since C++ keeps the remainder negative, 67 is
    // added to give 5. The second modulo brings remainders that were not negative back into range.
    const int k =
        ((Position(cipher.GetAt(j)) - r - h) % kAlphabetLength + kAlphabetLength) % kAlphabetLength;
    b64 += kAlphabet[k];
  }
  std::vector<char> bytes(3 * (b64.size() / 4) + 3, '\0');
  const int n = decode(bytes.data(), b64.c_str());
  CVString plain;
  // A failed decode or conversion leaves out as it was, and the result is still 1.
  if (n >= 0 && FromNarrow(bytes.data(), n, plain)) out = plain;
  return 1;
}

}  // namespace _korva_vi
