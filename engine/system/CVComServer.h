// Process-wide registry of engine components: maps a component name to its
// factory and creates instances by name and interface id. It holds only
// function addresses; it never owns, logs or releases a component. Every call
// is serialised on one recursive lock, and factories run under it, so a
// factory may register and create further components on the same thread.
#pragma once

#include "engine/base/CVMap.h"
#include "engine/base/CVMutex.h"
#include "engine/system/IVInterface.h"

namespace _korva_framework {

class CVComServer {
 public:
  // Makes the registry usable, or forgets every registration when it already
  // exists. Always V_S_OK.
  static VHRESULT InitComServer();
  // Drops the registry; later calls answer V_E_UNEXPECTED. Always V_S_OK.
  static VHRESULT UnitComServer();
  // V_E_UNEXPECTED when not initialised or `name` is taken (the first
  // registration stays in force).
  static VHRESULT ComRegist(const CVString& name, VComFactory factory);
  // Calls the factory registered under `name`; V_E_UNEXPECTED, *out
  // untouched, when not initialised or nothing is registered under `name`.
  static VHRESULT ComCreateInstance(const CVString& name, const CVString& iid, void** out);

 private:
  static _korva_vi::CVMutex m_mutex;
  static _korva_vi::CVMapStringToPtr* m_pCLSID2FFMap;
};

}  // namespace _korva_framework
