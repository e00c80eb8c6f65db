// The run-length encoder's pieces shared by its row loops: the copy of a raw packet, and
// the loop that chooses its packets from a string of bits.
#pragma once

#include <cstdint>
#include <cstring>

// How the encoders copy raw packets longer than two blocks: a row kernel table's copyBytes.
using RawCopy = void (*)(uint8_t* destination, const uint8_t* source, int32_t byteCount);

// Copies a raw packet's `byteCount` bytes. A short one (most packets of a dithered row)
// goes as two fixed 16-byte copies when the `roomBytes` of source left from `from` on
// hold them (the output always has more room than that); the bytes stored past the packet
// are overwritten by the packets that follow. Any other is one `copy` of its own length.
inline void CopyRawBytes(
    uint8_t* out, const uint8_t* from, int32_t byteCount, int32_t roomBytes, RawCopy copy) {
    constexpr int32_t kBlockBytes = 16;
    if (byteCount <= 2 * kBlockBytes && 2 * kBlockBytes <= roomBytes) {
        std::memcpy(out, from, kBlockBytes);
        std::memcpy(out + kBlockBytes, from + kBlockBytes, kBlockBytes);
    } else {
        copy(out, from, byteCount);
    }
}

// The widest row EncodeRowFromBits takes: the widest a Targa header describes.
inline constexpr int32_t kRleBitsMaxPixels = 65535;

struct RowKernels;

// EncodeRleRow for rows of 1 to kRleBitsMaxPixels pixels of 1 or 2 bytes; 2-byte pixels
// are compared with the `kernels` table's equalBits2.
int32_t EncodeRowFromBits(const uint8_t* source,
                          uint8_t* output,
                          int32_t pixelCount,
                          int32_t bytesPerPixel,
                          const RowKernels& kernels);
