/*
 * Drops both arguments, so reporting a failure changes no state.
 */
#include "engine/system/vsi_error.h"

namespace _korva_vi {

void VReportError(const char*, const char*) {}

}  // namespace _korva_vi
