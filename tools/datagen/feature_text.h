// Features as text, one per line, for the datagen program and for people
// writing fixtures by hand ('#' starts a comment; quotes group words):
//   point STYLE X Y [name=TEXT] [rank=N] [uid=N] [placement=N] [angle=N] [levels=MIN-MAX] [layer=N]
//   line STYLE X,Y X,Y ... [levels=MIN-MAX] [layer=N]
//   area STYLE X,Y X,Y X,Y ... [height=N] [levels=MIN-MAX] [layer=N]
//   roadlabel STYLE ROAD [name=TEXT] [rank=N] [levels=MIN-MAX] [layer=N]
// Every kind also takes time=WORD,FROM,TO (the object's timing words).
// ROAD is the number of the line feature named, counting every feature
// from 0 in file order. World units; y grows upwards.
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tools/datagen/features.h"

namespace korva::datagen {

// None, with `error` naming the line, when a line does not parse or a road
// label names something other than a line.
std::optional<FeatureSet> parse_features(std::string_view text, std::string* error);

// A small town around `centre`: a grid of named streets with their labels,
// parks and blocks of houses, and points of interest, spanning about
// 6000 units each way (several level-16 tiles, one tile of the coarser rows).
FeatureSet demo_features(WorldPoint centre);

}  // namespace korva::datagen
