// Undoing a PNG row's filter (None, Sub, Up, Average or Paeth) for 8-bit samples of 1 to 4
// bytes a pixel. Where the compiler targets SSE2 (every x86-64 processor) the filters that
// chain pixel to pixel run a pixel at a time in vector registers for 3- and 4-byte pixels,
// and Up 16 bytes at a time; the portable forms are kept for other processors, and the
// tests hold the two to each other.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tgahost {

// Rebuilds one row of `rowBytes` bytes: `raw` is the row as stored (after its filter type
// byte), `prior` the rebuilt row above it (zeros for the first row), `out` the result,
// which may be `raw` itself but must not overlap `prior`. False for a filter type above 4.
bool UnfilterRow(int filter,
                 const uint8_t* raw,
                 const uint8_t* prior,
                 uint8_t* out,
                 size_t rowBytes,
                 int bytesPerPixel);
// Rebuilds two rows one after the other, of filter types `filter0` and `filter1`: the
// first from `prior`, the second from the first. Faster than two calls where both are Paeth.
bool UnfilterRowPair(int filter0,
                     int filter1,
                     const uint8_t* raw0,
                     const uint8_t* raw1,
                     const uint8_t* prior,
                     uint8_t* out0,
                     uint8_t* out1,
                     size_t rowBytes,
                     int bytesPerPixel);
// UnfilterRow with the portable code only.
bool UnfilterRowPortable(int filter,
                         const uint8_t* raw,
                         const uint8_t* prior,
                         uint8_t* out,
                         size_t rowBytes,
                         int bytesPerPixel);

}  // namespace tgahost
