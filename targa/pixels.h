// Row conversions between host pixels and Targa file pixels, and the reduction of RGB
// rows to 3-3-2 colour map indices by error diffusion with noise. Each works on one row
// and touches no byte outside it.
#pragma once

#include <cstdint>

#include "host/vos_records.h"

// Channel masks of a host pixel read as a little-endian 32-bit value.
inline constexpr uint32_t kHostRedMask = 0x000000FF;
inline constexpr uint32_t kHostGreenMask = 0x0000FF00;
inline constexpr uint32_t kHostBlueMask = 0x00FF0000;
inline constexpr uint32_t kHostAlphaMask = 0xFF000000;

// The shift that brings a channel mask down to bits 7..0: 0xFF 0, 0xFF00 8, 0xFF0000 16,
// any other mask 24.
constexpr int32_t MaskToShift(uint32_t mask) {
    return mask == 0xFF ? 0 : mask == 0xFF00 ? 8 : mask == 0xFF0000 ? 16 : 24;
}

// Three- and two-bit channel values widened to eight bits by repeating their bits.
constexpr uint8_t Expand3(uint32_t c) {
    return static_cast<uint8_t>((c << 5) | (c << 2) | (c >> 1));
}
constexpr uint8_t Expand2(uint32_t c) {
    return static_cast<uint8_t>(c * 85);
}

// Host bytes per pixel: indexed 1, RGBA 4, anything else RGB (3).
constexpr int32_t HostBytesPerPixel(int32_t pixelKind) {
    return pixelKind == kPixelKind_Indexed ? 1 : pixelKind == kPixelKind_RGBA ? 4 : 3;
}

// Writes one 3-3-2 index (red bits 7..5, green 4..2, blue 1..0) per RGB pixel; the noise
// generator is seeded with `row`, so every row has noise of its own.
void DitherTo332(uint8_t* destination, const uint8_t* rgb, int32_t pixelCount, int32_t row);
// Colour map indices to RGB through the host colour table (the high byte of each word).
void IndexedToRgb(uint8_t* destination,
                  const uint8_t* indices,
                  int32_t pixelCount,
                  const VosColor* colors);
// Grey levels g to RGB (g, g, g).
void GrayToRgb(uint8_t* destination, const uint8_t* levels, int32_t pixelCount);
