// Settings of the engine's request layer: the keys with which the common
// request parameters hide device identifiers, and the salts of URL signing.
// They start at the values the map service expects and may be replaced by the
// application's start-up (tests use their own). Thread-safe. These values are
// never logged or written anywhere by the engine.
#pragma once

#include <string>

namespace _korva_vi {

// Key of the "kruid" parameter and of every other hidden parameter except
// "vexan" (32 lower-case hex characters).
std::string CommonParamKey();
void SetCommonParamKey(std::string key);
// Key of the "vexan" parameter.
std::string CommonParamVexanKey();
void SetCommonParamVexanKey(std::string key);
// Salt of Sign and SignNew when none is given (32 lower-case hex characters).
std::string UrlSignDefaultSalt();
void SetUrlSignDefaultSalt(std::string salt);
// Salt of SignOpra (32 lower-case hex characters, unlike the default salt).
std::string UrlSignOperationSalt();
void SetUrlSignOperationSalt(std::string salt);

}  // namespace _korva_vi
