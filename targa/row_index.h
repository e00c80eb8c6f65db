// Run-length rows of an image stored top row first: the host takes rows bottom row
// first, so one forward pass records where each stored row begins, and each row is then
// decoded from its own start, in the order the host needs.
#pragma once

#include <cstdint>

#include "host/vos_interfaces.h"

struct RleRowStart {
    int32_t packetOffset;  // stream position of the packet that holds the row's first pixel
    int32_t pixelsUsed;    // pixels of that packet that the rows before it took
};

// Walks the packets of `rowCount` stored rows of `pixelsPerRow` pixels of `bytesPerPixel`
// bytes from the stream's current position and fills index[0 .. rowCount), in stored
// order. Returns a stream failure code, kVosErr_EndOfStream or kVosErr_BadParam when the
// data ends before the last row has begun.
VosResult BuildRleRowIndex(IVosStream* stream,
                           int32_t pixelsPerRow,
                           int32_t rowCount,
                           int32_t bytesPerPixel,
                           RleRowStart* index);

// Decodes one row of `pixelsPerRow` file pixels that begins at `start` into the
// destination. The packet that ends the row may run on; its rest belongs to the next row
// and is not kept. Results as for BuildRleRowIndex.
VosResult DecodeRleRowAt(IVosStream* stream,
                         const RleRowStart& start,
                         int32_t pixelsPerRow,
                         int32_t bytesPerPixel,
                         uint8_t* destination);

// Reverses the order of `pixelCount` one-byte pixels in place (rows stored right to left).
void MirrorRow(uint8_t* pixels, int32_t pixelCount);
