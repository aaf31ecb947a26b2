// The cloud-control component's side that data stores see: a registry of
// observers by update type that hands each observer the JSON text of an
// update ("korva_base_cloudcontrol_0", interface
// "korva_base_cloudcontrol_control"). No such component is registered in
// this system, so asking the registry for it fails and a store works
// without updates; the observer side is built and callable all the same.
#pragma once

#include <string>

#include "engine/base/CVString.h"
#include "engine/system/IVInterface.h"

namespace _korva_vi {

constexpr const char* kCloudControlName = "korva_base_cloudcontrol_0";
constexpr const char* kCloudControlInterface = "korva_base_cloudcontrol_control";

// Receives the updates of the types it registered for.
class CCloudEventObserver {
 public:
  // `text`: the update as UTF-8 JSON text. Sets `handled` when the observer
  // took the update; the result tells whether the text was one for it.
  virtual int CloudUpdate(const std::string& text, int& handled) = 0;

 protected:
  ~CCloudEventObserver() = default;
};

class IVCloudControlInterface : public _korva_framework::IVInterface {
 public:
  // Calls `observer` with every update of `type` until it is unregistered.
  virtual int RegisterObserver(CCloudEventObserver* observer, const CVString& type) = 0;
  virtual int UnregisterObserver(CCloudEventObserver* observer) = 0;

 protected:
  ~IVCloudControlInterface() = default;
};

}  // namespace _korva_vi
