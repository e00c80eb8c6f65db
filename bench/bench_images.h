// Deterministic test images for the benchmarks, and Targa files built from them without
// the plug-in, so import is measured on files its exporter did not have to write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Photo-like: smooth gradients plus per-pixel noise, so neighbouring pixels almost never
// match and run-length coding gains nothing. Flat: large uniform panels, thin strokes and
// sharp edges, so runs are long and run-length coding gains about ten times.
enum class Content { kPhoto, kFlat };
const char* ContentName(Content content);

// An image as a host holds it, rows top-down: RGBA (4 bytes per pixel), from which the
// RGB, grey and indexed forms are derived.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgba;
};
Picture MakePicture(Content content, int32_t width, int32_t height);
// One pixel (red, green, blue, alpha) of the photo-like image of w × h pixels.
void PhotoPixel(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* rgba);

// Host pixel forms of the picture, rows top-down.
std::vector<uint8_t> ToRgb(const Picture& picture);
std::vector<uint8_t> ToGrey(const Picture& picture);  // one level per pixel
// Indices into the 256-colour palette PaletteRgb() (a 6-7-6 cube: 252 colours used).
std::vector<uint8_t> ToIndexed(const Picture& picture);
std::vector<uint8_t> PaletteRgb();  // 256 × red, green, blue

// Targa files of the picture: `depth` 8 (mapped through PaletteRgb with 24-bit entries,
// or grey), 16, 24 or 32; raw or run-length; bottom row first, left to right.
std::vector<uint8_t> MakeTarga(const Picture& picture, int32_t depth, bool grey, bool rle);

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace bench
