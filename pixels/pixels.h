// Whole rows converted between host pixels and file pixels through a table of row kernels.
// File pixels are 1 byte (3-3-2 or colour map indices, or grey levels), 2 (5-5-5 words, low
// byte first), 3 (blue, green, red) or 4 (blue, green, red, alpha). Each conversion reads
// one row and writes one row, and touches no byte outside either.
#pragma once

#include <cstdint>

#include "host/vos_records.h"
#include "pixels/row_kernels.h"

// `pixelCount` host pixels of `format` to file pixels of `fileBytesPerPixel` bytes; colours
// go to 1-byte pixels through the 3-3-2 dither, seeded with `row`. Returns where the file
// pixels are: in `destination`, or the host row itself when its pixels already are file
// pixels (indices written as 1-byte indices).
const uint8_t* HostToFileRow(const RowKernels& kernels,
                             const uint8_t* hostRow,
                             const PixelFormat& format,
                             int32_t fileBytesPerPixel,
                             int32_t pixelCount,
                             int32_t row,
                             uint8_t* destination);
// `pixelCount` file pixels of `fileBytesPerPixel` bytes to host pixels of `format`. 1-byte
// pixels are grey levels when `greyLevels`, else colour map indices: copied as they stand
// into indexed host pixels, else looked up in the format's colours. `fileRow` may be
// `destination` itself when a file pixel is as wide as a host pixel of three or four bytes.
void FileToHostRow(const RowKernels& kernels,
                   const uint8_t* fileRow,
                   int32_t fileBytesPerPixel,
                   bool greyLevels,
                   const PixelFormat& format,
                   int32_t pixelCount,
                   uint8_t* destination);
