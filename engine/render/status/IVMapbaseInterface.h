// What the map view layer calls on a map controller, and what layers and
// their data buffers call back into it. Declared here, below the layers,
// so that the layers (engine/render) and the controller (engine/map) both
// include it from below.
//
// Only the slots built so far are declared: the component trio and Update.
// The others join in the interface's documented order as the controller is
// built (Init to CreateDuplicate before Update; SetPreSatelliteMode to
// Exit2DDrawing after it), and the destructor stays last.
#pragma once

#include "engine/system/IVInterface.h"

namespace _korva_framework {

class IVMapbaseInterface : public IVInterface {
 public:
  // The component trio of IVInterface: QueryInterface, Release, AddRef.

  // Render request and engine-message entry: message 39 with a code asks
  // the view for frames (1000: new layer data is ready; 102: one more frame
  // to retry a buffer switch); 0xFF09 with code 11 reloads the base-map
  // layers. 0xFFFFFFFF for any combination the controller does not take.
  // Thread: any (layers call it from the data thread and the main thread).
  virtual unsigned int Update(unsigned int message, unsigned int code, int value) = 0;

  virtual ~IVMapbaseInterface() = default;
};

}  // namespace _korva_framework
