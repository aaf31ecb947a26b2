// The engine system layer's one source of millisecond ticks and sleeps.
//
// Gates, timers, timed locks and the request-job worker read the time and
// sleep only through here, so tests can replace time with a clock they step by
// hand. Production code never installs a source; it must never assume that a
// sleep really took wall-clock time.
#pragma once

#include <cstdint>

namespace _korva_vi {

class VTickSource {
public:
    virtual ~VTickSource() = default;
    // Milliseconds of the engine tick clock; wraps at 2^32, compare by unsigned difference.
    virtual std::uint32_t Now() = 0;
    virtual void Sleep(std::uint32_t ms) = 0;
};

// Installs `source` for every thread (null restores the real clock). The caller
// keeps ownership and must uninstall it before destroying it.
void VSetTickSource(VTickSource* source);

std::uint32_t VSysTick();
void VSysSleep(std::uint32_t ms);

}  // namespace _korva_vi
