// Base of every engine component: the result codes of component calls and the
// reference-counted interface that every component implements. Components are
// created by name through CVComServer and shared by reference counting; a
// component never throws out of these calls.
#pragma once

#include <cstdint>

#include "engine/base/CVString.h"

namespace _korva_framework {

using _korva_vi::CVString;

// Result of every registry call, factory and QueryInterface.
using VHRESULT = std::uint32_t;
constexpr VHRESULT V_S_OK = 0;
// The component does not offer the interface id, or the out pointer is null.
constexpr VHRESULT V_E_NOINTERFACE = 0x80004001u;
// Registry not initialised, name already registered, or no factory for the name.
constexpr VHRESULT V_E_UNEXPECTED = 0x8000FFFFu;

class IVInterface {
 public:
  // Adds a reference and stores the interface in *out; V_E_NOINTERFACE with
  // *out untouched for a null out or an id the component does not offer.
  virtual VHRESULT QueryInterface(const CVString& iid, void** out) = 0;
  // The count after the release; 0 when the object is gone.
  virtual int Release() = 0;
  // The count after the increment.
  virtual int AddRef() = 0;

 protected:
  ~IVInterface() = default;
};

// A component factory: offers the component for `iid` through `out`.
using VComFactory = VHRESULT (*)(const CVString& iid, void** out);

}  // namespace _korva_framework
