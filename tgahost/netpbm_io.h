// Netpbm files (PBM, PGM, PPM and PAM, plain and raw) in and out of memory images. The
// format is a text header and plain samples, simple enough to read and write here, the
// same on every system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tgahost/png_io.h"

namespace tgahost {

// Which Netpbm file to write: PAM keeps grey, colour and alpha as they are; PPM is colour
// without alpha; PGM is grey.
enum class NetpbmKind { Pam, Ppm, Pgm };

// True when `head` starts like a Netpbm file: 'P', a digit 1 to 7, white space.
bool LooksLikeNetpbm(const uint8_t* head, size_t size);

// The first image of `file`. Samples of any maxval are scaled to 8 bits, rounded; grey
// files become grey images, PAM's alpha tuple types RGBA. On failure returns false and
// says why in `error`.
bool ReadNetpbm(const std::vector<uint8_t>& file, Image* image, PngInfo* info, std::string* error);

// Encodes `image` as a `kind` file's bytes, 8-bit samples. A PPM drops alpha; a PGM of a
// colour image holds its luma (0.299 R + 0.587 G + 0.114 B, as ppmtopgm computes it).
void EncodeNetpbm(const Image& image, NetpbmKind kind, std::vector<uint8_t>* bytes);

// What `kind` loses of `image`, in words ("alpha not stored"), or empty.
std::string NetpbmLosses(const Image& image, NetpbmKind kind);

}  // namespace tgahost
