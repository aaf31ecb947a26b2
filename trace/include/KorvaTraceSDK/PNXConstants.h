// Limits and waits of the trace service that applications may read. Fixed at
// build time; nothing changes them at run time.
#pragma once
#include <cstdint>

#if defined(__GNUC__)
#define PNX_EXPORT __attribute__((visibility("default")))
#else
#define PNX_EXPORT
#endif

// Most rows read from the local store for one pack.
PNX_EXPORT extern const std::uint64_t PNXSQLITESelectLimit;
// Rows deleted by one trim of the local store; also sets the size-check period.
PNX_EXPORT extern const std::uint64_t PNXSQLITEDeleteNumOnce;
// Pack payloads are compressed before they are sealed.
PNX_EXPORT extern const bool PNXPackDataNeedCompress;
// Seconds a pack operation waits for its acknowledgement.
PNX_EXPORT extern const std::uint8_t PNXSemaphoreWaitOverTime;
// Seconds between the network becoming usable again and the reconnect.
PNX_EXPORT extern const std::uint8_t PNXSocketReconnectDelayTime;
// The SDK's version, sent at login and with every query.
PNX_EXPORT extern const char* const PNXVersionNumber;
