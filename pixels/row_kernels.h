// The row conversions that have vector forms: one table of functions per instruction set,
// the portable one the reference, chosen once per process from what the processor offers
// and the environment (the Targa file object takes the choice once per image).
// Every kernel converts `pixelCount` pixels from `source` to `destination` and touches no
// byte outside either row; those marked "in place" also take destination == source.
#pragma once

#include <cstdint>

#include "host/vos_records.h"

struct RowKernels {
    using Kernel = void (*)(uint8_t* destination, const uint8_t* source, int32_t pixelCount);
    // Colour map indices looked up in `palette`, 256 colours packed as red, green, blue in
    // bytes 0, 1, 2 of each 32-bit value (little-endian; byte 3 is ignored).
    using IndexedKernel = void (*)(uint8_t* destination,
                                   const uint8_t* indices,
                                   int32_t pixelCount,
                                   const uint32_t* palette);
    // The 256 colours of a host colour table packed that way: the high byte of each
    // channel word, byte 3 zero.
    using PaletteKernel = void (*)(uint32_t* palette, const VosColor* colors);
    // A run of pixels of one size, each compared with its successor, within the first
    // `pixelCount` (1 or more), no byte past them read.
    using RunKernel = int32_t (*)(const uint8_t* pixels, int32_t pixelCount);
    // The first `pixelCount` pixels (1 or more) of one size, each compared with its
    // successor, as a string of bits: bit k of byte b (for pixel 8 b + k) set where that
    // pixel equals the next. Writes (pixelCount + 6) / 8 bytes, the bits of the last byte
    // past the pixels with a successor set; reads no pixel byte past the first pixelCount.
    using BitsKernel = void (*)(uint8_t* bits, const uint8_t* pixels, int32_t pixelCount);

    const char* name;  // "portable", "ssse3", "avx2", "avx512"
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
    // Indices to red, green, blue, and to red, green, blue, 255.
    IndexedKernel indexedTo3;
    IndexedKernel indexedTo4;
    PaletteKernel packPalette;
    // `pixelCount` bytes copied, source and destination apart: the run-length coder's
    // copies of raw packets and read-ahead bytes longer than it copies inline
    // (copy_bytes.h). The portable one is the C library's memcpy.
    Kernel copyBytes;
    // The run-length encoder's runs, entry b - 1 for b-byte pixels (1 to 4). rawRun: the
    // pixels from the first on that differ from their successor, stopping before the first
    // equal to it; 1 for a single pixel, pixelCount - 1 when none is. repeatRun: the pixels
    // from the first on equal to it, 1 to pixelCount.
    RunKernel rawRun[4];
    RunKernel repeatRun[4];
    // The run-length encoder's equal neighbours of 2-byte pixels, which a vector compares in
    // 16-bit lanes.
    BitsKernel equalBits2;
};

// The instruction sets a processor offers that the vector tables use.
struct ProcessorFeatures {
    bool ssse3 = false;
    bool avx2 = false;
    bool avx512f = false;
    bool avx512bw = false;
    bool avx512vl = false;
    bool avx512vbmi = false;
};

// What this processor offers (nothing outside the x86 family).
ProcessorFeatures DetectProcessorFeatures();

// The tables' names, widest first; "portable" is every build's and every processor's.
inline constexpr int32_t kRowKernelTableCount = 4;
inline constexpr const char* kRowKernelTableNames[kRowKernelTableCount] = {"avx512", "avx2",
                                                                           "ssse3", "portable"};

// The table called `name` when this build has it and `features` holds every instruction
// set it uses, else null: "avx512" needs AVX-512 F, BW, VL and VBMI (64-bit builds only),
// and, like "avx2", the instruction sets of the narrower tables whose kernels it keeps.
const RowKernels* RowKernelsNamed(const char* name, const ProcessorFeatures& features);
// The widest table RowKernelsNamed gives for `features`.
const RowKernels& WidestRowKernels(const ProcessorFeatures& features);
// The choice for a process given the values of TARGA_ROW_KERNELS (`forced`) and
// TARGA_PORTABLE_PIXELS (`portable`), each null when unset: the table `forced` names when
// `features` runs it; else the portable table when `portable` is set and not "0"; else the
// widest. A name that is unknown, or a table this build or processor lacks, is passed over
// for the next rule: the plug-in has no channel to report it, and RowKernelsInUse().name
// tells which table runs.
const RowKernels& ChooseRowKernels(const char* forced,
                                   const char* portable,
                                   const ProcessorFeatures& features);
// The process's table: ChooseRowKernels from the environment and this processor, made on
// the first call; safe to call from any thread.
const RowKernels& RowKernelsInUse();
// The reference implementations, plain C++ for any processor.
const RowKernels& PortableRowKernels();
