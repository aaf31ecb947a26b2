// The layer tags a map controller knows: for each, the component it is
// created from, where its draw elements go and what the controller does with
// it. A tag's factory is filled in where its layer is built; until then
// AddLayer of that tag succeeds only when a factory is already registered
// under the component's "_0" name (the registry keeps the first
// registration). Any other tag ("itsevent", "compass") has no component.
#pragma once

#include "engine/render/BaseLayer.h"
#include "engine/system/IVInterface.h"

namespace _korva_framework {

struct LayerTagInfo {
  enum class Place {
    Tail,         // at the tail
    BeforeFirst,  // before the first element tagged `anchor`, else at the tail
    AfterFirst,   // after the first element tagged `anchor`, else at the tail
  };
  const char* tag;
  const char* component;  // registered under this name
  const char* iface;      // created for this interface
  VComFactory factory;    // null until the tag's layer is built
  Place place;
  const char* anchor;
  // Draw types of the elements, in order; -1 ends the list.
  int drawTypes[2];
};

// The entry of `tag` (compared exactly); null for a tag without a component.
const LayerTagInfo* FindLayerTag(const CVString& tag);

}  // namespace _korva_framework
