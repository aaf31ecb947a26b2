// The screens the function menu opens, by the class name its rows give. The
// menu file only names a key of this table; nothing is created by a name the
// table does not hold. The table lists the menu's seven screens; each gets
// its maker as its screen is built. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/view_controller.h"

class LUScreens {
 public:
  using Maker = std::function<std::shared_ptr<korva::ui::ViewController>()>;

  static LUScreens& shared();

  // True when the table holds the key (its screen may not be built yet).
  bool contains(const std::string& className) const;
  // A new screen, or null when the key is unknown or its screen not built.
  std::shared_ptr<korva::ui::ViewController> make(const std::string& className) const;
  // Adds or replaces an entry (tests; screens as they are built).
  void set(const std::string& className, Maker maker);
  std::vector<std::string> classNames() const;

 private:
  LUScreens();
  std::vector<std::pair<std::string, Maker>> entries_;
};
