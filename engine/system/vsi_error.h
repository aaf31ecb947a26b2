// Hands a failure message of the system layer to the engine's last-error
// record. The record keeps nothing, so a failure is seen only in results;
// the messages document which failure a result stands for.
#pragma once

namespace _korva_vi {

void VReportError(const char* message, const char* module);

}  // namespace _korva_vi
