// The live style the style container fuzzer keeps on disk, shared with its
// seed writer so that the patch-mode seeds apply to it.
#pragma once

namespace style_fuzz {

inline constexpr const char* kLiveStyle =
    "live style: roads grey, water blue, parks green, labels black, buildings tan";
inline constexpr const char* kNextStyle =
    "next style: roads white, water blue, parks green, labels navy, buildings tan";

}  // namespace style_fuzz
