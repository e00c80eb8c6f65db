// PNG files in and out of memory images, through libpng (png_io_libpng.cpp) or, on
// Windows, the Windows Imaging Component (png_io_wic.cpp). Reading keeps a palette image's
// indices and colours; everything else becomes 8-bit RGB or RGBA. Writing takes RGB or
// RGBA. Used by tgahost and by its tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tgahost {

enum class PixelLayout { Rgb, Rgba, Indexed };

struct Rgb8 {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

// An image in memory, top row first, rows back to back with no padding.
struct Image {
    int width = 0;
    int height = 0;
    PixelLayout layout = PixelLayout::Rgb;
    std::vector<uint8_t> pixels;
    std::vector<Rgb8> palette;          // Indexed only: the colours the indices name
    std::vector<uint8_t> paletteAlpha;  // Indexed only: alpha of the first colours (tRNS)

    int BytesPerPixel() const;
    size_t RowBytes() const {
        return static_cast<size_t>(width) * static_cast<size_t>(BytesPerPixel());
    }
    const uint8_t* Row(int y) const { return pixels.data() + static_cast<size_t>(y) * RowBytes(); }
    uint8_t* Row(int y) { return pixels.data() + static_cast<size_t>(y) * RowBytes(); }
};

// What a PNG file held before it was turned into an Image, in words ("palette, 16 colours",
// "grey + alpha, 16-bit").
struct PngInfo {
    std::string colourType;
    int bitDepth = 0;
    bool paletteTransparency = false;  // a palette image with a tRNS chunk
    bool colourKey = false;            // a grey or RGB image with a tRNS colour key
};

// Reads `path`. On failure returns false and says why in `error`.
bool ReadPng(const std::string& path, Image* image, PngInfo* info, std::string* error);
// Encodes an RGB or RGBA image as a PNG file's bytes. On failure returns false and says
// why in `error`.
bool EncodePng(const Image& image, std::vector<uint8_t>* bytes, std::string* error);

// The image as RGBA, whatever its layout (opaque alpha for RGB pixels, the palette's
// alpha for indexed ones).
Image ToRgba(const Image& image);

}  // namespace tgahost
