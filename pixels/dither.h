// The reduction of host pixels to 3-3-2 colour map indices (red bits 7..5, green 4..2,
// blue 1..0) by error diffusion with noise, one row at a time. The noise generator is
// seeded with the row number, so every row has noise of its own; a row touches no byte
// outside it.
#pragma once

#include <cstdint>

#include "pixels/pixel_layout.h"

void DitherRow(const PackedPixels<3>& source,
               int32_t pixelCount,
               int32_t row,
               uint8_t* destination);
void DitherRow(const PackedPixels<4>& source,
               int32_t pixelCount,
               int32_t row,
               uint8_t* destination);
void DitherRow(const IndexedPixels& source, int32_t pixelCount, int32_t row, uint8_t* destination);

// One 3-3-2 index per RGB pixel.
void DitherTo332(uint8_t* destination, const uint8_t* rgb, int32_t pixelCount, int32_t row);
