// The row conversions that have vector forms: one table of functions per instruction set,
// the portable one the reference, chosen once per process from what the processor offers.
// Every kernel converts `pixelCount` pixels from `source` to `destination` and touches no
// byte outside either row; those marked "in place" also take destination == source.
#pragma once

#include <cstdint>

struct RowKernels {
    using Kernel = void (*)(uint8_t* destination, const uint8_t* source, int32_t pixelCount);

    const char* name;  // "portable", "ssse3"
    // Three-byte pixels reversed: blue, green, red <-> red, green, blue. In place.
    Kernel reverse3;
    // Bytes 0 and 2 of every four-byte pixel exchanged: BGRA <-> RGBA. In place.
    Kernel swapRedBlue4;
    // Three-byte pixels reversed and given alpha 255 as a fourth byte.
    Kernel reverse3AddAlpha;
    // Four-byte pixels to their first three bytes, reversed (the fourth byte dropped).
    Kernel reverse4DropAlpha;
    // Grey levels g to (g, g, g) and to (g, g, g, 255).
    Kernel grayTo3;
    Kernel grayTo4;
    // 5-5-5 words (low byte first, red in bits 14..10, bit 15 ignored) widened to red,
    // green, blue, and to red, green, blue, 255.
    Kernel word555To3;
    Kernel word555To4;
    // Red, green, blue to 5-5-5 words (low byte first) with bit 15 set.
    Kernel rgbTo555;
};

// The kernels this process uses: the vector table when the processor has its instruction
// set and the environment variable TARGA_PORTABLE_PIXELS is unset (or "0"), else the
// portable table. Chosen on the first call; safe to call from any thread.
const RowKernels& RowKernelsInUse();
// The reference implementations, plain C++ for any processor.
const RowKernels& PortableRowKernels();
// The SSSE3 table, or null when this build or this processor has no SSSE3.
const RowKernels* Ssse3RowKernels();
