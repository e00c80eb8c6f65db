// Reading and writing PNG files through libpng's simplified interface, for tests and
// tools that compare decoded images with reference decodings or write them out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PngImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgba;  // rows top-down, 4 bytes per pixel: red, green, blue, alpha
};

// Any PNG (grey, palette with or without transparency, RGB, RGBA) as 8-bit RGBA; false
// with *error set when the file cannot be read.
bool ReadPngRgba(const std::string& path, PngImage* image, std::string* error);

// Writes rows top-down of `channels` (3: RGB, 4: RGBA) bytes per pixel; false with
// *error set when the file cannot be written.
bool WritePng(const std::string& path,
              int32_t width,
              int32_t height,
              int32_t channels,
              const std::vector<uint8_t>& pixels,
              std::string* error);

// The checks both PNG writers make before writing: 3 or 4 channels and enough pixels for
// the size; false with *error set otherwise.
inline bool PngWriteArgumentsFit(int32_t width,
                                 int32_t height,
                                 int32_t channels,
                                 const std::vector<uint8_t>& pixels,
                                 std::string* error) {
    if (channels != 3 && channels != 4) {
        if (error) *error = "channels must be 3 or 4";
        return false;
    }
    if (width < 1 || height < 1 ||
        pixels.size() < static_cast<size_t>(width) * static_cast<size_t>(height) *
                            static_cast<size_t>(channels)) {
        if (error) *error = "pixel buffer does not match the size";
        return false;
    }
    return true;
}
