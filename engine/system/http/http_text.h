// Text helpers shared by the engine's HTTP layer: UTF-16 literals, the bytes
// that go on the wire, and the checks that keep outside text from changing the
// framing of a request.
//
// Wire text is UTF-8 (identical to the engine's narrow text for the ASCII that
// the engine sends). Nothing here allocates from CVMem or keeps state.
#pragma once

#include <string>

#include "engine/base/CVString.h"

namespace _korva_vi {
namespace vi_map {

inline const unsigned short* HttpW(const char16_t* s) {
  return reinterpret_cast<const unsigned short*>(s);
}

// The UTF-8 bytes of s (an unpaired surrogate becomes U+FFFD).
std::string HttpWireBytes(const CVString& s);
std::string HttpWireBytes(const unsigned short* units, int count);

// ASCII text as a CVString (bytes above 0x7F become U+FFFD).
CVString HttpFromAscii(const std::string& s);

// True when s holds no CR, LF, other control character or space: such text
// could end a request line or a header line early.
bool HttpIsLineSafe(const CVString& s);
// True when s holds no CR, LF or other control character (spaces allowed).
bool HttpIsValueSafe(const CVString& s);
// A header name: one or more visible ASCII characters other than ":".
bool HttpIsHeaderName(const CVString& s);

}  // namespace vi_map
}  // namespace _korva_vi
