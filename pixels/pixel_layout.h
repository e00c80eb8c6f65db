// The layout of host pixels (RGB 3 bytes, RGBA 4, indexed 1, red first) and of file
// pixels (1 byte, 5-5-5 words, blue first), and host pixels read as channels.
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

inline constexpr int32_t kHostRedByte = MaskToShift(kHostRedMask) / 8;
inline constexpr int32_t kHostGreenByte = MaskToShift(kHostGreenMask) / 8;
inline constexpr int32_t kHostBlueByte = MaskToShift(kHostBlueMask) / 8;
inline constexpr int32_t kHostAlphaByte = MaskToShift(kHostAlphaMask) / 8;

// Alpha of every pixel that carries none of its own: host RGBA pixels of files without
// alpha, and file pixels written from host pixels without alpha.
inline constexpr uint8_t kAlphaOpaque = 0xFF;
// The attribute bit of a 16-bit file pixel: set for an opaque pixel.
inline constexpr uint32_t kWord555Opaque = 0x8000u;

// Host pixels of `Stride` bytes (RGB 3, RGBA 4) as a source of channels; RGB pixels are
// opaque.
template <int32_t Stride>
struct PackedPixels {
    const uint8_t* bytes;
    uint8_t Red(int32_t i) const { return bytes[i * Stride + kHostRedByte]; }
    uint8_t Green(int32_t i) const { return bytes[i * Stride + kHostGreenByte]; }
    uint8_t Blue(int32_t i) const { return bytes[i * Stride + kHostBlueByte]; }
    uint8_t Alpha(int32_t i) const {
        if constexpr (Stride == 4) {
            return bytes[i * Stride + kHostAlphaByte];
        } else {
            static_cast<void>(i);
            return kAlphaOpaque;
        }
    }
};

// Indexed host pixels looked up in the host colour table; they carry no alpha, so they
// are opaque.
struct IndexedPixels {
    const uint8_t* indices;
    const VosColor* colors;
    uint8_t Red(int32_t i) const { return static_cast<uint8_t>(colors[indices[i]].red >> 8); }
    uint8_t Green(int32_t i) const { return static_cast<uint8_t>(colors[indices[i]].green >> 8); }
    uint8_t Blue(int32_t i) const { return static_cast<uint8_t>(colors[indices[i]].blue >> 8); }
    uint8_t Alpha(int32_t) const { return kAlphaOpaque; }
};
