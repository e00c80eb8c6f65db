// The two PNG readers behind ReadPng on Linux and the other Unix systems. The fast one takes
// the common files (8-bit grey, grey + alpha, palette, RGB and RGBA, not interlaced, no tRNS
// chunk) whose every chunk, checksum and size is right; it declines anything else, and
// ReadPng then hands the file to libpng, which reads every PNG and words every fault. Both
// give the same Image and PngInfo for a file the fast one takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tgahost/png_io.h"

namespace tgahost {

// Reads a PNG file from `file`'s current position, in one pass. True with the image and
// its description written; false (both untouched, the file read partly) when the file is
// not one it takes or not sound in every part.
bool ReadPngFast(std::FILE* file, Image* image, PngInfo* info);

// Reads a PNG file through libpng from `file`'s current position. On failure returns false
// and says why in `error`.
bool ReadPngWithLibpng(std::FILE* file, Image* image, PngInfo* info, std::string* error);

// Whether the bytes from `file`'s position to its end could inflate to `filteredBytes`
// (no deflate stream expands a byte into more than 1032), so that a small file never makes
// a reader allocate a large image. `whenUnknown` when the file's size cannot be found.
bool PngFileCouldHold(std::FILE* file, uint64_t filteredBytes, bool whenUnknown);

// A colour type's name as PngInfo gives it: "grey", "grey + alpha", "palette", "RGB",
// "RGBA", or "unknown".
const char* PngColourTypeName(int colourType);

}  // namespace tgahost
