// Settings of the engine base layer: the keys of the identifier codec and of
// the string cipher. They start at the values the map service expects and
// may be replaced by the application's start-up before engine code runs.
// Keys are never logged or written anywhere by this module.
#pragma once

#include <string>

namespace _korva_vi {

// Key from which the uid codec derives its table ("tolka.2013.11.27" by default).
std::string UidCodecKey();
void SetUidCodecKey(std::string key);

// Key the string cipher falls back to when decrypting with an empty key
// ("7c04e9a15b3f286d0e4a9c71f3b85d62" by default).
std::string CipherDefaultKey();
void SetCipherDefaultKey(std::string key);

}  // namespace _korva_vi
