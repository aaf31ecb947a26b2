// Loops over every pixel of a screenshot or a drawn picture run in every
// sanitized test many times a second; instrumented, they were a good part of
// the tests' time. Marked functions are kept out of AddressSanitizer and,
// with clang, out of the fuzzers' coverage hooks (GCC has no such setting).
#pragma once

#if defined(__clang__)
#define KORVA_PIXEL_LOOP __attribute__((no_sanitize("address", "coverage")))
#else
#define KORVA_PIXEL_LOOP __attribute__((no_sanitize("address")))
#endif
