// The run-length encoder's packet choices for one row of file pixels. The decoder and the
// row writer are CTargaFile operations (ReadRleRow, WriteRleRow).
#pragma once

#include <cstdint>

#include "pixels/row_kernels.h"

// Encodes `pixelCount` pixels of `bytesPerPixel` (1..4) bytes into `output`, which must
// hold 2 x pixelCount x bytesPerPixel bytes; returns the bytes produced. No packet runs
// past the end of the row. The runs are found with the `kernels` table's rawRun and
// repeatRun, long raw packets copied with its copyBytes; every table gives the same bytes.
int32_t EncodeRleRow(const uint8_t* source,
                     uint8_t* output,
                     int32_t pixelCount,
                     int32_t bytesPerPixel,
                     const RowKernels& kernels);

// The portable table's rawRun and repeatRun for `bytesPerPixel` (1 to 4):
// pixels from `pixel` on that differ from their successor, stopping before the first one
// equal to its successor; 1 for a single pixel, pixelsLeft - 1 when no equal pair occurs.
int32_t CountRawRun(const uint8_t* pixel, int32_t bytesPerPixel, int32_t pixelsLeft);
// Pixels from `pixel` on equal to it: at least 1, at most pixelsLeft.
int32_t CountRepeatRun(const uint8_t* pixel, int32_t bytesPerPixel, int32_t pixelsLeft);
// The pixel's bytes as one number, first byte most significant.
uint32_t PixelValue(const uint8_t* pixel, int32_t bytesPerPixel);
