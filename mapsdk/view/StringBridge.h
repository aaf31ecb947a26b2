// Platform text (UTF-8) to the engine's UTF-16 string.
#pragma once

#include <string>

#include "engine/base/CVString.h"

// Empty for a missing text.
_korva_vi::CVString _TRANS_NSSTRING_TO_CVSTRING(const std::string* text);
