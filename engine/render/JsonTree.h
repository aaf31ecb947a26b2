// Owns a parsed cJSON tree for one scope. Any thread; one tree per owner.
#pragma once

#include "engine/base/cJSON.h"

namespace _korva_vi {

struct JsonTree {
  explicit JsonTree(cJSON* r) : root(r) {}
  ~JsonTree() {
    if (root != nullptr) cJSON_Delete(root);
  }
  JsonTree(const JsonTree&) = delete;
  JsonTree& operator=(const JsonTree&) = delete;
  cJSON* root;
};

}  // namespace _korva_vi
