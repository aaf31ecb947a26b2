// Receives a newly loaded indoor building list. The configuration owner
// implements it: it carries the indoor offline state of its current list
// over into the new one and makes the new one current, destroying the old
// one. Called on the thread of CQVDCIDRCfg::Update's caller, who holds the
// owner's indoor lock.
#pragma once

#include <memory>

namespace _korva_vi {

class CQVDCIDRCfg;

class ICfgChangeListener {
 public:
  virtual ~ICfgChangeListener() = default;
  // The listener owns `newList` from here on; the list that called may be
  // destroyed before this returns.
  virtual void onCfgUpdated(std::unique_ptr<CQVDCIDRCfg> newList) = 0;
};

}  // namespace _korva_vi
