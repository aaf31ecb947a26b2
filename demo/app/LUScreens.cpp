/*
 * Maps class names to functions that create screens. The table is a vector searched from the
 * front, which keeps the order the entries were listed in; the menu asks contains() when it reads
 * its file and make() when a row is tapped.
 */
#include "demo/app/LUScreens.h"

#include <algorithm>

#include "demo/cache/LUCacheManageViewController.h"
#include "demo/history/LUHistoryTrackViewController.h"
#include "demo/entity/LUEntityManageViewController.h"
#include "demo/entity/LUEntitySearchViewController.h"
#include "demo/fence/LUFenceViewController.h"
#include "demo/service/LUServiceViewController.h"

// Built on the first call and then shared for the rest of the process, so a maker put in by set()
// is seen by later make() calls.
LUScreens& LUScreens::shared() {
  static LUScreens table;
  return table;
}

// The menu's screens. A key without a maker is a screen still to be built:
// its row shows, and a tap on it is logged and does nothing.
LUScreens::LUScreens()
    : entries_{
          {"LUServiceViewController", [] { return LUServiceViewController::create(); }},
          {"LUEntityManageViewController",
           [] { return korva::ui::makeViewController<LUEntityManageViewController>(); }},
          {"LUEntitySearchViewController",
           [] { return korva::ui::makeViewController<LUEntitySearchViewController>(); }},
          {"LUHistoryTrackViewController", [] { return LUHistoryTrackViewController::create(); }},
          {"LULocalFenceViewController",
           [] { return korva::ui::makeViewController<LULocalFenceViewController>(); }},
          {"LUServerFenceViewController",
           [] { return korva::ui::makeViewController<LUServerFenceViewController>(); }},
          {"LUCacheManageViewController",
           [] { return korva::ui::makeViewController<LUCacheManageViewController>(); }}} {}

bool LUScreens::contains(const std::string& className) const {
  // Looks at the key only; an entry with an empty maker counts as present.
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const auto& e) { return e.first == className; });
}

std::shared_ptr<korva::ui::ViewController> LUScreens::make(const std::string& className) const {
  // An empty maker has to be tested before the call: invoking an empty std::function throws
  // std::bad_function_call.
  for (const auto& [name, maker] : entries_)
    if (name == className) return maker ? maker() : nullptr;
  return nullptr;
}

void LUScreens::set(const std::string& className, Maker maker) {
  for (auto& e : entries_)
    if (e.first == className) {
      // Replaced in place, so the entry keeps its position and no key appears twice.
      e.second = std::move(maker);
      return;
    }
  entries_.emplace_back(className, std::move(maker));
}

std::vector<std::string> LUScreens::classNames() const {
  std::vector<std::string> names;
  for (const auto& e : entries_) names.push_back(e.first);
  return names;
}
