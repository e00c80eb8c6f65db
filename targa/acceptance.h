// Acceptance rules of import as small pure functions: the probe's rules on the 18 header
// bytes, and header reading's rules on image type, depth and the image's layout. The
// reading sequences call them; tests check them from tables.
#pragma once

#include <cstdint>

// The internal image kind of a Targa type byte (1, 2, 3, 9, 10, 11), or 0 when import
// does not take that type.
int32_t ImageKindFromType(uint8_t imageType);

// True when the probe takes the header: type, colour map fields of true-colour and mapped
// images, width and height 1..8192, and depth with the whole descriptor byte.
bool ProbeAccepts(const uint8_t header[18]);

// Depth with the whole descriptor byte, as the probe compares them: 8 with any
// descriptor, 16 with 1, 24 with 0, 32 with 8.
bool ProbeAcceptsDepth(uint8_t depth, uint8_t descriptor);

// Depth and descriptor for an image kind, as header reading takes them: 8 bits (any
// descriptor) for mapped and grey kinds; (16, 0), (16, 1), (24, 0), (32, 0), (32, 8) for
// true-colour kinds.
bool AcceptsDepth(int32_t kind, uint8_t depth, uint8_t descriptor);

// The rest of a header that reaches header reading without a probe: width and height of
// 1 to 8192, as the probe takes them, a mapped image's colour map of at most 256 entries
// of 24 or 32 bits, and every byte offset of the image (the end of the last uncompressed
// row) within a 32-bit stream position.
bool AcceptsLayout(int32_t kind,
                   int16_t width,
                   int16_t height,
                   uint8_t idLength,
                   uint16_t colorMapLength,
                   uint8_t colorMapEntryBits,
                   uint8_t pixelBits);

// Row order bits of an 8-bit image (descriptor bits 4 and 5); true-colour images are
// only taken stored bottom row first, left to right, so theirs are 0.
uint8_t OriginBits(uint8_t pixelBits, uint8_t descriptor);

// Whether the host colour table is filled from the file's colour map: never for grey
// images, whose pixels are grey levels, and only for entries of 24 or 32 bits, the only
// sizes the table conversion reads.
bool ColorMapGoesToHost(int32_t kind, uint8_t colorMapEntryBits);
